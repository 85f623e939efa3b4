// The server side of the marker service: one thread that waits on the
// listener and on every open connection at once, one request per connection,
// no body. Each connection has one deadline for its whole head: a client that
// sends slowly, or nothing at all, loses its own request and never makes
// another client wait for its bytes. Handlers run one at a time on this
// thread and must be quick; a route whose work takes long (a script) hands
// that work to a thread of its own (`differisci`), and its connection waits
// for the answer while everyone else is served.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <thread>
#include <system_error>

#include "common/json.h"
#include "markers/marcatore.h"
#include "platform/com.h"
#include "web/http.h"

namespace {

using Tempo = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Room for a burst of connections while a handler runs; the kernel caps it.
constexpr int coda_connessioni = 128;
// The stop flag is looked at least this often.
constexpr milliseconds attesa_massima{200};
// From accept to the end of the head.
constexpr milliseconds tempo_testa{1000};
// For the whole answer to leave, for a client that reads slowly.
constexpr milliseconds tempo_invio{5000};
// After the answer, for the client's end of the connection.
constexpr milliseconds tempo_chiusura{1000};
constexpr size_t pezzo_lettura = 2048;
constexpr size_t testa_massima = 8192;
// Open connections held at once; past it the oldest waiting head is dropped,
// so a flood of idle connections cannot keep a new client out.
constexpr size_t connessioni_massime = 256;

// Answers worked on away from the server's thread, at most this many at once.
constexpr int differite_massime = 4;
// How long a connection waits for its deferred answer (the scripts' own
// limits are shorter).
constexpr std::chrono::minutes tempo_differita{10};

// One deferred answer, shared by its connection and the thread that works
// it out (which the server never waits for: `ferma_server` waits for all).
struct RispostaDifferita {
    std::atomic<bool> pronta{false};
    std::string corpo;
};

enum class Fase {
    attesa,    // waiting for a deferred answer
    testa,     // reading the head
    risposta,  // sending the answer
    chiusura,  // answer sent: reading whatever the client still sends, until it closes
};

struct Connessione {
    piattaforma::Presa presa;
    Fase fase = Fase::testa;
    std::string dati;  // the head as read, then the answer
    size_t inviati = 0;
    Tempo::time_point scadenza;
    bool pronta = false;
    std::shared_ptr<RispostaDifferita> differita;
};

enum class Lettura { in_attesa, completa, da_chiudere };

// Reads what has arrived of the head. Complete at its blank line, at the
// cap, or when the client ended its side after sending something. A client
// that ends or fails before sending a byte asked nothing: it gets no answer.
Lettura leggi_testa(Connessione& c) {
    char pezzo[pezzo_lettura];
    while (c.dati.size() < testa_massima) {
        const size_t n = std::min(pezzo_lettura, testa_massima - c.dati.size());
        const long letti = piattaforma::ricevi(c.presa, pezzo, n);
        if (letti == piattaforma::non_ora) return Lettura::in_attesa;
        if (letti == 0) return c.dati.empty() ? Lettura::da_chiudere : Lettura::completa;
        if (letti < 0) return Lettura::da_chiudere;
        const size_t da = c.dati.size() < 3 ? 0 : c.dati.size() - 3;
        c.dati.append(pezzo, static_cast<size_t>(letti));
        if (c.dati.find("\r\n\r\n", da) != std::string::npos) return Lettura::completa;
    }
    return Lettura::completa;
}

// Sends what the socket takes now. Once the answer is out, our side is
// ended and the client's leftovers are read until it closes: closing with
// unread bytes would reset the connection and could destroy the answer
// before the client reads it.
void invia_resto(Connessione& c) {
    while (c.inviati < c.dati.size()) {
        const long n = piattaforma::invia(c.presa, c.dati.data() + c.inviati, c.dati.size() - c.inviati);
        if (n == piattaforma::non_ora) return;
        if (n <= 0) {
            c.presa.chiudi();
            return;
        }
        c.inviati += static_cast<size_t>(n);
    }
    piattaforma::chiudi_invio(c.presa);
    c.dati.clear();
    c.dati.shrink_to_fit();
    c.fase = Fase::chiusura;
    c.scadenza = Tempo::now() + tempo_chiusura;
}

void scarta_resto(Connessione& c) {
    char pezzo[pezzo_lettura];
    for (;;) {
        const long n = piattaforma::ricevi(c.presa, pezzo, sizeof pezzo);
        if (n == piattaforma::non_ora) return;
        if (n <= 0) {
            c.presa.chiudi();
            return;
        }
    }
}

}  // namespace

