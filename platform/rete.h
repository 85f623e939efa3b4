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

// A TCP listener on every local IPv4 address at `porta`, non-blocking so
// that accepting never waits. A port that another listener holds is refused,
// also when old connections of a previous run of the program still linger on
// it. Invalid on failure.
Presa ascolta_tcp(int porta, int coda);

// A connection waiting on the listener, accepted and made non-blocking;
// invalid when none waits or accepting failed. Never waits.
Presa accetta(const Presa& ascolto);

// One socket of a wait on many: readable (or writable, when `scrivere`),
// closed by the peer or failed sets `pronta`.
struct Attesa {
    intptr_t maniglia = -1;
    bool scrivere = false;
    bool pronta = false;
};

// Waits at most `attesa_ms` until one of the sockets is ready and marks
// every ready one; false when the wait itself failed.
bool attendi(std::vector<Attesa>& prese, int attesa_ms);

// What `ricevi` and `invia` give on a non-blocking socket that has nothing
// to read yet, or no room to send now.
constexpr long non_ora = -2;

// One receive of at most n bytes: the count, 0 when the peer closed,
// `non_ora`, or another negative value on error.
long ricevi(const Presa& p, char* buf, size_t n);

// One send call (a peer that has gone away gives an error, never a signal):
// the count sent, `non_ora`, or another negative value on error.
long invia(const Presa& p, const char* buf, size_t n);

// Ends our direction of the connection: the peer reads the end of the answer
// while it may still send.
void chiudi_invio(const Presa& p);

// The names this machine answers to: its host name, and the fully qualified
// one when the system knows a domain for it; lower case, without duplicates.
std::vector<std::string> nomi_macchina();

}  // namespace piattaforma
