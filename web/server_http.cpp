// The server side of the marker service: one thread, one connection at a
// time, one request per connection, no body. Slow work in a handler (a JPEG,
// a status document) holds later connections in the listen backlog.
#include <algorithm>
#include <cstdio>
#include <exception>

#include "markers/marcatore.h"
#include "web/http.h"

namespace {

constexpr int coda_connessioni = 8;
constexpr int attesa_accetta_ms = 200;
constexpr int attesa_ricezione_ms = 1000;
constexpr size_t pezzo_lettura = 2048;
constexpr size_t testa_massima = 8192;

// Reads until the end of the head, the peer's end, an error or time-out, or
// the cap; whatever arrived is answered.
std::string leggi_richiesta(const piattaforma::Presa& c) {
    std::string buf;
    char pezzo[pezzo_lettura];
    while (buf.size() < testa_massima) {
        const size_t n = std::min(pezzo_lettura, testa_massima - buf.size());
        const long letti = piattaforma::ricevi(c, pezzo, n);
        if (letti <= 0) break;
        buf.append(pezzo, static_cast<size_t>(letti));
        if (buf.size() >= 4 && buf.find("\r\n\r\n") != std::string::npos) break;
    }
    return buf;
}

}  // namespace

bool Marcatore::ascolta(int porta, std::string& errore) {
    if (!piattaforma::avvia_rete()) {
        errore = "marker: Winsock failed to start";
        return false;
    }
    if (server_.joinable()) {
        errore = "marker: port " + std::to_string(porta) + " is already in use";
        return false;
    }
    piattaforma::Presa p = piattaforma::ascolta_tcp(porta, coda_connessioni);
    if (!p.valida()) {
        errore = "marker: port " + std::to_string(porta) + " is already in use";
        return false;
    }
    nomi_macchina_ = piattaforma::nomi_macchina();
    ascolto_ = std::move(p);
    fermare_ = false;
    server_ = std::thread([this] { ciclo_server(); });
    return true;
}

void Marcatore::ferma_server() {
    fermare_ = true;
    if (server_.joinable()) server_.join();
    ascolto_.chiudi();
}

void Marcatore::ciclo_server() {
    while (!fermare_) {
        try {
            piattaforma::Presa c = piattaforma::accetta(ascolto_, attesa_accetta_ms);
            if (!c.valida()) continue;
            piattaforma::imposta_attesa_ricezione(c, attesa_ricezione_ms);
            const std::string richiesta = leggi_richiesta(c);
            const std::string risposta = risposta_http(rispondi(richiesta, *this, nomi_macchina_));
            piattaforma::invia(c, risposta.data(), risposta.size());  // a partial send is not retried
        } catch (const std::exception& e) {
            // A handler that throws loses its request, never the server.
            std::printf("⚠ page server: %s\n", e.what());
        } catch (...) {
            std::printf("⚠ page server: request failed\n");
        }
    }
}
