#include "devices/hyperdeck.h"

#include <chrono>

#include "common/testo.h"
#include "platform/connessione_tcp.h"

namespace {

constexpr int limite_ms = 2000;
// What is read of a greeting or a reply at most: a real one is a few lines.
constexpr size_t lettura_massima = 16 * 1024;

// Appends received blocks until `finito` holds for the text, the peer closes,
// a receive fails or times out, 2 s have passed since the call, or the text
// has reached `lettura_massima` (a device streaming without end).
template <typename Fine>
std::string ricevi_fino(piattaforma::ConnessioneTcp& c, Fine finito) {
    std::string testo;
    const auto inizio = std::chrono::steady_clock::now();
    char blocco[4096];
    while (!finito(testo) && testo.size() < lettura_massima &&
           std::chrono::steady_clock::now() - inizio < std::chrono::milliseconds(limite_ms)) {
        const long n = c.ricevi(blocco, sizeof blocco);
        if (n <= 0) break;
        testo.append(blocco, static_cast<size_t>(n));
    }
    return testo;
}

}  // namespace

bool hyperdeck_riuscito(const std::string& risposta) {
    return risposta.rfind("200", 0) == 0 && (risposta.size() == 3 || risposta[3] == ' ');
}

std::string comando_hyperdeck(const std::string& indirizzo, const std::string& comando, std::string& errore,
                              int porta) {
    errore.clear();
    piattaforma::ConnessioneTcp c;
    if (!c.connetti(indirizzo, porta, limite_ms, limite_ms)) {
        errore = "HyperDeck " + indirizzo + ": not responding";
        return {};
    }
    // The greeting ends with a blank line; it is not needed.
    ricevi_fino(c, [](const std::string& t) {
        return t.find("\r\n\r\n") != std::string::npos || t.find("\n\n") != std::string::npos;
    });
    std::string risposta;
    if (c.invia(comando + "\n")) {
        risposta = ricevi_fino(c, [](const std::string& t) { return t.find('\n') != std::string::npos; });
    }
    c.chiudi();
    risposta = testo_visibile(risposta.substr(0, risposta.find_first_of("\r\n")), riga_hyperdeck_massima);
    if (risposta.empty()) errore = "HyperDeck " + indirizzo + ": no response to \"" + comando + "\"";
    return risposta;
}
