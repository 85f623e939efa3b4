/*
 * Simulates a video switcher over UDP: clients shake hands, receive a dump of the whole state,
 * then send commands and hear of each change with its timecode. One thread, `ciclo`, reads
 * packets, announces scheduled cuts and runs the resend timers, all under `mutex_`. Other threads
 * ask `programma` and `sorgente_aux` what was routed at a given frame, under the same mutex. Both
 * sides share one frame count starting at `origine_us_`, so answers and announcements agree.
 * `avvia` must succeed before any client is served, and the destructor stops the thread.
 */
#include "capture/atem_simulato.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "capture/orologio.h"

namespace {

constexpr int64_t periodo_us = 40000;  // 25 frames per second
// Frames in a day, 2,160,000, where timecodes wrap.
constexpr int64_t giorno = 25LL * 86400;

// Header flags (the top five bits of the first byte, shifted down).
constexpr int ackreq = 0x01;
constexpr int syn = 0x02;
constexpr int retx = 0x04;
constexpr int retxreq = 0x08;
constexpr int ack = 0x10;
constexpr int maschera_id = 0x7FFF;

constexpr int64_t ping_us = 500000;
constexpr int64_t rinvio_us = 200000;
// After ten resends a packet is given up at the next expiry, at least 2.2 s after its first
// sending if only the timer resends it. The client itself stays.
constexpr int tentativi_massimi = 10;
constexpr int64_t silenzio_us = 4000000;
constexpr size_t payload_massimo = 1388;  // 1400 bytes with the header
// Changes kept per routing target; older ones fold into the starting value.
constexpr size_t storia_massima = 512;

using Byte = std::vector<uint8_t>;

void u16(Byte& b, int v) {
    b.push_back(uint8_t((v >> 8) & 0xFF));
    b.push_back(uint8_t(v & 0xFF));
}

int leggi_u16(const uint8_t* p) { return (int(p[0]) << 8) | p[1]; }

// Builds the 12-byte header; `lunghezza` counts header and payload and has 11 bits, the top three
// sharing the first byte with the flags. For `ackreq` and 1400 bytes (0x578) the packet starts
// 0x0D 0x78.
Byte testata(int flag, size_t lunghezza, int sessione, int ack_id = 0, int retx_da = 0, int ignoto = 0,
             int pid = 0) {
    Byte b;
    b.push_back(uint8_t((flag << 3) | ((lunghezza >> 8) & 0x07)));
    b.push_back(uint8_t(lunghezza & 0xFF));
    u16(b, sessione);
    u16(b, ack_id);
    u16(b, retx_da);
    u16(b, ignoto);
    u16(b, pid);
    return b;
}

// Appends one block whose length field includes its own 8-byte header: 8 bytes of data give 16.
// `nome` must have at least four characters; exactly four are copied, without a terminator.
void blocco(Byte& payload, const char* nome, const Byte& dati) {
    u16(payload, int(8 + dati.size()));
    u16(payload, 0);
    payload.insert(payload.end(), nome, nome + 4);
    payload.insert(payload.end(), dati.begin(), dati.end());
}

// Cuts longer text and pads shorter text with zeros; text of exactly `n` bytes or more has no
// terminator.
Byte testo_fisso(const std::string& t, size_t n) {
    Byte b(n, 0);
    std::memcpy(b.data(), t.data(), std::min(n, t.size()));
    return b;
}

// True when packet id a comes after b in the 15-bit wrapping order.
bool dopo(int a, int b) { return a != b && ((a - b) & maschera_id) < 0x4000; }

// The second modulo brings negative values into the day: -1 becomes 2159999, the last frame before
// midnight.
int32_t nel_giorno(int64_t tc) { return int32_t(((tc % giorno) + giorno) % giorno); }

// Division rounding down, for positive `b`. Plain division would put -1 µs in frame 0; here -1 /
// 40000 gives -1, so frames before the origin keep their full length.
int64_t diviso_giu(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

}  // namespace

// The state of one client's link, kept by address in `clienti_`. It starts with the hello and ends
// with a goodbye, a new hello from the same address, or silence.
struct AtemSimulato::Cliente {
    struct InVolo {
        Byte pacchetto;
        int64_t inviato_us = 0;
        int tentativi = 0;
    };
    int sessione = 0;
    int prossimo_id = 1;
    // Id of the last command packet accepted in sequence.
    int ultimo_id = 0;
    // Packets sent but not yet acknowledged, by id, stored whole so that they can be resent.
    std::map<int, InVolo> in_volo;
    int64_t sentito_us = 0;
    int64_t ultimo_ping_us = 0;
    // Until this is set the client gets neither announcements nor pings; the dump comes first.
    bool dump_inviato = false;

