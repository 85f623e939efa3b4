#include "web/http.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <random>
#include <thread>

#include "common/json.h"
#include "markers/marcatore.h"
#include "platform/rete.h"
#include "support/client_http.h"
#include "support/processo.h"

namespace {

const std::vector<std::string> nomi = {"studio", "studio.example.lan"};

std::string richiesta(const std::string& bersaglio, const std::string& intestazioni = {}) {
    return "GET " + bersaglio + " HTTP/1.1\r\nHost: localhost:8811\r\n" + intestazioni + "\r\n";
}

}  // namespace

TEST(OrigineAmmessa, Cases) {
    // Same origin only: the scheme, name and port the browser asked for.
    const std::pair<const char*, bool> casi[] = {
        {"", true},
        {"\r\nHost: localhost:8811", true},
        {"\r\nHost: localhost:8811\r\nOrigin: http://localhost:8811", true},
        {"\r\nHOST: 127.0.0.1:8811\r\nORIGIN: HTTP://127.0.0.1:8811", true},
        {"\r\nHost: 10.231.0.1:8811\r\nOrigin: http://10.231.0.1:8811", true},
        // Another program's page on this machine, another port.
        {"\r\nHost: localhost:8811\r\nOrigin: http://localhost:9999", false},
        {"\r\nHost: 127.0.0.1:8811\r\nOrigin: http://127.0.0.1:1", false},
        {"\r\nHost: 10.231.0.1:8811\r\nOrigin: http://10.231.0.2:8811", false},
        {"\r\nHost: localhost:8811\r\nOrigin: http://localhost", false},
        {"\r\nHost: localhost:8811\r\nOrigin: https://localhost:8811", false},
        {"\r\nHost: localhost:8811\r\nOrigin: http://evil.example", false},
        {"\r\nHost: localhost:8811\r\nOrigin: null", false},
        {"\r\nOrigin: http://localhost:8811", false},  // nothing to compare with
        {"\r\nSec-Fetch-Site: cross-site", false},
        {"\r\nHost: localhost:8811\r\nsec-fetch-site: CROSS-SITE\r\nOrigin: http://localhost:8811", false},
        {"\r\nSec-Fetch-Site: same-origin", true},
    };
    for (const auto& [intestazioni, atteso] : casi)
        EXPECT_EQ(origine_ammessa(std::string("GET / HTTP/1.1") + intestazioni), atteso) << intestazioni;
}

TEST(HostAmmesso, ThisMachineAndAddressesOnly) {
    const std::pair<const char*, bool> casi[] = {
        {"", true},
        {"\r\nHost: localhost:8811", true},
        {"\r\nHOST: LocalHost", true},
        {"\r\nHost: 127.0.0.1:8811", true},
        {"\r\nHost: 192.168.1.20:8811", true},
        {"\r\nHost: [::1]:8811", true},
        {"\r\nHost:studio:8811", true},
        {"\r\nHost: Studio.example.lan", true},
        {"\r\nHost: studio.example.lan.", true},
        {"\r\nHost: studio.local:8811", true},
        {"\r\nHost: STUDIO.LOCAL.", true},
        {"\r\nHost: studio.example.local", false},
        {"\r\nHost: other.local", false},
        {"\r\nHost: ", true},
        {"\r\nHost: evil.example:8811", false},
        {"\r\nHost: studio.evil.example", false},
        {"\r\nHost: localhost.evil.example", false},
        {"\r\nHost: 127.0.0.1.nip.io", false},
        {"\r\nHost: 300.1.1.1", false},
        {"\r\nHost: localhost:80x", false},
        {"\r\nHost: [::1", false},
        {"\r\nHost: [evil]", false},
    };
    for (const auto& [intestazioni, atteso] : casi)
        EXPECT_EQ(host_ammesso(std::string("GET / HTTP/1.1") + intestazioni, nomi), atteso) << intestazioni;
}

