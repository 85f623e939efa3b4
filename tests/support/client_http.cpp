/*
 * Plain IPv4 sockets drive a server on loopback in three ways: one request with its whole answer,
 * a head dribbled out byte by byte, or connections that stay silent. For the first, get builds the
 * request text, scambia sends it and reads until the server closes, and corpo_di cuts the body out
 * of the result. The slow client works on its own thread and shares only atomics with the test.
 */
#include "client_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

namespace {

struct Socket {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ~Socket() {
        if (fd >= 0) ::close(fd);
    }
};

sockaddr_in locale(int porta) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(porta));
    return a;
}

}  // namespace

int porta_libera() {
    Socket s;
    // Port 0 lets bind choose a free port, which getsockname then writes back into a. The socket
    // closes on return, so the number is not reserved; 0 reports failure.
    sockaddr_in a = locale(0);
    socklen_t l = sizeof a;
    if (::bind(s.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(s.fd, reinterpret_cast<sockaddr*>(&a), &l) != 0)
        return 0;
    return ntohs(a.sin_port);
}

std::string scambia(int porta, const std::string& dati, bool chiudi_invio, int attesa_s) {
    Socket s;
    const sockaddr_in a = locale(porta);
    if (::connect(s.fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) return {};
    timeval t{attesa_s, 0};
    ::setsockopt(s.fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    size_t inviati = 0;
    while (inviati < dati.size()) {
        // send may take only part of the data, so the next round resumes at inviati. MSG_NOSIGNAL
        // makes a write to a closed peer return an error instead of raising SIGPIPE, which would
        // end the test program.
        const ssize_t n = ::send(s.fd, dati.data() + inviati, dati.size() - inviati, MSG_NOSIGNAL);
        if (n <= 0) break;
        inviati += static_cast<size_t>(n);
    }
    // Only the sending half closes: the server sees the end of the input and can still answer.
    if (chiudi_invio) ::shutdown(s.fd, SHUT_WR);
    std::string r;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::recv(s.fd, buf, sizeof buf, 0);
        // 0 is the server's close, a negative value an error or the expired timeout; what arrived
        // before is returned in either case.
        if (n <= 0) break;
        r.append(buf, static_cast<size_t>(n));
    }
    return r;
}

std::string get(int porta, const std::string& bersaglio, const std::string& intestazioni, int attesa_s) {
    return scambia(porta,
                   "GET " + bersaglio + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(porta) + "\r\n" +
                       intestazioni + "\r\n",
                   false, attesa_s);
}

std::string corpo_di(const std::string& risposta) {
    const size_t p = risposta.find("\r\n\r\n");
    return p == std::string::npos ? std::string() : risposta.substr(p + 4);
}

ClienteLento::ClienteLento(int porta, std::string testa, std::chrono::milliseconds passo)
    : filo_([this, porta, testa = std::move(testa), passo] { corri(porta, testa, passo); }) {}

ClienteLento::~ClienteLento() {
    fermare_ = true;
    filo_.join();
}

void ClienteLento::corri(int porta, std::string testa, std::chrono::milliseconds passo) {
    // Sleeps in short steps so that the destructor never waits long.
    const auto dormi = [&](std::chrono::milliseconds t) {
        const auto fine = std::chrono::steady_clock::now() + t;
        while (!fermare_ && std::chrono::steady_clock::now() < fine)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    };
    while (!fermare_ && !completato_) {
        Socket s;
        const sockaddr_in a = locale(porta);
        if (::connect(s.fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
            dormi(passo);
            continue;
        }
        ++connessioni_;
        size_t inviati = 0;
        while (!fermare_ && inviati < testa.size()) {
            // Closed or answered by the server: this head is over.
            char c;
            // With nothing to read this returns -1 and the head goes on; 0 means closed and 1
            // means answered, with the byte left in place by the peek.
            if (::recv(s.fd, &c, 1, MSG_DONTWAIT | MSG_PEEK) >= 0) break;
            if (::send(s.fd, testa.data() + inviati, 1, MSG_NOSIGNAL) != 1) break;
            ++inviati;
            if (inviati < testa.size()) dormi(passo);
        }
        if (inviati == testa.size()) completato_ = true;
    }
}

ConnessioniMute::ConnessioniMute(int porta, int n) {
    const sockaddr_in a = locale(porta);
    for (int i = 0; i < n; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        // When descriptors run out, prese simply holds fewer than n.
        if (fd < 0) break;
        // Non-blocking: a server that leaves its backlog full must not hold
        // the test here; the kernel finishes the connection on its own.
        ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
        prese.push_back(fd);
    }
}

ConnessioniMute::~ConnessioniMute() {
    for (int fd : prese) ::close(fd);
}
