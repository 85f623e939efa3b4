// BSD sockets. Linux has no socket library to start (Windows starts Winsock
// 2.2 once); SO_REUSEADDR plays the part of Windows' exclusive address use:
// Linux still refuses a second listener on a port, and old connections in
// TIME_WAIT no longer block a restart.
#include "platform/rete.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fstream>
#include <sstream>

namespace piattaforma {

namespace {

int fd(const Presa& p) { return static_cast<int>(p.maniglia()); }

std::string minuscolo(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

}  // namespace

Presa& Presa::operator=(Presa&& altra) noexcept {
    if (this != &altra) {
        chiudi();
        maniglia_ = altra.maniglia_;
        altra.maniglia_ = -1;
    }
    return *this;
}

void Presa::chiudi() {
    if (maniglia_ != -1) ::close(static_cast<int>(maniglia_));
    maniglia_ = -1;
}

bool avvia_rete() { return true; }

Presa ascolta_tcp(int porta, int coda) {
    if (porta < 1 || porta > 65535) return {};
    Presa p(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!p.valida()) return {};
    const int uno = 1;
    ::setsockopt(fd(p), SOL_SOCKET, SO_REUSEADDR, &uno, sizeof uno);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(static_cast<uint16_t>(porta));
    if (::bind(fd(p), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return {};
    if (::listen(fd(p), coda) != 0) return {};
    return p;
}

Presa accetta(const Presa& ascolto) {
    for (;;) {
        const int c = ::accept4(fd(ascolto), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (c >= 0) return Presa(c);
        // A connection that the peer reset while it waited is gone: take the next.
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return {};
    }
}

bool attendi(std::vector<Attesa>& prese, int attesa_ms) {
    std::vector<pollfd> f(prese.size());
    for (size_t i = 0; i < prese.size(); ++i) {
        f[i].fd = static_cast<int>(prese[i].maniglia);
        f[i].events = prese[i].scrivere ? POLLOUT : POLLIN;
        prese[i].pronta = false;
    }
    const int n = ::poll(f.data(), f.size(), attesa_ms < 0 ? 0 : attesa_ms);
    if (n < 0) return errno == EINTR;
    for (size_t i = 0; i < prese.size(); ++i) prese[i].pronta = f[i].revents != 0;
    return true;
}

long ricevi(const Presa& p, char* buf, size_t n) {
    for (;;) {
        const ssize_t r = ::recv(fd(p), buf, n, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return non_ora;
        return static_cast<long>(r);
    }
}

long invia(const Presa& p, const char* buf, size_t n) {
    for (;;) {
        const ssize_t r = ::send(fd(p), buf, n, MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return non_ora;
        return static_cast<long>(r);
    }
}

void chiudi_invio(const Presa& p) { ::shutdown(fd(p), SHUT_WR); }

// The host name, plus the names /etc/hosts gives on the same line as it
// (Debian writes "127.0.1.1 name.domain name" there): no DNS query, so this
// never waits on the network. Windows asks GetComputerNameEx for the DNS
// host name and the fully qualified one.
std::vector<std::string> nomi_macchina() {
    std::vector<std::string> nomi;
    char buf[256] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0 || buf[0] == '\0') return nomi;
    const std::string nome = minuscolo(buf);
    const std::string corto = nome.substr(0, nome.find('.'));
    nomi.push_back(nome);
    if (corto != nome) nomi.push_back(corto);

    std::ifstream hosts("/etc/hosts");
    std::string riga;
    while (std::getline(hosts, riga)) {
        riga = riga.substr(0, riga.find('#'));
        std::istringstream parole(riga);
        std::string indirizzo, parola;
        std::vector<std::string> alias;
        parole >> indirizzo;
        while (parole >> parola) alias.push_back(minuscolo(parola));
        const bool nostra = std::any_of(alias.begin(), alias.end(),
                                        [&](const std::string& a) { return a == nome || a == corto; });
        if (!nostra) continue;
        for (const std::string& a : alias)
            if (a.size() > corto.size() + 1 && a.rfind(corto + ".", 0) == 0) nomi.push_back(a);
    }
    std::sort(nomi.begin(), nomi.end());
    nomi.erase(std::unique(nomi.begin(), nomi.end()), nomi.end());
    return nomi;
}

}  // namespace piattaforma