TEST(DaBrowser, BrowserMarksOnly) {
    const std::pair<const char*, bool> casi[] = {
        {"", false},
        {"\r\nHost: recorder.studio.lan", false},
        {"\r\nUser-Agent: curl/8.5.0", false},
        {"\r\nUser-Agent: python-requests/2.31", false},
        {"\r\nSec-Fetch-Site: same-origin", true},
        {"\r\nsec-fetch-mode: cors", true},
        {"\r\nSEC-FETCH-DEST: image", true},
        {"\r\nOrigin: http://localhost:8811", true},
        {"\r\nReferer: http://evil.example:8811/", true},
        {"\r\nUpgrade-Insecure-Requests: 1", true},
        // What a page served over plain http under another name sends.
        {"\r\nUser-Agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36\r\nAccept: */*", true},
        {"\r\nX-Sec-Fetch-Site: none", false},
        {"\r\nCookie: a=1", true},
        {"\r\nSec-CH-UA: \"Chromium\";v=\"130\"", true},
        {"\r\nX-Registratore: 1", false},  // the header alone is no browser mark
    };
    for (const auto& [intestazioni, atteso] : casi)
        EXPECT_EQ(da_browser(std::string("GET / HTTP/1.1") + intestazioni), atteso) << intestazioni;
}

TEST(RispostaHttp, BytesExact) {
    Risposta r;
    r.corpo = "{\"ok\":true}";
    EXPECT_EQ(
        risposta_http(r),
        "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nCache-Control: no-store\r\n"
        "Connection: close\r\nContent-Length: 11\r\n\r\n{\"ok\":true}");
    r.stato = 404;
    r.tipo = "image/jpeg";
    r.corpo = "è";
    EXPECT_EQ(risposta_http(r),
              "HTTP/1.1 404 Error\r\nContent-Type: image/jpeg\r\nCache-Control: no-store\r\n"
              "Connection: close\r\nContent-Length: 2\r\n\r\nè");
}

struct Dispatcher : ::testing::Test {
    CartellaTemporanea cartella;
    Marcatore m{"", 25, [] { return -1; }};
    void SetUp() override {
        m.stato = [] { return std::string("{\"registra\":true}"); };
        m.gestore = [](const std::string& p, const std::string& q, std::string& corpo, std::string& tipo) {
            if (p != "/eco") return false;
            corpo = q;
            tipo = "text/plain";
            return true;
        };
    }
};

TEST_F(Dispatcher, Routes) {
    struct Caso {
        std::string richiesta;
        int stato;
        std::string corpo;
    };
    const std::string rifiuto = "{\"errore\":\"requests from other websites are refused\"}";
    const Caso casi[] = {
        {richiesta("/stato"), 200, "{\"registra\":true}"},
        {"POST /stato HTTP/1.1\r\n\r\n", 200, "{\"registra\":true}"},
        {richiesta("/stato?x=1"), 200, "{\"registra\":true}"},
        {"GET /stato\r\n\r\n", 400, "{\"errore\":\"malformed request\"}"},
        {"", 400, "{\"errore\":\"malformed request\"}"},
        {"GET  HTTP/1.1\r\n\r\n", 404, "{\"errore\":\"page not found\"}"},
        {richiesta("/eco?a=%41"), 200, "a=%41"},
        {richiesta("/nowhere"), 404, "{\"errore\":\"page not found\"}"},
        {richiesta("/stato", "Origin: http://evil.example\r\n"), 403, rifiuto},
        {richiesta("/stato", "Sec-Fetch-Site: cross-site\r\n"), 403, rifiuto},
        // Any name for a tool; only this machine's names for a browser.
        {"GET /stato HTTP/1.1\r\nHost: recorder.studio.lan:8811\r\n\r\n", 200, "{\"registra\":true}"},
        {"GET /stato HTTP/1.1\r\nHost: attacker.example\r\nSec-Fetch-Site: same-origin\r\n\r\n", 403,
         rifiuto},
        {"GET /stato HTTP/1.1\r\nHost: attacker.example\r\nUser-Agent: Mozilla/5.0\r\n\r\n", 403, rifiuto},
        {"GET /stato HTTP/1.1\r\nHost: studio.local\r\nSec-Fetch-Site: same-origin\r\n\r\n", 200,
         "{\"registra\":true}"},
        {richiesta("/marker?testo=x"), 409, "{\"errore\":\"not recording: no marker added\"}"},
        // A preflight is refused, whatever it asks for, and never served.
        {"OPTIONS /eco?a=1 HTTP/1.1\r\nHost: localhost:8811\r\n\r\n", 403, rifiuto},
        {"options /stato HTTP/1.1\r\n\r\n", 403, rifiuto},
    };
    for (const Caso& c : casi) {
        const Risposta r = rispondi(c.richiesta, m, nomi);
        EXPECT_EQ(r.stato, c.stato) << c.richiesta;
        EXPECT_EQ(r.corpo, c.corpo) << c.richiesta;
    }
    EXPECT_EQ(rispondi(richiesta("/eco"), m, nomi).tipo, "text/plain");
    m.stato = nullptr;
    EXPECT_EQ(rispondi(richiesta("/stato"), m, nomi).corpo, "{}");
}

