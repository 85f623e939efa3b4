// Linux has no per-process "system required" state: the equivalent is a
// systemd-logind inhibitor lock on "sleep" and "idle". We hold one by running
// `systemd-inhibit ... sh -c 'echo …; exec cat'` with a pipe on its standard
// input: closing the pipe ends cat and releases the lock, and if the recorder
// dies the pipe closes by itself, so a crash can never leave the machine
// unable to sleep. systemd-inhibit runs the command only once it holds the
// lock, so the line the command prints is the proof that it does; where
// there is no logind (no system bus, as in containers) systemd-inhibit ends
// at once with its reason on its error stream and prints no such line.
#include "platform/veglia.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace piattaforma {

namespace {

constexpr const char* segnale_preso = "pelagora: sleep inhibitor held";

// The first line of what the helper said, without its line end.
std::string prima_riga(const std::string& testo) {
    std::string r = testo.substr(0, testo.find('\n'));
    while (!r.empty() && (r.back() == '\r' || r.back() == ' ')) r.pop_back();
    return r;
}

}  // namespace

BloccoSospensione::BloccoSospensione()
    : comando_{"systemd-inhibit", "--what=sleep:idle", "--who=Pelagora", "--why=Recording in progress",
               "--mode=block"} {}

BloccoSospensione::BloccoSospensione(std::vector<std::string> comando) : comando_(std::move(comando)) {}

bool BloccoSospensione::prendi(std::string& motivo) {
    rilascia();
    motivo.clear();
    if (comando_.empty()) {
        motivo = "no sleep inhibitor on this system";
        return false;
    }
    AvvioProcesso avvio;
    avvio.argomenti = comando_;
    avvio.argomenti.insert(avvio.argomenti.end(),
                           {"sh", "-c", std::string("echo '") + segnale_preso + "'; exec cat"});
    avvio.ingresso = Flusso::pipe;
    avvio.uscita = Flusso::pipe;
    avvio.errori = Flusso::pipe;  // the helper's complaint is the reason shown
    int errore_os = 0;
    const EsitoAvvio esito = processo_.avvia(avvio, errore_os);
    if (esito != EsitoAvvio::avviato) {
        motivo = errore_os == ENOENT ? comando_.front() + " is not installed"
                                     : comando_.front() + ": " + std::strerror(errore_os);
        return false;
    }

    // Everything the helper writes until the line that proves the lock, or
    // until it ends. The limit only guards against a helper that hangs.
    std::string letto;
    bool preso = false;
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        if (letto.find(segnale_preso) != std::string::npos) {
            preso = true;
            break;
        }
        const auto resto =
            std::chrono::duration_cast<std::chrono::milliseconds>(limite - std::chrono::steady_clock::now());
        if (resto.count() <= 0) break;
        const int pronto = attendi_dati(processo_.fd_uscita(), static_cast<int>(resto.count()));
        if (pronto < 0) break;
        if (pronto == 0) continue;
        char buf[512];
        const ssize_t n = read(processo_.fd_uscita(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // ended without the lock
        letto.append(buf, static_cast<size_t>(n));
        if (letto.size() > 65536) break;
    }
    if (preso) {
        processo_.chiudi_uscita();  // cat never writes: nothing more to read
        return true;
    }
    // The helper is collected now, not left a zombie for the whole recording.
    processo_.chiudi_ingresso();
    processo_.chiudi_uscita();
    if (!processo_.attendi(1000)) processo_.termina();
    motivo = prima_riga(letto);
    if (motivo.empty()) motivo = comando_.front() + " ended without taking the lock";
    return false;
}

void BloccoSospensione::rilascia() {
    if (!processo_.attivo()) return;
    processo_.chiudi_ingresso();
    processo_.chiudi_uscita();
    if (!processo_.attendi(1000)) processo_.termina();
}

std::string prova_blocco_sospensione() {
    BloccoSospensione b;
    std::string motivo;
    b.prendi(motivo);
    return motivo;
}

}  // namespace piattaforma