bool Marcatore::ascolta(int porta, std::string& errore) {
    return prendi_porta(porta, errore) && avvia_server(errore);
}

bool Marcatore::prendi_porta(int porta, std::string& errore) {
    if (!piattaforma::avvia_rete()) {
        errore = "marker: Winsock failed to start";
        return false;
    }
    if (server_.joinable() || ascolto_.valida()) {
        errore = "marker: port " + std::to_string(porta) + " is already in use";
        return false;
    }
    piattaforma::Presa p = piattaforma::ascolta_tcp(porta, coda_connessioni);
    if (!p.valida()) {
        errore = "marker: port " + std::to_string(porta) + " is already in use";
        return false;
    }
    ascolto_ = std::move(p);
    return true;
}

bool Marcatore::avvia_server(std::string& errore) {
    if (!ascolto_.valida()) {
        errore = "marker: no port taken";
        return false;
    }
    if (server_.joinable()) return true;
    nomi_macchina_ = piattaforma::nomi_macchina();
    fermare_ = false;
    try {
        server_ = std::thread([this] {
            const piattaforma::ComSulThread com;
            ciclo_server();
        });
    } catch (const std::system_error& e) {
        errore = std::string("marker: the page server cannot start: ") + e.what();
        return false;
    }
    return true;
}

void Marcatore::ferma_server() {
    fermare_ = true;
    if (server_.joinable()) server_.join();
    ascolto_.chiudi();
    // Deferred work still running uses this object: it ends within its own
    // time limit.
    while (differite_in_corso_.load() > 0) std::this_thread::sleep_for(milliseconds(20));
}

bool Marcatore::differisci(Differita lavoro) {
    if (differite_in_corso_.load() >= differite_massime) return false;
    differita_ = std::move(lavoro);
    return true;
}

