// One outgoing Winsock connection: a non-blocking connect bounded by the
// caller's limit (a switched-off device must not hold the start of a
// recording for the system's 21 seconds), then blocking with time-outs.
#include "platform/connessione_tcp.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include "platform/rete.h"

namespace piattaforma {

namespace {
SOCKET s(intptr_t fd) { return static_cast<SOCKET>(fd); }
}  // namespace

ConnessioneTcp::~ConnessioneTcp() { chiudi(); }

void ConnessioneTcp::chiudi() {
    if (fd_ != -1) closesocket(s(fd_));
    fd_ = -1;
}

bool ConnessioneTcp::connetti(const std::string& indirizzo, int porta, int limite_ms, int ricezione_ms) {
    chiudi();
    if (!avvia_rete()) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<u_short>(porta));
    if (inet_pton(AF_INET, indirizzo.c_str(), &a.sin_addr) != 1) return false;
    const SOCKET x = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (x == INVALID_SOCKET) return false;
    fd_ = static_cast<intptr_t>(x);
    u_long uno = 1;
    ioctlsocket(x, FIONBIO, &uno);
    if (connect(x, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (WSAGetLastError() != WSAEWOULDBLOCK) {
            chiudi();
            return false;
        }
        // select, not WSAPoll: older Windows never report a refused
        // connection to WSAPoll. A failure shows in the exception set.
        fd_set scrivibili, errori;
        FD_ZERO(&scrivibili);
        FD_ZERO(&errori);
        FD_SET(x, &scrivibili);
        FD_SET(x, &errori);
        timeval t{limite_ms / 1000, (limite_ms % 1000) * 1000};
        int errore = 0;
        int lunghezza = sizeof errore;
        if (select(0, nullptr, &scrivibili, &errori, &t) != 1 || !FD_ISSET(x, &scrivibili) ||
            getsockopt(x, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&errore), &lunghezza) != 0 ||
            errore != 0) {
            chiudi();
            return false;
        }
    }
    u_long zero = 0;
    ioctlsocket(x, FIONBIO, &zero);
    const DWORD ms = DWORD(ricezione_ms);
    setsockopt(x, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
    setsockopt(x, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
    return true;
}

long ConnessioneTcp::ricevi(char* buf, size_t n) {
    if (fd_ == -1) return -1;
    const int r = recv(s(fd_), buf, int(n > 0x7fffffff ? 0x7fffffff : n), 0);
    return r == SOCKET_ERROR ? -1 : long(r);
}

bool ConnessioneTcp::invia(const std::string& dati) {
    if (fd_ == -1) return false;
    size_t fatto = 0;
    while (fatto < dati.size()) {
        const size_t resto = dati.size() - fatto;
        const int r = send(s(fd_), dati.data() + fatto, int(resto > 0x7fffffff ? 0x7fffffff : resto), 0);
        if (r <= 0) return false;
        fatto += size_t(r);
    }
    return true;
}

}  // namespace piattaforma