// Every kind of request another site can make a browser send, against a
// path that changes something and against the free ones: only the page's
// own scripted requests (with its header) reach the first; tools without
// browser marks reach everything.
TEST_F(Dispatcher, BrowsersNeedThePagesHeaderToChangeAnything) {
    const std::string rifiuto = "{\"errore\":\"requests from other websites are refused\"}";
    const std::string ua = "User-Agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36\r\n";
    const std::string propria = "X-Registratore: 1\r\n";
    const auto da = [](const std::string& metodo, const std::string& bersaglio, const std::string& intestazioni) {
        return metodo + " " + bersaglio + " HTTP/1.1\r\nHost: 10.231.0.1:8811\r\n" + intestazioni + "\r\n";
    };
    struct Caso {
        std::string nome, richiesta;
        int stato;
    };
    const Caso casi[] = {
        // Another site: navigation, window.open, <img>, <iframe>, forms,
        // <script>, <link rel=stylesheet>, prefetch, fetch no-cors. On plain
        // http to a network address Chromium sends no fetch metadata.
        {"navigation", da("GET", "/eco?x=1", ua + "Upgrade-Insecure-Requests: 1\r\n"), 403},
        {"navigation without referrer", da("GET", "/eco", ua), 403},
        {"img", da("GET", "/eco", ua + "Referer: http://10.231.0.2/\r\nAccept: image/avif,image/webp\r\n"), 403},
        {"GET form", da("GET", "/eco?cartella=/tmp", ua + "Referer: http://10.231.0.2:8000/\r\n"), 403},
        {"POST form", da("POST", "/eco", ua + "Origin: http://10.231.0.2:8000\r\n"), 403},
        {"POST form, same machine other port",
         "POST /eco HTTP/1.1\r\nHost: 127.0.0.1:8811\r\nOrigin: http://127.0.0.1:9999\r\n" + ua +
             "Sec-Fetch-Site: same-site\r\n\r\n",
         403},
        {"fetch no-cors, same machine other port",
         "GET /eco HTTP/1.1\r\nHost: 127.0.0.1:8811\r\n" + ua +
             "Sec-Fetch-Site: same-site\r\nSec-Fetch-Mode: no-cors\r\n\r\n",
         403},
        {"header claimed cross-site", da("GET", "/eco", ua + propria + "Sec-Fetch-Site: cross-site\r\n"), 403},
        {"header claimed same-site", da("GET", "/eco", ua + propria + "Sec-Fetch-Site: same-site\r\n"), 403},
        {"header with another value", da("GET", "/eco", ua + "X-Registratore: yes\r\n"), 403},
        {"marker from another site's page", da("GET", "/marker?testo=x", ua), 403},
        {"preflight for the header",
         da("OPTIONS", "/eco", ua + "Origin: http://10.231.0.2\r\nAccess-Control-Request-Headers: x-registratore\r\n"),
         403},
        // The free paths: pages, their files, status and pictures.
        {"page", da("GET", "/registratore", ua), 404},  // not handled by this test's gestore
        {"status", da("GET", "/stato", ua + "Referer: http://10.231.0.2/\r\n"), 200},
        // The recorder's own page, opened by its network address.
        {"own page", da("GET", "/eco?x=1", ua + propria + "Referer: http://10.231.0.1:8811/\r\n"), 200},
        {"own page over localhost", "GET /eco HTTP/1.1\r\nHost: localhost:8811\r\n" + ua + propria +
                                        "Sec-Fetch-Site: same-origin\r\nSec-Fetch-Mode: cors\r\n\r\n",
         200},
        {"own page, POST", da("POST", "/eco", ua + propria + "Origin: http://10.231.0.1:8811\r\n"), 200},
        {"own page, marker", da("GET", "/marker?testo=x", ua + propria), 409},
        // Tools: curl, a button box, a script.
        {"curl", da("GET", "/eco", "User-Agent: curl/8.5.0\r\nAccept: */*\r\n"), 200},
        {"button box", "GET /eco HTTP/1.0\r\n\r\n", 200},
        {"tool marker", da("GET", "/marker?testo=x", ""), 409},
    };
    for (const Caso& c : casi) {
        const Risposta r = rispondi(c.richiesta, m, nomi);
        EXPECT_EQ(r.stato, c.stato) << c.nome;
        if (c.stato == 403) EXPECT_EQ(r.corpo, rifiuto) << c.nome;
    }
}

