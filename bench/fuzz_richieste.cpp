// Mutated requests against the interactive recorder while it records two
// simulated inputs: every route of the page's interface as a seed, each
// request mutated (bytes flipped, inserted, cut, repeated; headers of
// browsers, foreign origins, the page's own header; methods; NUL and escape
// bytes; heads at and past the size cap) and sent on a connection of its own.
// Afterwards: whether the program still runs and answers, the track counters
// (frames dropped or discarded), and how long STOP takes to answer and to end
// the recording.
//
//   bench_fuzz_richieste [requests, 10000] [seed, 1] [program, the build's pelagora]
//
// Requests whose path would stop the recording ("/stop"), close the program
// ("/esci") or make folders ("/crea": a fuzzed path could be anywhere on
// this machine) are mutated again rather than sent; so are the routes that
// run a script for minutes on the server thread ("/rapporto/…",
// "/hyperdeck/elenco"). The recorder runs in a home folder of its own under
// /tmp, with the network search off and no desktop.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "analysis/analisi.h"
#include "capture/driver_predefinito.h"
#include "common/cartelle.h"
#include "common/json.h"

namespace fs = std::filesystem;
using Orologio = std::chrono::steady_clock;

namespace {

double secondi_da(Orologio::time_point t) { return std::chrono::duration<double>(Orologio::now() - t).count(); }

// Sends the bytes as they are and ends the sending side, as a client that
// has nothing more to say; the whole answer ("" when it failed).
std::string scambia(int porta, const std::string& dati, int attesa_ms = 10000) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {};
    timeval t{attesa_ms / 1000, (attesa_ms % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(porta));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string r;
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        size_t inviati = 0;
        while (inviati < dati.size()) {
            const ssize_t n = send(fd, dati.data() + inviati, dati.size() - inviati, MSG_NOSIGNAL);
            if (n <= 0) break;
            inviati += static_cast<size_t>(n);
        }
        shutdown(fd, SHUT_WR);
        char buf[65536];
        for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) r.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return r;
}

std::string corpo(const std::string& risposta) {
    const size_t p = risposta.find("\r\n\r\n");
    return p == std::string::npos ? std::string() : risposta.substr(p + 4);
}

std::string chiedi(int porta, const std::string& bersaglio) {
    return corpo(scambia(porta, "GET " + bersaglio + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 60000));
}

// The path the server dispatches on: between the first and the last space
// of the request line, up to '?'.
std::string percorso_di(const std::string& richiesta) {
    const std::string linea = richiesta.substr(0, richiesta.find("\r\n"));
    const size_t a = linea.find(' '), b = linea.rfind(' ');
    if (a == std::string::npos || a >= b) return {};
    const std::string bersaglio = linea.substr(a + 1, b - a - 1);
    return bersaglio.substr(0, bersaglio.find('?'));
}

bool escluso(const std::string& richiesta) {
    const std::string p = percorso_di(richiesta);
    return p == "/stop" || p == "/esci" || p == "/crea" || p.rfind("/rapporto", 0) == 0 ||
           p == "/hyperdeck/elenco";
}

class Mutatore {
  public:
    explicit Mutatore(unsigned seme) : caso_(seme) {}

    std::string richiesta(const std::vector<std::string>& semi) {
        for (;;) {
            std::string r = muta(semi[scegli(semi.size())]);
            if (!escluso(r)) return r;
        }
    }

  private:
    size_t scegli(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(caso_); }
    char byte() { return static_cast<char>(std::uniform_int_distribution<int>(0, 255)(caso_)); }

