/*
 * Holds one IPv4 stream socket and bounds how long its calls may wait. The socket is opened
 * non-blocking so that connecting can be timed, then switched to blocking with send and receive
 * timeouts for the exchange that follows. A failure while connecting closes it again, and sending
 * or receiving without an open socket fails at once.
 */
#include "platform/connessione_tcp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace piattaforma {

ConnessioneTcp::~ConnessioneTcp() { chiudi(); }

void ConnessioneTcp::chiudi() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

bool ConnessioneTcp::connetti(const std::string& indirizzo, int porta, int limite_ms, int ricezione_ms) {
    chiudi();
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(porta));
    if (inet_pton(AF_INET, indirizzo.c_str(), &a.sin_addr) != 1) return false;
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0) return false;
    // A non-blocking connect bounded by `limite_ms`: a device that is switched
    // off must not hold the start of a recording for the system's minute.
    if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (errno != EINPROGRESS) {
            chiudi();
            return false;
        }
        pollfd p{static_cast<int>(fd_), POLLOUT, 0};
        int errore = 0;
        socklen_t lunghezza = sizeof errore;
        // Writable only means that the attempt has ended; SO_ERROR tells whether it succeeded or
        // was refused.
        if (poll(&p, 1, limite_ms) != 1 || getsockopt(fd_, SOL_SOCKET, SO_ERROR, &errore, &lunghezza) != 0 ||
            errore != 0) {
            chiudi();
            return false;
        }
    }
    const int bandiere = fcntl(fd_, F_GETFL);
    fcntl(fd_, F_SETFL, bandiere & ~O_NONBLOCK);
    timeval t{};
    // The limit is split into seconds and microseconds: 1500 ms gives 1 s and 500000 µs.
    t.tv_sec = ricezione_ms / 1000;
    t.tv_usec = (ricezione_ms % 1000) * 1000;
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
    return true;
}

// Returns the bytes read, possibly fewer than `n`, 0 when the peer has closed, and -1 on an error
// or a timeout.
long ConnessioneTcp::ricevi(char* buf, size_t n) {
    if (fd_ < 0) return -1;
    ssize_t r = -1;
    do {
        r = recv(fd_, buf, n, 0);
    } while (r < 0 && errno == EINTR);
    return static_cast<long>(r);
}

bool ConnessioneTcp::invia(const std::string& dati) {
    if (fd_ < 0) return false;
    size_t fatto = 0;
    while (fatto < dati.size()) {
        // MSG_NOSIGNAL turns a connection closed by the peer into an error here, where SIGPIPE
        // could end the process.
        const ssize_t r = send(fd_, dati.data() + fatto, dati.size() - fatto, MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        fatto += static_cast<size_t>(r);
    }
    return true;
}

}  // namespace piattaforma