    // Ids run from 1 to 32767 and then return to 1; 0 is never given out.
    int nuovo_id() {
        const int id = prossimo_id;
        prossimo_id = (prossimo_id + 1) & maschera_id;
        if (prossimo_id == 0) prossimo_id = 1;
        return id;
    }
};

AtemSimulato::AtemSimulato(const ScenarioAtem& scenario, int64_t origine_us, int32_t tc_origine)
    : scenario_(scenario), origine_us_(origine_us), tc_origine_(tc_origine) {
    aux_.resize(size_t(scenario_.aux));
    const int n = int(scenario_.sorgenti.size());
    // Preview starts on source 2 when source 1 is on program and a second exists, otherwise on 1.
    anteprima_ = scenario_.programma == 1 && n > 1 ? 2 : 1;
}

AtemSimulato::~AtemSimulato() {
    // The flag must be set before joining, or `ciclo` would never end. Without a started thread
    // there is nothing to join.
    fine_ = true;
    if (thread_.joinable()) thread_.join();
}

bool AtemSimulato::avvia(std::string& errore) {
    presa_ = piattaforma::apri_udp(scenario_.indirizzo, scenario_.porta, porta_, errore);
    if (!presa_.valida()) return false;
    {
        std::lock_guard<std::mutex> l(mutex_);
        // Set before the thread starts, because `ciclo` uses both values at once. Scheduled cuts
        // up to and including this frame neither take effect nor get announced.
        g_inizio_ = fotogramma_ora();
        annunciato_fino_ = g_inizio_;
    }
    try {
        thread_ = std::thread([this] { ciclo(); });
    } catch (...) {
        errore = "the simulated switcher's thread could not start";
        // Releases the socket, since no thread will serve it.
        presa_.chiudi();
        return false;
    }
    return true;
}

// Frame 0 starts at `origine_us_`; 100000 µs later it is frame 2.
int64_t AtemSimulato::fotogramma_ora() const { return diviso_giu(adesso_us() - origine_us_, periodo_us); }

// A change made now shows from the next frame the card captures: a port
// that already read this frame's routing is never contradicted.
int64_t AtemSimulato::prossimo_fotogramma() const { return fotogramma_ora() + 1; }

int32_t AtemSimulato::timecode(int64_t g) const { return nel_giorno(tc_origine_ + g); }

// Sources count from 1, so source 1 is element 0 of the list; 8001 is "Auxiliary 1". An unknown
// number gives an empty name.
std::string AtemSimulato::nome(int sorgente) const {
    if (sorgente >= 1 && sorgente <= int(scenario_.sorgenti.size()))
        return scenario_.sorgenti[size_t(sorgente - 1)];
    if (sorgente == nero) return "Black";
    if (sorgente == barre) return "Color Bars";
    if (sorgente == uscita_programma) return "Program";
    if (sorgente == uscita_anteprima) return "Preview";
    if (sorgente > 8000 && sorgente <= 8000 + scenario_.aux)
        return "Auxiliary " + std::to_string(sorgente - 8000);
    return {};
}

// Program and preview are accepted only for an aux: on program they would refer to themselves,
// while `sorgente_aux` resolves them to a real source.
bool AtemSimulato::valida(int s, bool per_aux) const {
    if (s == nero || s == barre || (s >= 1 && s <= int(scenario_.sorgenti.size()))) return true;
    return per_aux && (s == uscita_programma || s == uscita_anteprima);
}

// Searches from the newest change back, so of two changes on the same frame the later one wins.
// With none at or before `g`, the starting value holds.
int AtemSimulato::valore(const std::vector<Cambio>& storia, int iniziale, int64_t g) const {
    for (auto i = storia.rbegin(); i != storia.rend(); ++i)
        if (i->g <= g) return i->sorgente;
    return iniziale;
}

// Appends without sorting: `valore` needs frames in ascending order, which holds because callers
// pass the upcoming frame.
void AtemSimulato::registra(std::vector<Cambio>& storia, int64_t g, int sorgente) {
    storia.push_back({g, sorgente});
    if (storia.size() > storia_massima) storia.erase(storia.begin());
}

// Needs `mutex_` held. Takes the last command at or before `g`, then lets a scheduled cut override
// it if that cut is at least as recent.
int AtemSimulato::programma_locked(int64_t g) const {
    int64_t da = INT64_MIN;
    int v = scenario_.programma;
    for (auto i = programma_.rbegin(); i != programma_.rend(); ++i)
        if (i->g <= g) {
            da = i->g;
            v = i->sorgente;
            break;
        }
    if (scenario_.ogni > 0) {
        const int64_t a = tc_origine_ + g;
        // Cuts fall on multiples of `ogni` in timecode, not in frames since start. With `ogni` 50,
        // origin timecode 90 and `g` 25, timecode 115 rounds down to 100, which is frame 10. A
        // command at frame 5 loses to this cut; one at frame 12 holds until the next cut at frame
        // 60.
        const int64_t confine = diviso_giu(a, scenario_.ogni) * scenario_.ogni;
        const int64_t b = confine - tc_origine_;
        // The panel's cut wins over a command that takes effect on the same frame.
        if (b > g_inizio_ && b >= da) {
            // The position in the sequence follows from the boundary itself, so asking again about
            // an old frame gives the same cut. Timecode 100 with `ogni` 50 gives 2, the third
            // entry of three. `sequenza` must not be empty here.
            const int64_t k = diviso_giu(confine, scenario_.ogni);
            const int64_t m = int64_t(scenario_.sequenza.size());
            v = scenario_.sequenza[size_t(((k % m) + m) % m)];
        }
    }
    return v;
}

int AtemSimulato::programma(int64_t g) const {
    std::lock_guard<std::mutex> l(mutex_);
    return programma_locked(g);
}

// `aux` counts from 1; outside the range the answer is black. An aux fed by program follows it
// frame by frame, while preview keeps no history and gives its present value whatever `g` is.
int AtemSimulato::sorgente_aux(int aux, int64_t g) const {
    if (aux < 1 || aux > scenario_.aux) return nero;
    std::lock_guard<std::mutex> l(mutex_);
    const size_t i = size_t(aux - 1);
    const int n = int(scenario_.sorgenti.size());
    // Without a configured routing the sources repeat in turn: with three sources the fourth aux
    // gets 1 + 3 % 3 = 1. At least one source is needed.
    const int iniziale = i < scenario_.instradamento.size() ? scenario_.instradamento[i] : 1 + int(i) % n;
    const int s = valore(aux_[i], iniziale, g);
    if (s == uscita_programma) return programma_locked(g);
    if (s == uscita_anteprima) return anteprima_;
    return s;
}

// ---- protocol ---------------------------------------------------------------

namespace {

// Splits a frame count that must already lie within the day: 91532 gives 1 h, 1 min, 1 s and frame
// 7.
Byte blocco_tempo(int32_t tc) {
    const int f = tc % 25;
    const int s = tc / 25;
    return Byte{uint8_t(s / 3600), uint8_t(s / 60 % 60), uint8_t(s % 60), uint8_t(f), 0, 0, 0, 0};
}

Byte dati_prgi(int sorgente) {
    Byte b{0, 0};
    u16(b, sorgente);
    return b;
}

}  // namespace

void AtemSimulato::manda(const Byte& pacchetto, const piattaforma::PeerUdp& a) {
    piattaforma::invia_a(presa_, pacchetto.data(), pacchetto.size(), a);
}

// Keeps a copy in `in_volo` before sending, so the packet is resent by `tempi` until the client
// acknowledges it or the attempts run out.
void AtemSimulato::affidabile(const piattaforma::PeerUdp& a, Cliente& c, const Byte& payload) {
    const int pid = c.nuovo_id();
    Byte p = testata(ackreq, 12 + payload.size(), c.sessione, 0, 0, 0, pid);
    p.insert(p.end(), payload.begin(), payload.end());
    c.in_volo[pid] = {p, adesso_us(), 0};
    manda(p, a);
}

void AtemSimulato::a_tutti(const Byte& payload) {
    for (auto& [indirizzo, c] : clienti_)
        if (c->dump_inviato) affidabile(indirizzo, *c, payload);
}

// Describes the whole state at frame `g` as payloads ready for `affidabile`. Needs `mutex_` held,
// as it reads the routing histories.
std::vector<Byte> AtemSimulato::dump(int64_t g) {
    const int n = int(scenario_.sorgenti.size());
    std::vector<Byte> blocchi;
    auto aggiungi = [&](const char* nome, const Byte& dati) {
        Byte b;
        blocco(b, nome, dati);
        blocchi.push_back(std::move(b));
    };
    aggiungi("_ver", Byte{0, 2, 0, 30});
    Byte pin = testo_fisso("ATEM Simulated Studio", 40);
    pin.insert(pin.end(), {0, 0, 0, 0});
    aggiungi("_pin", pin);
    Byte top(28, 0);
    top[0] = 1;
    // The 4 counts black, bars, program and preview; the total must match the `InPr` blocks added
    // below.
    top[1] = uint8_t(n + 4 + scenario_.aux);
    top[3] = uint8_t(scenario_.aux);
    aggiungi("_top", top);
    auto inpr = [&](int sorgente, const std::string& lungo, const std::string& corto, uint8_t tipo) {
        Byte d;
        u16(d, sorgente);
        Byte l = testo_fisso(lungo, 20), c = testo_fisso(corto, 4);
        d.insert(d.end(), l.begin(), l.end());
        d.insert(d.end(), c.begin(), c.end());
        d.insert(d.end(), {0, 0, 0, 1, 0, 0, tipo, 0, 1, 1});
        aggiungi("InPr", d);
    };
    inpr(nero, "Black", "BLK", 1);
    for (int i = 1; i <= n; ++i)
        inpr(i, scenario_.sorgenti[size_t(i - 1)],
             i < 10 ? "CAM" + std::to_string(i) : "C" + std::to_string(i), 0);
    inpr(barre, "Color Bars", "BARS", 2);
    for (int i = 1; i <= scenario_.aux; ++i)
        inpr(8000 + i, "Auxiliary " + std::to_string(i), "AUX" + std::to_string(i % 10), 129);
    inpr(uscita_programma, "Program", "PGM", 128);
    inpr(uscita_anteprima, "Preview", "PVW", 128);
    aggiungi("PrgI", dati_prgi(programma_locked(g)));
    Byte prv = dati_prgi(anteprima_);
    prv.insert(prv.end(), {0, 0, 0, 0});
    aggiungi("PrvI", prv);
    for (int i = 0; i < scenario_.aux; ++i) {
        // Must stay the same default as in `sorgente_aux`, or clients would be told a routing the
        // ports don't show. The value is sent unresolved: an aux on program is reported as
        // program.
        const int iniziale =
            size_t(i) < scenario_.instradamento.size() ? scenario_.instradamento[size_t(i)] : 1 + i % n;
        Byte d{uint8_t(i), 0};
        u16(d, valore(aux_[size_t(i)], iniziale, g));
        aggiungi("AuxS", d);
    }
    aggiungi("TcLk", Byte{1, 0, 0, 0});
    aggiungi("Time", blocco_tempo(timecode(g)));
    aggiungi("InCm", Byte{1, 0, 0, 0});
    std::vector<Byte> pacchetti(1);
    for (const Byte& b : blocchi) {
        // Blocks are never split: one that would take the payload past the limit opens a new
        // packet.
        if (pacchetti.back().size() + b.size() > payload_massimo) pacchetti.emplace_back();
        pacchetti.back().insert(pacchetti.back().end(), b.begin(), b.end());
    }
    return pacchetti;
}

// Handles one datagram, with `mutex_` held by `ciclo`. Anything shorter than a header, or whose
// stated length differs from the bytes received, is dropped without reply.
void AtemSimulato::pacchetto(const uint8_t* d, size_t n, const piattaforma::PeerUdp& da) {
    if (n < 12) return;
    const int flag = d[0] >> 3;
    const size_t lunghezza = ((size_t(d[0]) << 8) | d[1]) & 0x07FF;
    if (lunghezza != n) return;
    const int sessione = leggi_u16(d + 2);
    const int ack_id = leggi_u16(d + 4);
    const int retx_da = leggi_u16(d + 6);
    const int pid = leggi_u16(d + 10);
    const uint8_t* payload = d + 12;
    const size_t n_payload = n - 12;
    const int64_t ora = adesso_us();

    auto trovato = clienti_.find(da);
    if (flag & syn) {
        const int codice = n_payload > 0 ? payload[0] : 0;
        if (codice == 1) {
            // A hello always opens a new session, even from a known address, whose old state and
            // unacknowledged packets are then replaced.
            n_sessioni_ = (n_sessioni_ + 1) & maschera_id;
            if (n_sessioni_ == 0) n_sessioni_ = 1;
            auto c = std::make_unique<Cliente>();
            c->sessione = 0x8000 | n_sessioni_;
            c->sentito_us = ora;
            c->ultimo_ping_us = ora;
            // The reply carries the session number the client sent, since it doesn't know the new
            // one yet. It is not kept for resending: if it is lost, the client has to say hello
            // again.
            Byte r = testata(syn, 20, sessione, 0, 0, leggi_u16(d + 8));
            r.insert(r.end(), {2, 0, uint8_t(n_sessioni_ >> 8), uint8_t(n_sessioni_ & 0xFF), 0, 0, 0, 0});
            clienti_[da] = std::move(c);
            manda(r, da);
        } else if (codice == 4 && trovato != clienti_.end()) {
            Byte r = testata(syn, 20, trovato->second->sessione);
            r.insert(r.end(), {5, 0, 0, 0, 0, 0, 0, 0});
            manda(r, da);
            clienti_.erase(trovato);
        }
        return;
    }
    if (trovato == clienti_.end()) return;
    Cliente& c = *trovato->second;
    // Any packet from a known client, even a bare acknowledgement, restarts its silence timer.
    c.sentito_us = ora;
    if (flag & ack) {
        // The first acknowledgement completes the handshake and triggers the dump; nothing else in
        // that packet is handled.
        if (!c.dump_inviato) {
            c.dump_inviato = true;
            for (const Byte& p : dump(fotogramma_ora())) affidabile(da, c, p);
            return;
        }
        // An acknowledgement covers every id up to its own: 5 clears 3, 4 and 5 but leaves 6. The
        // wrapping order also lets 2 clear 32767.
        for (auto i = c.in_volo.begin(); i != c.in_volo.end();)
            i = dopo(i->first, ack_id) ? std::next(i) : c.in_volo.erase(i);
    }
    if (flag & retxreq) {
        // Resends the requested id and all later ones: a request for 7 with 6, 7 and 8 waiting
        // sends 7 and 8. The new send time keeps `tempi` from repeating them at once.
        for (auto& [id, voce] : c.in_volo)
            if (!dopo(retx_da, id)) {
                voce.pacchetto[0] |= uint8_t(retx << 3);
                voce.inviato_us = ora;
                ++voce.tentativi;
                manda(voce.pacchetto, da);
            }
    }
    if (flag & ackreq) {
        // Commands apply strictly in sequence. A packet beyond the expected id is neither applied
        // nor acknowledged, so the client must send the missing one first.
        const int atteso = (c.ultimo_id + 1) & maschera_id;
        if (pid == atteso) {
            c.ultimo_id = pid;
            manda(testata(ack, 12, c.sessione, pid), da);
            comandi(payload, n_payload);
        } else if (!dopo(pid, atteso)) {
            // Already seen: a resend or a duplicate. Acknowledged, never applied twice.
            manda(testata(ack, 12, c.sessione, pid), da);
        }
    }
}

void AtemSimulato::comandi(const uint8_t* p, size_t n) {
    for (size_t i = 0; i + 8 <= n;) {
        const size_t lung = size_t(leggi_u16(p + i));
        // A block shorter than its header or running past the payload ends the parsing; a length
        // of 0 would otherwise loop forever. Blocks already handled stay applied.
        if (lung < 8 || i + lung > n) break;
        const std::string nome(reinterpret_cast<const char*>(p + i + 4), 4);
        const uint8_t* d = p + i + 8;
        const size_t nd = lung - 8;
        // Advances before the checks below, so that `continue` skips just this block.
        i += lung;
        const int64_t g = prossimo_fotogramma();
        Byte annuncio;
        if ((nome == "CPgI" || nome == "CPvI") && nd >= 4) {
            const int s = leggi_u16(d + 2);
            if (d[0] != 0 || !valida(s, false)) continue;
            if (nome == "CPgI") {
                registra(programma_, g, s);
                blocco(annuncio, "PrgI", dati_prgi(s));
            } else {
                anteprima_ = s;
                Byte prv = dati_prgi(s);
                prv.insert(prv.end(), {0, 0, 0, 0});
                blocco(annuncio, "PrvI", prv);
            }
        } else if (nome == "DCut" && nd >= 1) {
            if (d[0] != 0) continue;
            // Read before the new change is recorded, or it would return the source just cut to.
            // With 1 on program and 2 on preview, the cut leaves 2 and 1.
            const int vecchio = programma_locked(g);
            registra(programma_, g, anteprima_);
            blocco(annuncio, "PrgI", dati_prgi(anteprima_));
            anteprima_ = vecchio;
            Byte prv = dati_prgi(vecchio);
            prv.insert(prv.end(), {0, 0, 0, 0});
            blocco(annuncio, "PrvI", prv);
        } else if (nome == "CAuS" && nd >= 4) {
            const int indice = d[1];
            const int s = leggi_u16(d + 2);
            // Bit 0 of the first byte must be set for the source to count. The index starts at 0
            // here, unlike in `sorgente_aux`.
            if (!(d[0] & 1) || indice >= scenario_.aux || !valida(s, true)) continue;
            registra(aux_[size_t(indice)], g, s);
            Byte a{uint8_t(indice), 0};
            u16(a, s);
            blocco(annuncio, "AuxS", a);
        } else if (nome == "TiRq") {
            // The reply goes to every client that has its dump, not just the one asking, and
            // carries the present frame.
            blocco(annuncio, "Time", blocco_tempo(timecode(fotogramma_ora())));
            a_tutti(annuncio);
            continue;
        } else {
            continue;
        }
        // Shares the packet with the change, so a client can date it by the frame on which it
        // takes effect.
        blocco(annuncio, "Time", blocco_tempo(timecode(g)));
        a_tutti(annuncio);
    }
}

void AtemSimulato::annuncia_tagli_programmati() {
    const int64_t ora = fotogramma_ora();
    if (scenario_.ogni <= 0) {
        annunciato_fino_ = ora;
        return;
    }
    // Every panel cut whose frame has come, in order, each with its timecode.
    const int64_t a = tc_origine_ + annunciato_fino_ + 1;
    // First cut after the last announced frame, by rounding up: with `ogni` 50, origin 90 and
    // frame 5 announced, timecode 96 rises to 100, which is frame 10.
    int64_t b = diviso_giu(a + scenario_.ogni - 1, scenario_.ogni) * scenario_.ogni - tc_origine_;
    for (; b <= ora; b += scenario_.ogni) {
        const int s = programma_locked(b);
        // A cut to the source already on program changes nothing and is not announced.
        if (s == programma_locked(b - 1)) continue;
        Byte annuncio;
        blocco(annuncio, "PrgI", dati_prgi(s));
        blocco(annuncio, "Time", blocco_tempo(timecode(b)));
        a_tutti(annuncio);
    }
    // Moves on even when no cut was due, so each cut is considered once, however late this call
    // comes.
    annunciato_fino_ = ora;
}

// Drops silent clients, resends what has waited too long and pings the rest. `erase` returns the
// next entry, so the loops advance by hand.
void AtemSimulato::tempi() {
    const int64_t ora = adesso_us();
    for (auto i = clienti_.begin(); i != clienti_.end();) {
        Cliente& c = *i->second;
        if (ora - c.sentito_us > silenzio_us) {
            i = clienti_.erase(i);
            continue;
        }
        if (c.dump_inviato) {
            for (auto v = c.in_volo.begin(); v != c.in_volo.end();) {
                if (ora - v->second.inviato_us < rinvio_us) {
                    ++v;
                    continue;
                }
                if (v->second.tentativi >= tentativi_massimi) {
                    v = c.in_volo.erase(v);
                    continue;
                }
                v->second.pacchetto[0] |= uint8_t(retx << 3);
                v->second.inviato_us = ora;
                ++v->second.tentativi;
                manda(v->second.pacchetto, i->first);
                ++v;
            }
            if (ora - c.ultimo_ping_us >= ping_us) {
                c.ultimo_ping_us = ora;
                const int pid = c.nuovo_id();
                // The ping asks for an acknowledgement, which refreshes `sentito_us`; without it
                // an idle client would be dropped after four seconds. Like other packets, it is
                // resent if unanswered.
                Byte ping = testata(ackreq | ack, 12, c.sessione, 0, 0, 0, pid);
                c.in_volo[pid] = {ping, ora, 0};
                manda(ping, i->first);
            }
        }
        ++i;
    }
}

void AtemSimulato::ciclo() {
    uint8_t buf[2048];
    std::vector<piattaforma::Attesa> attesa(1);
    while (!fine_.load()) {
        attesa[0].maniglia = presa_.maniglia();
        // Waits without the mutex, so callers of `programma` and `sorgente_aux` aren't held up.
        // The limit on the wait lets cuts, timers and `fine_` be checked even when no packet
        // arrives.
        piattaforma::attendi(attesa, 10);
        std::lock_guard<std::mutex> l(mutex_);
        // At most 64 packets per round, so that steady traffic can't hold back the cuts and timers
        // below.
        for (int k = 0; k < 64; ++k) {
            piattaforma::PeerUdp da;
            const long r = piattaforma::ricevi_da(presa_, buf, sizeof buf, da);
            if (r < 0) break;
            pacchetto(buf, size_t(r), da);
        }
        annuncia_tagli_programmati();
        tempi();
    }
}
