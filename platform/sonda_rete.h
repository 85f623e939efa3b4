// The two probes of the network search, each over many addresses at once:
// a datagram that some devices answer, and a TCP connection that some
// devices accept. Addresses are IPv4 in host byte order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace piattaforma {

// Sends `dati` to `porta` of every address from one UDP socket, then keeps
// reading until `attesa_ms` have passed since the last send. The addresses
// that answered from that port, in the order they answered, once each.
std::vector<uint32_t> sonda_udp(const std::vector<uint32_t>& indirizzi, int porta, const std::string& dati,
                                int attesa_ms);
// Starts a TCP connection to `porta` of every address at once and waits at
// most `attesa_ms` for them; the addresses that connected, in the given order.
std::vector<uint32_t> sonda_tcp(const std::vector<uint32_t>& indirizzi, int porta, int attesa_ms);

}  // namespace piattaforma