void Marcatore::ciclo_server() {
    std::vector<Connessione> aperte;
    std::vector<piattaforma::Attesa> attese;

    const auto inizia_invio = [](Connessione& c) {
        c.fase = Fase::risposta;
        c.inviati = 0;
        c.scadenza = Tempo::now() + tempo_invio;
        invia_resto(c);
    };
    // A route deferred its work: it runs on its own thread, and the
    // connection waits for it without holding anyone else up.
    const auto differisci_risposta = [this](Connessione& c) {
        auto d = std::make_shared<RispostaDifferita>();
        Marcatore::Differita lavoro = std::move(differita_);
        differita_ = nullptr;
        ++differite_in_corso_;
        try {
            std::thread([d, lavoro = std::move(lavoro), this] {
                const piattaforma::ComSulThread com;
                try {
                    d->corpo = lavoro();
                } catch (const std::exception& e) {
                    d->corpo =
                        "{\"errore\":" + stringa_json(std::string("request failed: ") + e.what()) + "}";
                } catch (...) {
                    d->corpo = "{\"errore\":\"request failed\"}";
                }
                d->pronta = true;
                --differite_in_corso_;
            }).detach();
        } catch (...) {
            --differite_in_corso_;
            d->corpo = "{\"errore\":\"the recorder has no thread to spare: try again\"}";
            d->pronta = true;
        }
        c.differita = std::move(d);
        c.fase = Fase::attesa;
        c.scadenza = Tempo::now() + tempo_differita;
    };

    // The head is complete: answer it and start sending.
    const auto servi = [this, &inizia_invio, &differisci_risposta](Connessione& c) {
        try {
            differita_ = nullptr;
            Risposta r = rispondi(c.dati, *this, nomi_macchina_);
            if (differita_) return differisci_risposta(c);
            c.dati = risposta_http(r);
        } catch (const std::exception& e) {
            // A handler that throws loses its request, never the server.
            std::printf("⚠ page server: %s\n", e.what());
            c.presa.chiudi();
            return;
        } catch (...) {
            std::printf("⚠ page server: request failed\n");
            c.presa.chiudi();
            return;
        }
        inizia_invio(c);
    };
    const auto avanza = [&](Connessione& c) {
        switch (c.fase) {
            case Fase::attesa:
                break;
            case Fase::testa:
                switch (leggi_testa(c)) {
                    case Lettura::in_attesa:
                        break;
                    case Lettura::completa:
                        servi(c);
                        break;
                    case Lettura::da_chiudere:
                        c.presa.chiudi();
                        break;
                }
                break;
            case Fase::risposta:
                invia_resto(c);
                break;
            case Fase::chiusura:
                scarta_resto(c);
                break;
        }
    };

    while (!fermare_) {
        Tempo::time_point ora = Tempo::now();
        Tempo::duration attesa = attesa_massima;
        for (const Connessione& c : aperte) attesa = std::min(attesa, c.scadenza - ora);
        // A deferred answer is looked for often: its client is waiting.
        for (const Connessione& c : aperte)
            if (c.fase == Fase::attesa) attesa = std::min<Tempo::duration>(attesa, milliseconds(20));
        const auto ms = std::chrono::ceil<milliseconds>(attesa).count();

        attese.resize(aperte.size() + 1);
        attese[0] = {ascolto_.maniglia(), false, false};
        // A connection waiting for a deferred answer is looked at once per
        // turn below, not waited on (whatever its client sends meanwhile
        // must not wake the loop again and again).
        for (size_t i = 0; i < aperte.size(); ++i)
            attese[i + 1] = {aperte[i].fase == Fase::attesa ? intptr_t{-1} : aperte[i].presa.maniglia(),
                             aperte[i].fase == Fase::risposta, false};
        if (!piattaforma::attendi(attese, static_cast<int>(std::max<decltype(ms)>(ms, 0)))) {
            std::this_thread::sleep_for(milliseconds(10));  // never spin on a failing wait
            continue;
        }
        if (fermare_) break;
        for (size_t i = 0; i < aperte.size(); ++i) aperte[i].pronta = attese[i + 1].pronta;

        if (attese[0].pronta) {
            int accettate = 0;
            for (;; ++accettate) {
                piattaforma::Presa p = piattaforma::accetta(ascolto_);
                if (!p.valida()) {
                    // Ready but nothing accepted (out of handles, say): a
                    // short pause, or the loop would spin on the listener.
                    if (accettate == 0) std::this_thread::sleep_for(milliseconds(10));
                    break;
                }
                if (aperte.size() >= connessioni_massime) {
                    // Room for the newcomer: the connection that has waited
                    // longest for its head goes (the oldest of any, when none).
                    auto vecchia = std::find_if(aperte.begin(), aperte.end(),
                                                [](const Connessione& c) { return c.fase == Fase::testa; });
                    if (vecchia == aperte.end()) vecchia = aperte.begin();
                    aperte.erase(vecchia);
                }
                Connessione c;
                c.presa = std::move(p);
                c.scadenza = Tempo::now() + tempo_testa;
                c.pronta = true;  // its head may have come with it
                aperte.push_back(std::move(c));
            }
        }

        for (Connessione& c : aperte)
            if (c.pronta && c.presa.valida()) avanza(c);
        for (Connessione& c : aperte) {
            if (c.fase != Fase::attesa || !c.differita || !c.differita->pronta.load()) continue;
            Risposta r;
            r.corpo = std::move(c.differita->corpo);
            c.differita.reset();  // its thread has finished: joined here
            c.dati = risposta_http(r);
            inizia_invio(c);
        }

        // Past its deadline a connection is dropped, after a last look at
        // what it sent: a handler that ran long must not cost another
        // client the request it sent in time.
        ora = Tempo::now();
        for (Connessione& c : aperte) {
            if (!c.presa.valida() || c.scadenza > ora) continue;
            if (c.fase == Fase::testa) avanza(c);
            if (c.presa.valida() && c.fase == Fase::testa) c.presa.chiudi();
            if (c.presa.valida() && c.scadenza <= ora) c.presa.chiudi();
        }
        aperte.erase(std::remove_if(aperte.begin(), aperte.end(),
                                    [](const Connessione& c) { return !c.presa.valida(); }),
                     aperte.end());
    }
}
