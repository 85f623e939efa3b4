// The listening side of TCP for the program's page server, behind one seam.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace piattaforma {

// One socket, owned: closed when the holder goes away.
class Presa {
  public:
    Presa() = default;
    explicit Presa(intptr_t maniglia) : maniglia_(maniglia) {}
    ~Presa() { chiudi(); }
    Presa(Presa&& altra) noexcept : maniglia_(altra.maniglia_) { altra.maniglia_ = -1; }
    Presa& operator=(Presa&& altra) noexcept;
    Presa(const Presa&) = delete;
    Presa& operator=(const Presa&) = delete;

    bool valida() const { return maniglia_ != -1; }
    intptr_t maniglia() const { return maniglia_; }
    void chiudi();

  private:
    intptr_t maniglia_ = -1;
};

// Starts the socket library once per process; later calls give the first
// call's result.
bool avvia_rete();

// A TCP listener on every local IPv4 address at `porta`. A port that another
// listener holds is refused, also when old connections of a previous run of
// the program still linger on it. Invalid on failure.
Presa ascolta_tcp(int porta, int coda);

// Waits at most `attesa_ms` for a connection and accepts it; invalid when
// none came or accepting failed.
Presa accetta(const Presa& ascolto, int attesa_ms);

// Every receive on the connection gives up after `attesa_ms`.
bool imposta_attesa_ricezione(const Presa& p, int attesa_ms);

// One receive of at most n bytes: the count, 0 when the peer closed, negative
// on error or time-out.
long ricevi(const Presa& p, char* buf, size_t n);

// One send call (a peer that has gone away gives an error, never a signal):
// the count sent, negative on error.
long invia(const Presa& p, const char* buf, size_t n);

// The names this machine answers to: its host name, and the fully qualified
// one when the system knows a domain for it; lower case, without duplicates.
std::vector<std::string> nomi_macchina();

}  // namespace piattaforma
