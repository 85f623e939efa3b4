// Finding the switcher and the deck recorder without typing addresses: an
// ATEM answers a hello datagram on UDP 9910, a HyperDeck accepts TCP on 9993.
// The search covers every host of every IPv4 network of the machine whose
// prefix is /22 to /30 (link-local left out); the probes test one address.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/macchina.h"

struct RisultatoRicerca {
    std::vector<std::string> atem;       // in the order their answers arrived, no repeats
    std::vector<std::string> hyperdeck;  // ascending address order
};

// Dotted form, first octet first.
std::string testo_indirizzo(uint32_t ip);
// Parses a dotted IPv4 address; false when it is not one.
bool leggi_indirizzo(const std::string& testo, uint32_t& ip);
// Every host of every searchable network of the adapters, ascending, once each.
std::vector<uint32_t> indirizzi_da_provare(const std::vector<piattaforma::SchedaRete>& schede);
// True when the address lies in the subnet of one of the adapters' addresses.
bool stessa_rete(const std::vector<piattaforma::SchedaRete>& schede, const std::string& indirizzo);
// The hello to address:9910; true when any datagram comes back within 1.5 s.
bool atem_risponde(const std::string& indirizzo);
// A TCP connection to address:porta completes within 1.5 s.
bool porta_aperta(const std::string& indirizzo, int porta);
// The whole search over the given adapters (this machine's by default).
RisultatoRicerca cerca_in_rete(const std::vector<piattaforma::SchedaRete>& schede);
RisultatoRicerca cerca_in_rete();
// "network search: ATEM a HyperDeck b" or "network search: no ATEM or HyperDeck found".
std::string riga_ricerca(const RisultatoRicerca& r);
