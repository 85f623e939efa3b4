/*
 * Turns the adapters' networks into one ascending list of candidate addresses and probes it twice:
 * the ATEM greeting over UDP to all of them at once, then TCP connections for the HyperDeck in
 * batches. Addresses travel as 32-bit numbers with the first octet in the top byte, and become
 * text only in the results. The single-address probes share the parser, the greeting and the ports
 * with the full search, but wait longer for a TCP connection than a search batch does.
 */
#include "devices/ricerca_rete.h"

#include <algorithm>
#include <cstdio>

#include "platform/sistema.h"
#include "platform/sonda_rete.h"

namespace {

// The length is given because the literal holds zero bytes: without it the string would end at the
// first one, after four bytes.
const std::string saluto_atem("\x10\x14\x53\xAB\0\0\0\0\0\0\0\0\x01\0\0\0\0\0\0\0", 20);
constexpr int porta_atem = 9910;
constexpr int porta_hyperdeck = 9993;
constexpr int attesa_ms = 1500;
constexpr size_t lotto = 60;
constexpr int attesa_lotto_ms = 400;

uint32_t maschera(int prefisso) {
    // Shifting a 32-bit value by 32 is undefined, so a prefix of 0 is answered apart. A /24 gives
    // ~0u << 8, that is 0xFFFFFF00.
    return prefisso <= 0 ? 0 : prefisso >= 32 ? 0xFFFFFFFFu : ~0u << (32 - prefisso);
}

}  // namespace

std::string testo_indirizzo(uint32_t ip) {
    char b[20];
    std::snprintf(b, sizeof b, "%u.%u.%u.%u", ip >> 24, (ip >> 16) & 255, (ip >> 8) & 255, ip & 255);
    return b;
}

bool leggi_indirizzo(const std::string& t, uint32_t& ip) {
    unsigned a, b, c, d;
    char resto;
    if (std::sscanf(t.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &resto) != 4) return false;
    if (a > 255 || b > 255 || c > 255 || d > 255) return false;
    ip = (a << 24) | (b << 16) | (c << 8) | d;
    return true;
}

std::vector<uint32_t> indirizzi_da_provare(const std::vector<piattaforma::SchedaRete>& schede) {
    std::vector<uint32_t> elenco;
    for (const auto& s : schede)
        for (const auto& i : s.indirizzi) {
            // The prefix limits bound the work: a /22 adds 1022 hosts, a /30 adds 2. 0xA9FE is
            // 169.254, the link-local range.
            if (i.prefisso < 22 || i.prefisso > 30 || (i.ip >> 16) == 0xA9FE) continue;
            const uint32_t rete = i.ip & maschera(i.prefisso);
            const uint32_t broadcast = rete | ~maschera(i.prefisso);
            for (uint32_t h = rete + 1; h < broadcast; ++h) elenco.push_back(h);
        }
    // Two adapters on the same network yield the same hosts, and unique drops only adjacent
    // repeats, so the sort must come first.
    std::sort(elenco.begin(), elenco.end());
    elenco.erase(std::unique(elenco.begin(), elenco.end()), elenco.end());
    return elenco;
}

bool stessa_rete(const std::vector<piattaforma::SchedaRete>& schede, const std::string& indirizzo) {
    uint32_t ip = 0;
    if (indirizzo.empty() || !leggi_indirizzo(indirizzo, ip)) return false;
    for (const auto& s : schede)
        for (const auto& i : s.indirizzi)
            if ((ip & maschera(i.prefisso)) == (i.ip & maschera(i.prefisso))) return true;
    return false;
}

bool atem_risponde(const std::string& indirizzo) {
    uint32_t ip = 0;
    if (indirizzo.empty() || !leggi_indirizzo(indirizzo, ip)) return false;
    return !piattaforma::sonda_udp({ip}, porta_atem, saluto_atem, attesa_ms).empty();
}

bool porta_aperta(const std::string& indirizzo, int porta) {
    uint32_t ip = 0;
    if (indirizzo.empty() || !leggi_indirizzo(indirizzo, ip)) return false;
    return !piattaforma::sonda_tcp({ip}, porta, attesa_ms).empty();
}

RisultatoRicerca cerca_in_rete(const std::vector<piattaforma::SchedaRete>& schede) {
    RisultatoRicerca r;
    const std::vector<uint32_t> candidati = indirizzi_da_provare(schede);
    if (candidati.empty()) return r;
    for (uint32_t ip : piattaforma::sonda_udp(candidati, porta_atem, saluto_atem, attesa_ms))
        r.atem.push_back(testo_indirizzo(ip));
    // With 254 candidates this makes five batches, the last of 14.
    for (size_t da = 0; da < candidati.size(); da += lotto) {
        const std::vector<uint32_t> parte(candidati.begin() + long(da),
                                          candidati.begin() + long(std::min(candidati.size(), da + lotto)));
        for (uint32_t ip : piattaforma::sonda_tcp(parte, porta_hyperdeck, attesa_lotto_ms))
            r.hyperdeck.push_back(testo_indirizzo(ip));
    }
    return r;
}

// PELAGORA_SENZA_RICERCA_RETE=1 keeps a process off the machine's networks
// (the test suite sets it for every test: no test may probe a real network;
// the search's own tests run in namespaces they make, with it unset).
RisultatoRicerca cerca_in_rete() {
    // An empty adapter list gives no candidates, so the search returns before it sends anything.
    if (!piattaforma::variabile_ambiente("PELAGORA_SENZA_RICERCA_RETE").empty()) return cerca_in_rete({});
    return cerca_in_rete(piattaforma::elenco_schede_rete());
}

std::string riga_ricerca(const RisultatoRicerca& r) {
    std::string t = "network search:";
    for (const std::string& a : r.atem) t += " ATEM " + a;
    for (const std::string& h : r.hyperdeck) t += " HyperDeck " + h;
    if (r.atem.empty() && r.hyperdeck.empty()) t += " no ATEM or HyperDeck found";
    return t;
}
