// Markers from the network and the keyboard against the real program: a
// console recording with its page server, requests as a button box or curl
// would send them, and the marker file read back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <regex>
#include <thread>

#include "common/json.h"
#include "support/client_http.h"
#include "support/registrazioni.h"

namespace fs = std::filesystem;

namespace {

// Asks `bersaglio` until the body satisfies `pronta` or 20 s have passed.
std::string attendi(int porta, const std::string& bersaglio, bool (*pronta)(const std::string&)) {
    // The deadline is looked at only between requests, so one slow answer can overrun it. On
    // timeout the last answer is returned as it stands and the caller's own expectations fail on
    // it.
    const auto fine = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string r;
    while (std::chrono::steady_clock::now() < fine) {
        r = get(porta, bersaglio);
        if (pronta(corpo_di(r))) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return r;
}

}  // namespace

// The program runs in a second thread because its result arrives only when it ends, so the
// requests have to fit into the 6 seconds. Keyboard and network share one numbering: the typed
// line must be marker 1 before the network one is sent, or the expected numbers would swap.
TEST(MarkerRete, ConsoleRecordingTakesNetworkAndTypedMarkers) {
    CasaProva casa;
    const std::string cartella = casa.cartella("rete");
    const int porta = porta_libera();
    ASSERT_NE(porta, 0);
    // The typed line is read at once; the recording then runs its 6 seconds.
    auto corsa = std::async(std::launch::async, [&] {
        return casa.esegui({"--porte", "(1)", "--cartella", cartella, "--mbit", "36", "--secondi", "6",
                            "--porta-marker", std::to_string(porta), "--forza"},
                           "red applause\n");
    });

    // The keyboard marker is the first one.
    attendi(porta, "/stato", [](const std::string& c) { return valore_json(c, "marker") == "1"; });
    // The colour goes in as ROSSO and comes back as Red: the Italian name is accepted in capitals,
    // while answer, console and file carry the English one.
    const std::string risposta = get(porta, "/marker?testo=ciao&colore=ROSSO");
    EXPECT_TRUE(std::regex_match(
        corpo_di(risposta),
        std::regex(R"(\{"marker":2,"timecode":"\d\d:\d\d:\d\d:\d\d","colore":"Red","testo":"ciao"\})")))
        << risposta;
    // The + 4 keeps the blank line in the comparison, so an extra header before it would fail.
    EXPECT_EQ(
        risposta.substr(0, risposta.find("\r\n\r\n") + 4),
        "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nCache-Control: no-store\r\n"
        "Connection: close\r\nContent-Length: " +
            std::to_string(corpo_di(risposta).size()) + "\r\n\r\n");
    // Two refusals for different reasons: this request names a foreign Origin, the next one claims
    // same-origin but has a foreign Host, as when a website's name is made to resolve to this
    // machine.
    EXPECT_EQ(corpo_di(get(porta, "/marker?testo=x", "Origin: http://evil.example\r\n")),
              "{\"errore\":\"requests from other websites are refused\"}");
    EXPECT_EQ(corpo_di(scambia(porta, "GET /marker?testo=x HTTP/1.1\r\nHost: rebound.example:" +
                                          std::to_string(porta) + "\r\nSec-Fetch-Site: same-origin\r\n\r\n")),
              "{\"errore\":\"requests from other websites are refused\"}");
    const std::string stato = corpo_di(get(porta, "/stato"));
    EXPECT_EQ(valore_json(stato, "registra"), "true") << stato;
    EXPECT_EQ(valore_json(stato, "marker"), "2") << stato;

    const RisultatoProcesso r = corsa.get();
    ASSERT_EQ(r.codice, 0) << r.uscita;
    // The timecode of the HTTP answer is looked for again on the console and in the file, so all
    // three must agree to the frame.
    const std::string tc = valore_json(corpo_di(risposta), "timecode");
    EXPECT_NE(r.uscita.find("  marker 2 at " + tc + ", Red \"ciao\"\n"), std::string::npos) << r.uscita;
    EXPECT_TRUE(
        std::regex_search(r.uscita, std::regex(R"(  marker 1 at \d\d:\d\d:\d\d:\d\d, Red "applause"\n)")))
        << r.uscita;
    EXPECT_NE(r.uscita.find("marker: 2 in marker.csv\n"), std::string::npos) << r.uscita;

    const std::string csv = leggi_file(fs::path(cartella) / "marker.csv");
    // The match covers the whole file: a third row or a line ending without CR would fail.
    EXPECT_TRUE(std::regex_match(csv, std::regex("timecode;colour;duration;source;text\r\n"
                                                 "\\d\\d:\\d\\d:\\d\\d:\\d\\d;Red;1;keyboard;applause\r\n" +
                                                 tc + ";Red;1;network;ciao\r\n")))
        << csv;
}

// While a client drips its head a byte every 0.9 s and 200 connections sit
// idle, markers sent by any name are answered, a browser's request under a
// foreign name is refused, and the timed stop ends the recording, all long
// before the slow head could be complete: it holds nobody.
TEST(MarkerRete, SlowAndIdleClientsHoldNeitherMarkersNorTheStop) {
    // The slow head is 93 bytes long, at 0.9 s each more than 80 s, against 8 s of recording. A
    // server that finished one client before turning to the next would still be waiting for it at
    // the timed stop.
    CasaProva casa;
    const std::string cartella = casa.cartella("lenti");
    const int porta = porta_libera();
    ASSERT_NE(porta, 0);
    auto corsa = std::async(std::launch::async, [&] {
        return casa.esegui({"--porte", "(1)", "--cartella", cartella, "--mbit", "36", "--secondi", "8",
                            "--porta-marker", std::to_string(porta)});
    });
    // While nothing is recorded a marker is refused, as the preview test shows, so the recording
    // must be running before the requests start.
    attendi(porta, "/stato", [](const std::string& c) { return valore_json(c, "registra") == "true"; });

    ClienteLento lento(porta, "GET /stato HTTP/1.1\r\nX-Slow: " + std::string(60, 'a') + "\r\n\r\n",
                       std::chrono::milliseconds(900));
    while (lento.connessioni() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ConnessioniMute mute(porta, 200);

    // A truncated host name may come back without its closing zero; the zeroed last byte, kept out
    // of the size, supplies it. Below, studio.lan would be cut to studio, and a name without a dot
    // stays whole.
    char nome[256] = {};
    ASSERT_EQ(gethostname(nome, sizeof nome - 1), 0);
    std::string breve = nome;
    breve = breve.substr(0, breve.find('.'));
    const std::string p = std::to_string(porta);
    // The recorder's own page: a browser that adds the page's header.
    const std::string browser = "Sec-Fetch-Site: same-origin\r\nUser-Agent: Mozilla/5.0\r\nX-Registratore: 1\r\n";
    // Without browser headers an unknown Host is accepted. The plus becomes a space in the file.
    const std::string per_nome =
        scambia(porta, "GET /marker?testo=by+name HTTP/1.1\r\nHost: recorder.studio.lan:" + p + "\r\n\r\n");
    const std::string locale = scambia(porta, "GET /marker?testo=local HTTP/1.1\r\nHost: " + breve +
                                                  ".local:" + p + "\r\n" + browser + "\r\n");
    // The browser headers are those of the request before, so only the Host decides: the machine's
    // own name under .local passes, this one does not.
    const std::string estraneo = scambia(
        porta, "GET /marker?testo=x HTTP/1.1\r\nHost: rebound.example:" + p + "\r\n" + browser + "\r\n");
    EXPECT_EQ(per_nome.substr(0, 17), "HTTP/1.1 200 OK\r\n") << per_nome;
    EXPECT_EQ(locale.substr(0, 17), "HTTP/1.1 200 OK\r\n") << locale;
    EXPECT_EQ(corpo_di(estraneo), "{\"errore\":\"requests from other websites are refused\"}") << estraneo;
    // Checked here and again after the program has ended: the answers and the stop both came while
    // the head was unfinished.
    EXPECT_FALSE(lento.completato());

    const RisultatoProcesso r = corsa.get();
    EXPECT_FALSE(lento.completato());
    ASSERT_EQ(r.codice, 0) << r.uscita;
    EXPECT_NE(r.uscita.find("marker: 2 in marker.csv\n"), std::string::npos) << r.uscita;
    const std::string csv = leggi_file(fs::path(cartella) / "marker.csv");
    EXPECT_TRUE(std::regex_match(csv, std::regex("timecode;colour;duration;source;text\r\n"
                                                 "\\d\\d:\\d\\d:\\d\\d:\\d\\d;Blue;1;network;by name\r\n"
                                                 "\\d\\d:\\d\\d:\\d\\d:\\d\\d;Blue;1;network;local\r\n")))
        << csv;
}

TEST(MarkerRete, PreviewRefusesMarkers) {
    CasaProva casa;
    const int porta = porta_libera();
    auto corsa = std::async(std::launch::async, [&] {
        return casa.esegui(
            {"--anteprima", "--porte", "(1)", "--secondi", "3", "--porta-marker", std::to_string(porta)});
    });
    // A non-empty body ends the wait even if it is an error, since the refusal itself is the
    // expected answer. Asking repeatedly leaves no trace because a preview adds no marker.
    const std::string r = attendi(porta, "/marker?testo=x", [](const std::string& c) { return !c.empty(); });
    EXPECT_EQ(r.substr(0, 19), "HTTP/1.1 409 Error\r");
    EXPECT_EQ(corpo_di(r), "{\"errore\":\"not recording: no marker added\"}");
    EXPECT_EQ(corpo_di(get(porta, "/nothing")), "{\"errore\":\"page not found\"}");
    EXPECT_EQ(corsa.get().codice, 0);
}
