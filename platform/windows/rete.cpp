// Winsock 2.2, started once. A listener takes its port with
// SO_EXCLUSIVEADDRUSE: no other program can take it over or share it, while
// old connections of an earlier run in TIME_WAIT do not block a restart.
#include "platform/rete.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <algorithm>
#include <mutex>

#include "platform/windows/testo.h"

namespace piattaforma {

namespace {

SOCKET s(const Presa& p) { return static_cast<SOCKET>(p.maniglia()); }

bool non_bloccante(SOCKET x) {
    u_long uno = 1;
    return ioctlsocket(x, FIONBIO, &uno) == 0;
}

std::string minuscolo(std::string t) {
    for (char& c : t)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return t;
}

intptr_t maniglia_di(SOCKET x) { return x == INVALID_SOCKET ? -1 : static_cast<intptr_t>(x); }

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
    if (maniglia_ != -1) ::closesocket(static_cast<SOCKET>(maniglia_));
    maniglia_ = -1;
}

bool avvia_rete() {
    static std::once_flag una;
    static bool esito = false;
    std::call_once(una, [] {
        WSADATA d{};
        esito = WSAStartup(MAKEWORD(2, 2), &d) == 0;
    });
    return esito;
}

Presa ascolta_tcp(int porta, int coda) {
    if (porta < 1 || porta > 65535 || !avvia_rete()) return {};
    // Not inherited: a child process must not keep our port open.
    Presa p(maniglia_di(WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT)));
    if (!p.valida()) return {};
    const BOOL uno = TRUE;
    ::setsockopt(s(p), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&uno), sizeof uno);
    if (!non_bloccante(s(p))) return {};
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(static_cast<u_short>(porta));
    if (::bind(s(p), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return {};
    if (::listen(s(p), coda) != 0) return {};
    return p;
}

Presa accetta(const Presa& ascolto) {
    for (;;) {
        const SOCKET c = ::accept(s(ascolto), nullptr, nullptr);
        if (c != INVALID_SOCKET) {
            Presa p(maniglia_di(c));
            SetHandleInformation(reinterpret_cast<HANDLE>(c), HANDLE_FLAG_INHERIT, 0);
            if (!non_bloccante(c)) return {};
            return p;
        }
        // A connection that the peer reset while it waited is gone: take the next.
        if (WSAGetLastError() == WSAECONNRESET) continue;
        return {};
    }
}

// WSAPoll is Winsock's poll: the same readiness, on sockets only.
bool attendi(std::vector<Attesa>& prese, int attesa_ms) {
    std::vector<WSAPOLLFD> f(prese.size());
    for (size_t i = 0; i < prese.size(); ++i) {
        f[i].fd = static_cast<SOCKET>(prese[i].maniglia);
        f[i].events = prese[i].scrivere ? POLLWRNORM : POLLRDNORM;
        f[i].revents = 0;
        prese[i].pronta = false;
    }
    if (f.empty()) {
        Sleep(DWORD(attesa_ms < 0 ? 0 : attesa_ms));
        return true;
    }
    const int n = ::WSAPoll(f.data(), ULONG(f.size()), attesa_ms < 0 ? 0 : attesa_ms);
    if (n == SOCKET_ERROR) return false;
    for (size_t i = 0; i < prese.size(); ++i) prese[i].pronta = f[i].revents != 0;
    return true;
}

long ricevi(const Presa& p, char* buf, size_t n) {
    const int r = ::recv(s(p), buf, int(std::min<size_t>(n, 0x7fffffff)), 0);
    if (r == SOCKET_ERROR) return WSAGetLastError() == WSAEWOULDBLOCK ? non_ora : -1;
    return r;
}

long invia(const Presa& p, const char* buf, size_t n) {
    const int r = ::send(s(p), buf, int(std::min<size_t>(n, 0x7fffffff)), 0);
    if (r == SOCKET_ERROR) return WSAGetLastError() == WSAEWOULDBLOCK ? non_ora : -1;
    return r;
}

void chiudi_invio(const Presa& p) { ::shutdown(s(p), SD_SEND); }

// The DNS host name and the fully qualified one, as Windows knows them:
// no query goes to the network.
std::vector<std::string> nomi_macchina() {
    std::vector<std::string> nomi;
    for (COMPUTER_NAME_FORMAT f : {ComputerNameDnsHostname, ComputerNameDnsFullyQualified}) {
        wchar_t buf[512] = {};
        DWORD n = 512;
        if (GetComputerNameExW(f, buf, &n) && n > 0) nomi.push_back(minuscolo(win::stretto(buf, int(n))));
    }
    std::sort(nomi.begin(), nomi.end());
    nomi.erase(std::unique(nomi.begin(), nomi.end()), nomi.end());
    return nomi;
}

}  // namespace piattaforma