TEST(LiberoPerBrowser, PagesStatusAndPicturesOnly) {
    for (const char* p : {"/", "/registratore", "/primo-avvio", "/stato", "/miniatura", "/livelli", "/misura",
                          "/manuale.pdf", "/registratore.js", "/registratore.css", "/moduli.js"})
        EXPECT_TRUE(libero_per_browser(p)) << p;
    for (const char* p : {"/marker", "/stop", "/rec", "/impostazioni", "/setup", "/crea", "/cartelle",
                          "/misura-disco", "/hyperdeck/usa", "/rapporto/crea", "/manuale", "/esci", "/a/b.js",
                          "/.js", "/stop.json", "/stato/x", ""})
        EXPECT_FALSE(libero_per_browser(p)) << p;
}

TEST_F(Dispatcher, MarkerRoute) {
    const std::string file = cartella.percorso + "/marker.csv";
    m.inizia(file, [] { return 900000; });
    testing::internal::CaptureStdout();
    const Risposta a = rispondi(richiesta("/marker?testo=ciao&colore=ROSSO"), m, nomi);
    const Risposta b = rispondi(richiesta("/marker?testo=a%3Bb%22&durata=50&fonte=pagina"), m, nomi);
    const Risposta c = rispondi(richiesta("/marker?durata=abc&fonte=PAGE"), m, nomi);
    const Risposta d = rispondi(richiesta("/marker?durata=-5&fonte=page"), m, nomi);
    const std::string eco = testing::internal::GetCapturedStdout();
    EXPECT_EQ(a.stato, 200);
    EXPECT_EQ(a.corpo, "{\"marker\":1,\"timecode\":\"10:00:00:00\",\"colore\":\"Red\",\"testo\":\"ciao\"}");
    EXPECT_EQ(b.corpo,
              "{\"marker\":2,\"timecode\":\"10:00:00:00\",\"colore\":\"Blue\",\"testo\":\"a,b\\\"\"}");
    EXPECT_EQ(c.corpo, "{\"marker\":3,\"timecode\":\"10:00:00:00\",\"colore\":\"Blue\",\"testo\":\"\"}");
    EXPECT_EQ(d.stato, 200);
    EXPECT_EQ(leggi_file(file),
              "timecode;colour;duration;source;text\r\n"
              "10:00:00:00;Red;1;network;ciao\r\n"
              "10:00:00:00;Blue;50;page;a,b\"\r\n"
              "10:00:00:00;Blue;1;network;\r\n"
              "10:00:00:00;Blue;1;page;\r\n");
    EXPECT_EQ(eco.substr(0, eco.find('\n')), "  marker 1 at 10:00:00:00, Red \"ciao\"");
}

// The real server on a loopback port.
struct Server : ::testing::Test {
    Marcatore m{"", 25, [] { return 900000; }};
    int porta = 0;
    void SetUp() override {
        m.stato = [] { return std::string("{\"registra\":false}"); };
        std::string errore;
        for (int prova = 0; prova < 5 && porta == 0; ++prova) {
            const int p = porta_libera();
            if (m.ascolta(p, errore)) porta = p;
        }
        ASSERT_NE(porta, 0) << errore;
    }
};

TEST_F(Server, AnswersBytesExactAndRefusesASecondListener) {
    EXPECT_EQ(
        get(porta, "/stato"),
        "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nCache-Control: no-store\r\n"
        "Connection: close\r\nContent-Length: 18\r\n\r\n{\"registra\":false}");
    EXPECT_EQ(
        get(porta, "/marker?testo=x"),
        "HTTP/1.1 409 Error\r\nContent-Type: application/json; charset=utf-8\r\nCache-Control: no-store\r\n"
        "Connection: close\r\nContent-Length: 43\r\n\r\n{\"errore\":\"not recording: no marker added\"}");
    EXPECT_EQ(corpo_di(scambia(porta, "GET /stato\r\n\r\n")), "{\"errore\":\"malformed request\"}");

    Marcatore altro("", 25, [] { return -1; });
    std::string errore;
    EXPECT_FALSE(altro.ascolta(porta, errore));
    EXPECT_EQ(errore, "marker: port " + std::to_string(porta) + " is already in use");
}