    std::string muta(const std::string& bersaglio) {
        static const char* const metodi[] = {"GET", "POST", "PUT", "HEAD", "OPTIONS", "DELETE", "get", "", "G\0T"};
        static const char* const intestazioni[] = {
            "User-Agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36\r\n",
            "Origin: http://evil.example\r\n",
            "Origin: http://127.0.0.1:9999\r\n",
            "Origin: null\r\n",
            "Sec-Fetch-Site: cross-site\r\n",
            "Sec-Fetch-Site: same-origin\r\n",
            "Sec-Fetch-Mode: no-cors\r\n",
            "Referer: http://evil.example/\r\n",
            "X-Registratore: 1\r\n",
            "X-Registratore: 1\r\nX-Registratore: 1\r\n",
            "Cookie: a=b\r\n",
            "Host: evil.example\r\n",
            "Host: [::1\r\n",
            "Host: \r\n",
            "Content-Length: 100000\r\n",
            "Transfer-Encoding: chunked\r\n",
            "X-Long: ",
        };
        std::string metodo = metodi[scegli(std::size(metodi))];
        std::string b = bersaglio;
        // The target: a few byte-level changes.
        const int cambi = static_cast<int>(scegli(6));
        for (int i = 0; i < cambi && !b.empty(); ++i) {
            const size_t p = scegli(b.size());
            switch (scegli(9)) {
                case 0: b[p] = byte(); break;
                case 1: b.insert(p, 1, byte()); break;
                case 2: b.erase(p, 1 + scegli(8)); break;
                case 3: b.insert(p, "%00"); break;
                case 4: b.insert(p, "%1b%5b2J%1b]0;x%07"); break;
                case 5: b.insert(p, std::string(scegli(9000), "a%&=?/+"[scegli(7)])); break;
                case 6: b += "&" + b.substr(b.find('?') == std::string::npos ? 0 : b.find('?') + 1); break;
                case 7: b.insert(p, "/../../etc"); break;
                case 8: b.insert(p, "%ff%fe%c0%80"); break;
            }
        }
        std::string r = metodo + (scegli(20) ? " " : "") + b + (scegli(20) ? " HTTP/1.1" : "") + "\r\n";
        if (scegli(10)) r += "Host: 127.0.0.1:8811\r\n";
        const int n = static_cast<int>(scegli(4));
        for (int i = 0; i < n; ++i) {
            std::string h = intestazioni[scegli(std::size(intestazioni))];
            if (h == "X-Long: ") h += std::string(scegli(12000), 'L') + "\r\n";
            r += h;
        }
        switch (scegli(12)) {
            case 0: break;  // a head without its blank line (ended by the client)
            case 1: r += "\r\n" + std::string(scegli(5000), byte()); break;  // a body nobody reads
            case 2: r = r.substr(0, scegli(r.size() + 1)); break;
            default: r += "\r\n"; break;
        }
        return r;
    }

    std::mt19937 caso_;
};

}  // namespace

