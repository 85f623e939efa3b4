// Datagrams on one IPv4 address, for the simulated switcher the simulated
// card serves: a socket bound to an address and port, and receive and send
// that say who the peer is. Non-blocking; wait on it with `attendi` of
// rete.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/rete.h"

namespace piattaforma {

// An IPv4 address and port, both in host byte order.
struct PeerUdp {
    uint32_t ip = 0;
    uint16_t porta = 0;
    bool operator==(const PeerUdp&) const = default;
    bool operator<(const PeerUdp& altro) const {
        return ip != altro.ip ? ip < altro.ip : porta < altro.porta;
    }
};

// A non-blocking UDP socket bound to the dotted IPv4 address and port; the
// port actually bound (useful with port 0) in `porta_data`. Invalid on
// failure, with the reason in `errore`.
Presa apri_udp(const std::string& indirizzo, int porta, int& porta_data, std::string& errore);

// One datagram into buf (at most n bytes) and its sender: the byte count,
// `non_ora` when none waits, another negative value on error.
long ricevi_da(const Presa& p, uint8_t* buf, size_t n, PeerUdp& da);

// One datagram to the peer; true when it went out whole.
bool invia_a(const Presa& p, const uint8_t* buf, size_t n, const PeerUdp& a);

}  // namespace piattaforma