TEST_F(Server, ServesThisMachinesOwnNames) {
    char nome[256] = {};
    ASSERT_EQ(gethostname(nome, sizeof nome - 1), 0);
    const std::vector<std::string> nomi_qui = piattaforma::nomi_macchina();
    ASSERT_FALSE(nomi_qui.empty());
    for (const std::string& n : nomi_qui) {
        const std::string r =
            scambia(porta, "GET /stato HTTP/1.1\r\nHost: " + n + ":" + std::to_string(porta) + "\r\n\r\n");
        EXPECT_EQ(corpo_di(r), "{\"registra\":false}") << n;
    }
    std::string minuscolo = nome;
    for (char& c : minuscolo) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_NE(std::find(nomi_qui.begin(), nomi_qui.end(), minuscolo), nomi_qui.end());
}

// A connection that sends nothing (a browser opens spare ones ahead of its
// requests) is closed without an answer: an answer to a request that was
// never made would be taken by the browser as the answer to the request it
// sends on that connection later.
TEST_F(Server, ConnectionThatSendsNothingGetsNoAnswer) {
    EXPECT_EQ(scambia(porta, ""), "");
    EXPECT_EQ(scambia(porta, "", true), "");
    EXPECT_EQ(corpo_di(get(porta, "/stato")), "{\"registra\":false}");
}

