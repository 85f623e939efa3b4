// One outgoing TCP connection to an IPv4 address, with time limits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace piattaforma {

class ConnessioneTcp {
  public:
    ConnessioneTcp() = default;
    ~ConnessioneTcp();
    ConnessioneTcp(const ConnessioneTcp&) = delete;
    ConnessioneTcp& operator=(const ConnessioneTcp&) = delete;

    // Connects to a dotted IPv4 address within `limite_ms`; every later
    // receive waits at most `ricezione_ms`. False when it cannot connect.
    bool connetti(const std::string& indirizzo, int porta, int limite_ms, int ricezione_ms);

    // Bytes received (> 0), 0 when the peer closed, < 0 on error or time-out.
    long ricevi(char* buf, size_t n);

    // True when every byte went out.
    bool invia(const std::string& dati);

    void chiudi();

  private:
    intptr_t fd_ = -1;  // a descriptor, or a Windows SOCKET
};

}  // namespace piattaforma