int main(int argc, char** argv) {
    const long richieste = argc > 1 ? std::atol(argv[1]) : 10000;
    const unsigned seme = argc > 2 ? static_cast<unsigned>(std::atol(argv[2])) : 1u;
    const fs::path programma = argc > 3 ? fs::path(argv[3]) : fs::canonical("/proc/self/exe").parent_path() / "pelagora";

    char modello[] = "/tmp/pelagora-fuzz-XXXXXX";
    if (!mkdtemp(modello)) return 1;
    const fs::path casa = modello;
    setenv("HOME", casa.c_str(), 1);
    unsetenv("USERPROFILE");
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    setenv("PELAGORA_SENZA_RICERCA_RETE", "1", 1);
    {
        // A machine already checked: no system check at start.
        std::string avviso;
        std::unique_ptr<DriverCattura> driver = crea_driver(avviso);
        scrivi_file(cartella_utente() / "macchina.json",
                    "{\n\"impronta\": " + stringa_json(impronta_macchina(macchina_reale(driver.get()))) + "\n}\n");
    }
    const int porta = 20000 + static_cast<int>(getpid() % 20000);
    const fs::path destinazione = casa / "dest";
    fs::create_directories(destinazione);
    scrivi_file(cartella_utente() / "impostazioni.json",
                "{\"porta\": " + std::to_string(porta) + ", \"mbit\": 36, \"cartella\": " +
                    stringa_json(destinazione.string()) + ", \"nome\": \"Fuzz\"}");

    const fs::path uscita = casa / "output.txt";
    const pid_t pid = fork();
    if (pid == 0) {
        FILE* f = std::fopen(uscita.c_str(), "w");
        if (f) {
            dup2(fileno(f), 1);
            dup2(fileno(f), 2);
        }
        execl(programma.c_str(), programma.c_str(), "--senza-browser", static_cast<char*>(nullptr));
        _exit(127);
    }
    const auto vivo = [pid] { return waitpid(pid, nullptr, WNOHANG) == 0; };
    const auto stato = [&] { return chiedi(porta, "/stato"); };
    const auto attendi_fase = [&](const std::string& fase, int secondi) {
        const auto limite = Orologio::now() + std::chrono::seconds(secondi);
        while (Orologio::now() < limite && vivo()) {
            if (valore_json(stato(), "fase") == fase) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    };

    std::printf("recorder %s on port %d, home %s\n", programma.c_str(), porta, casa.c_str());
    std::fflush(stdout);
    if (!attendi_fase("ferma", 120)) {
        std::printf("the recorder did not start; its output is in %s\n", uscita.c_str());
        kill(pid, SIGKILL);
        return 1;
    }
    const std::string rec = chiedi(porta, "/rec?armate=0,1&forza=1");
    if (rec.find("\"ok\":true") == std::string::npos || !attendi_fase("registra", 120)) {
        std::printf("no recording: %s\n", rec.c_str());
        kill(pid, SIGKILL);
        return 1;
    }
    const std::string cartella = valore_json(stato(), "cartella");

    const std::vector<std::string> semi = {
        "/", "/registratore", "/primo-avvio", "/registratore.js", "/registratore.css", "/stato",
        "/marker?testo=goal&colore=red&durata=5&fonte=page", "/analisi", "/analisi/avvia", "/apri",
        "/impostazioni", "/impostazioni?cartella=/tmp&nome=x&modo=1080p25&mbit=120&audio=8",
        "/setup", "/setup?salva=a", "/setup?carica=a", "/setup?cancella=a", "/dischi",
        "/cartelle?percorso=/tmp", "/misura-disco", "/misura-disco?cartella=/tmp", "/livelli?da=0",
        "/miniatura?n=0", "/misura?n=1", "/nomi", "/nomi?leggi=1", "/cerca", "/misura-ritardi?porte=0,1",
        "/mappa-ingressi?aux=1-2", "/rec?armate=0,1&nome0=A&forza=1", "/progetto",
        "/hyperdeck/usa?registrazione=" + cartella + "&cartella=/tmp&abbinamenti=x",
        "/prerequisiti", "/prerequisiti?apri=python", "/prerequisiti?salta=python", "/manuale", "/beta",
        "/beta?accetta=1",
    };
    Mutatore m(seme);
    long senza_risposta = 0, per_stato[6] = {};
    const auto inizio = Orologio::now();
    for (long i = 0; i < richieste && vivo(); ++i) {
        const std::string r = scambia(porta, m.richiesta(semi), 10000);
        if ((i + 1) % 1000 == 0) {
            std::printf("  %ld requests, %.1f s\n", i + 1, secondi_da(inizio));
            std::fflush(stdout);
        }
        if (r.rfind("HTTP/1.1 ", 0) != 0) {
            ++senza_risposta;
            continue;
        }
        const int codice = std::atoi(r.c_str() + 9);
        ++per_stato[codice == 200 ? 0 : codice == 400 ? 1 : codice == 403 ? 2 : codice == 404 ? 3 : codice == 409 ? 4 : 5];
    }
    const double durata = secondi_da(inizio);
    const bool sopravvissuto = vivo();
    const std::string dopo = sopravvissuto ? stato() : std::string();
    std::printf("%ld mutated requests in %.1f s (%.0f/s), seed %u\n", richieste, durata, richieste / durata, seme);
    std::printf("answers: 200 %ld, 400 %ld, 403 %ld, 404 %ld, 409 %ld, other %ld; no answer %ld\n", per_stato[0],
                per_stato[1], per_stato[2], per_stato[3], per_stato[4], per_stato[5], senza_risposta);
    std::printf("recorder alive: %s; still recording: %s\n", sopravvissuto ? "yes" : "NO (crashed)",
                valore_json(dopo, "fase") == "registra" ? "yes" : "NO");
    if (!sopravvissuto) {
        std::printf("its output is in %s\n", uscita.c_str());
        return 1;
    }

    const auto prima_stop = Orologio::now();
    const std::string fermo = chiedi(porta, "/stop");
    const double risposta_stop = secondi_da(prima_stop);
    const bool fermato = attendi_fase("ferma", 120);
    std::printf("STOP answered %s in %.3f s; the recording ended after %.3f s\n", fermo.c_str(), risposta_stop,
                fermato ? secondi_da(prima_stop) : -1.0);

    // The counters of every track, as the recording's report gives them.
    const std::string rapporto = leggi_file(fs::path(cartella) / "rapporto.txt");
    std::printf("rapporto.txt:\n%s", rapporto.c_str());
    chiedi(porta, "/esci");
    int codice = 0;
    for (int i = 0; i < 600 && waitpid(pid, &codice, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::printf("exit code %d; output and recording kept in %s\n", WIFEXITED(codice) ? WEXITSTATUS(codice) : -1,
                casa.c_str());
    return 0;
}