// The page's polling as a browser does it: the status and four thumbnails
// five times a second, each on a new connection, and now and then a
// connection opened ahead and used later. A spare connection the server has
// dropped is opened again, as the browser does; every request must be
// answered 200.
TEST_F(Server, PagePollingWithSpareConnectionsIsAlwaysAnswered) {
    m.gestore = [](const std::string& p, const std::string&, std::string& corpo, std::string& tipo) {
        if (p != "/miniatura") return false;
        corpo = std::string(30000, 'j');
        tipo = "image/jpeg";
        return true;
    };
    std::atomic<int> non_200{0};
    std::atomic<int> risposte{0};
    const auto conta = [&](const std::string& r) {
        ++risposte;
        if (r.rfind("HTTP/1.1 200 OK\r\n", 0) != 0) ++non_200;
    };
    std::vector<std::thread> pagina;
    for (int k = 0; k < 5; ++k) {
        pagina.emplace_back([&, k] {
            const std::string bersaglio = k == 0 ? "/stato" : "/miniatura?n=" + std::to_string(k - 1);
            for (int i = 0; i < 25; ++i) {
                conta(get(porta, bersaglio));
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
        });
    }
    pagina.emplace_back([&] {
        for (int i = 0; i < 3; ++i) {
            ConnessioniMute di_scorta(porta, 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            const std::string domanda = "GET /stato HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
            ::send(di_scorta.prese.at(0), domanda.data(), domanda.size(), MSG_NOSIGNAL);
            std::string r;
            char buf[4096];
            for (int giri = 0; giri < 250; ++giri) {  // at most 5 s
                const ssize_t n = ::recv(di_scorta.prese[0], buf, sizeof buf, MSG_DONTWAIT);
                if (n > 0) r.append(buf, static_cast<size_t>(n));
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            // Closed unanswered: the request goes again on a new connection.
            conta(r.empty() ? get(porta, "/stato") : r);
        }
    });
    for (auto& t : pagina) t.join();
    EXPECT_EQ(risposte.load(), 5 * 25 + 3);
    EXPECT_EQ(non_200.load(), 0);
}

TEST_F(Server, LargeAnswerLeavesWhole) {
    const std::string grande(8 << 20, 'x');
    m.gestore = [&](const std::string&, const std::string&, std::string& corpo, std::string&) {
        corpo = grande;
        return true;
    };
    const std::string r = get(porta, "/grande");
    EXPECT_EQ(r.size(), risposta_http({200, "application/json; charset=utf-8", grande}).size());
    EXPECT_TRUE(corpo_di(r) == grande);
}

// A client sending its head a byte every 0.9 s, and 200 connections that
// send nothing, take nothing from the others: a marker is answered while
// the slow head is still far from complete, and the server stops at once.
// Each of them, served first, would hold a server that reads one connection
// at a time for many seconds; the generous limits here are hang guards.
TEST_F(Server, SlowAndIdleClientsMakeNoOneWait) {
    CartellaTemporanea cartella;
    m.inizia(cartella.percorso + "/marker.csv", [] { return 900000; });
    const std::string testa =
        "GET /stato HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(20, 'a') + "\r\n\r\n";
    ClienteLento lento(porta, testa, std::chrono::milliseconds(900));
    while (lento.connessioni() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ConnessioniMute mute(porta, 200);
    ASSERT_EQ(mute.prese.size(), 200u);

    testing::internal::CaptureStdout();
    const std::string r = get(porta, "/marker?testo=ciao");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(r.substr(0, 17), "HTTP/1.1 200 OK\r\n") << r;
    EXPECT_EQ(valore_json(corpo_di(r), "marker"), "1") << r;
    EXPECT_FALSE(lento.completato());
    EXPECT_EQ(corpo_di(get(porta, "/stato")), "{\"registra\":false}");

    m.ferma_server();
    EXPECT_FALSE(lento.completato());
    m.termina();
}

TEST_F(Server, RestartsOnTheSamePortAtOnce) {
    EXPECT_NE(get(porta, "/stato"), "");
    m.ferma_server();
    EXPECT_EQ(get(porta, "/stato"), "");
    std::string errore;
    ASSERT_TRUE(m.ascolta(porta, errore)) << errore;
    EXPECT_EQ(corpo_di(get(porta, "/stato")), "{\"registra\":false}");
}

// A thousand hostile requests, counted rather than timed so that a busy
// machine sends the same ones: the server must keep answering a plain
// request correctly afterwards.
TEST_F(Server, SurvivesMalformedAndHostileClients) {
    std::mt19937 caso(12345);
    std::uniform_int_distribution<int> byte(0, 255);
    const std::string normale = "GET /stato HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    // All along, a client dripping a long head and a crowd of idle connections.
    ClienteLento lento(porta, normale.substr(0, 21) + "X-Slow: " + std::string(40, 'a') + "\r\n\r\n",
                       std::chrono::milliseconds(900));
    ConnessioniMute mute(porta, 200);
    for (int i = 0; i < 1200; ++i) {
        std::string dati;
        switch (i % 6) {
            case 0:  // binary bytes
                for (int k = 0, n = byte(caso) * 4; k < n; ++k) dati += static_cast<char>(byte(caso));
                dati += "\r\n\r\n";
                break;
            case 1:  // a head over the cap
                dati = "GET /" + std::string(9000 + byte(caso) * 10, 'a') + " HTTP/1.1\r\n\r\n";
                break;
            case 2:  // a damaged valid request
                dati = normale;
                for (int k = 0; k < 4; ++k)
                    dati[static_cast<size_t>(byte(caso)) % dati.size()] = static_cast<char>(byte(caso));
                break;
            case 3:  // odd queries and escapes
                dati = "GET /marker?testo=%" + std::string(1, static_cast<char>(byte(caso))) +
                       "&colore=%%&durata=" + std::to_string(byte(caso) * 100000000LL) + " HTTP/1.1\r\n\r\n";
                break;
            case 4:  // half-closed after a partial head
                dati = normale.substr(0, static_cast<size_t>(byte(caso)) % normale.size());
                break;
            case 5:
                dati = std::string(static_cast<size_t>(byte(caso)), ' ') + "\r\n\r\n";
                break;
        }
        scambia(porta, dati, true);
    }
    // Clients that connect and send nothing, a few at once.
    std::vector<std::thread> muti;
    for (int k = 0; k < 3; ++k) muti.emplace_back([this] { scambia(porta, ""); });
    for (auto& t : muti) t.join();
    EXPECT_EQ(corpo_di(scambia(porta, normale)), "{\"registra\":false}");
    EXPECT_FALSE(lento.completato());
    EXPECT_EQ(corpo_di(scambia(porta, normale)), "{\"registra\":false}");
}
