/*
 * Finds which of a list of IPv4 addresses answer on a port, probing them all at once so the wait
 * is shared rather than paid per address. The UDP probe sends the same datagram to each from one
 * socket and gathers the senders of replies; the TCP probe starts one non-blocking connect per
 * address and polls them together. Addresses are in host byte order on both sides, and one
 * deadline, set after the sends or connects, bounds the waiting.
 */
#include "platform/sonda_rete.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace piattaforma {

namespace {

// Owns one descriptor. Moving empties the source, so growing a vector of these does not close
// sockets still in use.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
    Fd(const Fd&) = delete;
};

sockaddr_in indirizzo(uint32_t ip, int porta) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(porta));
    a.sin_addr.s_addr = htonl(ip);
    return a;
}

// Never negative, because poll takes a negative timeout as wait forever.
int ms_da(std::chrono::steady_clock::time_point fine) {
    const auto resto =
        std::chrono::duration_cast<std::chrono::milliseconds>(fine - std::chrono::steady_clock::now());
    return resto.count() > 0 ? int(resto.count()) : 0;
}

}  // namespace

std::vector<uint32_t> sonda_udp(const std::vector<uint32_t>& indirizzi, int porta, const std::string& dati,
                                int attesa_ms) {
    std::vector<uint32_t> risposte;
    Fd s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (s.fd < 0) return risposte;
    for (uint32_t ip : indirizzi) {
        const sockaddr_in a = indirizzo(ip, porta);
        ::sendto(s.fd, dati.data(), dati.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&a),
                 sizeof a);
    }
    const auto fine = std::chrono::steady_clock::now() + std::chrono::milliseconds(attesa_ms);
    for (;;) {
        pollfd p{s.fd, POLLIN, 0};
        // Waits in slices of at most 100 ms: with 250 ms left and no replies, about 100, 100 and
        // 50.
        const int n = ::poll(&p, 1, std::min(100, ms_da(fine)));
        if (n > 0) {
            char buf[64];
            sockaddr_in da{};
            socklen_t l = sizeof da;
            // Only the sender counts, so a reply longer than buf may be cut. It must come from the
            // probed port, and repeated replies add an address once.
            if (::recvfrom(s.fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&da), &l) >= 0 &&
                ntohs(da.sin_port) == porta) {
                const uint32_t ip = ntohl(da.sin_addr.s_addr);
                if (std::find(risposte.begin(), risposte.end(), ip) == risposte.end()) risposte.push_back(ip);
            }
        } else if (n < 0 && errno != EINTR) {
            break;
        }
        if (ms_da(fine) == 0) break;
    }
    return risposte;
}

std::vector<uint32_t> sonda_tcp(const std::vector<uint32_t>& indirizzi, int porta, int attesa_ms) {
    std::vector<Fd> prese;
    std::vector<pollfd> attese;
    std::vector<uint32_t> di;
    std::vector<bool> aperta(indirizzi.size(), false);
    for (size_t i = 0; i < indirizzi.size(); ++i) {
        Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (s.fd < 0) continue;
        const sockaddr_in a = indirizzo(indirizzi[i], porta);
        const int r = ::connect(s.fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
        if (r == 0) {
            aperta[i] = true;
            continue;
        }
        if (errno != EINPROGRESS) continue;
        // attese, di and prese grow together: entry k is the socket for address di[k], and prese
        // keeps it open while it is polled.
        attese.push_back({s.fd, POLLOUT, 0});
        di.push_back(uint32_t(i));
        prese.push_back(std::move(s));
    }
    const auto fine = std::chrono::steady_clock::now() + std::chrono::milliseconds(attesa_ms);
    size_t aperte_o_chiuse = 0;
    while (aperte_o_chiuse < attese.size()) {
        const int n = ::poll(attese.data(), attese.size(), ms_da(fine));
        if (n < 0 && errno == EINTR) continue;
        // Timeout or failure: connections still undecided count as not open.
        if (n <= 0) break;
        for (size_t k = 0; k < attese.size(); ++k) {
            if (attese[k].fd < 0 || attese[k].revents == 0) continue;
            int errore = 0;
            socklen_t l = sizeof errore;
            // A refused connection also wakes poll, so SO_ERROR tells success (0) from failure.
            if (::getsockopt(attese[k].fd, SOL_SOCKET, SO_ERROR, &errore, &l) == 0 && errore == 0 &&
                (attese[k].revents & POLLOUT))
                aperta[di[k]] = true;
            // Descriptor 7 becomes -8 and 0 becomes -1; plain negation would leave 0 still polled.
            attese[k].fd = -attese[k].fd - 1;  // decided: poll ignores negative descriptors
            ++aperte_o_chiuse;
        }
    }
    std::vector<uint32_t> esito;
    // Walking the input again returns results in its order, not in the order the connections
    // completed.
    for (size_t i = 0; i < indirizzi.size(); ++i)
        if (aperta[i]) esito.push_back(indirizzi[i]);
    return esito;
}

}  // namespace piattaforma
