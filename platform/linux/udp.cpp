/*
 * Opens a bound, non-blocking IPv4 UDP socket and moves single datagrams through it. Peers are
 * given in host byte order and converted at the system calls, so the PeerUdp filled by ricevi_da
 * can go straight to invia_a as the reply address.
 */
#include "platform/udp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace piattaforma {

Presa apri_udp(const std::string& indirizzo, int porta, int& porta_data, std::string& errore) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    if (porta < 0 || porta > 65535 || ::inet_pton(AF_INET, indirizzo.c_str(), &a.sin_addr) != 1) {
        errore = "not an IPv4 address and port: " + indirizzo + ":" + std::to_string(porta);
        return {};
    }
    a.sin_port = htons(static_cast<uint16_t>(porta));
    Presa p(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!p.valida()) {
        errore = std::string("no UDP socket: ") + std::strerror(errno);
        return {};
    }
    const int fd = static_cast<int>(p.maniglia());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        errore = "cannot listen on " + indirizzo + ":" + std::to_string(porta) + ": " + std::strerror(errno);
        return {};
    }
    // With porta 0 the kernel picks a free port at bind; asking for the socket's name is how the
    // caller learns which.
    socklen_t l = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
    porta_data = ntohs(a.sin_port);
    return p;
}

// Returns the datagram's size, non_ora when none is waiting, or a negative value on error. Zero is
// an empty datagram, not a closed peer, and da changes only when something was received.
long ricevi_da(const Presa& p, uint8_t* buf, size_t n, PeerUdp& da) {
    for (;;) {
        sockaddr_in a{};
        socklen_t l = sizeof a;
        const ssize_t r =
            ::recvfrom(static_cast<int>(p.maniglia()), buf, n, 0, reinterpret_cast<sockaddr*>(&a), &l);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return non_ora;
        if (r >= 0) {
            da.ip = ntohl(a.sin_addr.s_addr);
            da.porta = ntohs(a.sin_port);
        }
        return static_cast<long>(r);
    }
}

bool invia_a(const Presa& p, const uint8_t* buf, size_t n, const PeerUdp& a) {
    sockaddr_in d{};
    d.sin_family = AF_INET;
    d.sin_addr.s_addr = htonl(a.ip);
    d.sin_port = htons(a.porta);
    for (;;) {
        const ssize_t r = ::sendto(static_cast<int>(p.maniglia()), buf, n, MSG_NOSIGNAL,
                                   reinterpret_cast<sockaddr*>(&d), sizeof d);
        if (r < 0 && errno == EINTR) continue;
        // A full send buffer also gives false: only EINTR is retried, so the caller decides
        // whether to send again.
        return r == static_cast<ssize_t>(n);
    }
}

}  // namespace piattaforma
