// Datagrams on Winsock for the simulated switcher. A port-unreachable answer
// to an earlier send must not make the next receive fail (SIO_UDP_CONNRESET
// off), or a client that went away would stall the switcher.
#include "platform/udp.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <algorithm>
#include <string>


namespace piattaforma {

namespace {

SOCKET s(const Presa& p) { return static_cast<SOCKET>(p.maniglia()); }

std::string errore_winsock(int codice) { return "Winsock error " + std::to_string(codice); }

}  // namespace

Presa apri_udp(const std::string& indirizzo, int porta, int& porta_data, std::string& errore) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    if (porta < 0 || porta > 65535 || ::inet_pton(AF_INET, indirizzo.c_str(), &a.sin_addr) != 1) {
        errore = "not an IPv4 address and port: " + indirizzo + ":" + std::to_string(porta);
        return {};
    }
    if (!avvia_rete()) {
        errore = "the socket library cannot be started";
        return {};
    }
    a.sin_port = htons(static_cast<u_short>(porta));
    const SOCKET x = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (x == INVALID_SOCKET) {
        errore = "no UDP socket: " + errore_winsock(WSAGetLastError());
        return {};
    }
    Presa p(static_cast<intptr_t>(x));
    u_long uno = 1;
    ioctlsocket(x, FIONBIO, &uno);
    BOOL no = FALSE;
    DWORD ritorno = 0;
    WSAIoctl(x, _WSAIOW(IOC_VENDOR, 12) /* SIO_UDP_CONNRESET */, &no, sizeof no, nullptr, 0, &ritorno, nullptr,
             nullptr);
    if (::bind(x, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        errore = "cannot listen on " + indirizzo + ":" + std::to_string(porta) + ": " +
                 errore_winsock(WSAGetLastError());
        return {};
    }
    int l = sizeof a;
    ::getsockname(x, reinterpret_cast<sockaddr*>(&a), &l);
    porta_data = ntohs(a.sin_port);
    return p;
}

long ricevi_da(const Presa& p, uint8_t* buf, size_t n, PeerUdp& da) {
    sockaddr_in a{};
    int l = sizeof a;
    const int r = ::recvfrom(s(p), reinterpret_cast<char*>(buf), int(std::min<size_t>(n, 0x7fffffff)), 0,
                             reinterpret_cast<sockaddr*>(&a), &l);
    if (r == SOCKET_ERROR) {
        const int e = WSAGetLastError();
        // A datagram longer than the buffer arrives cut, as on Linux.
        if (e == WSAEMSGSIZE) {
            da.ip = ntohl(a.sin_addr.s_addr);
            da.porta = ntohs(a.sin_port);
            return static_cast<long>(n);
        }
        return e == WSAEWOULDBLOCK ? non_ora : -1;
    }
    da.ip = ntohl(a.sin_addr.s_addr);
    da.porta = ntohs(a.sin_port);
    return r;
}

bool invia_a(const Presa& p, const uint8_t* buf, size_t n, const PeerUdp& a) {
    sockaddr_in d{};
    d.sin_family = AF_INET;
    d.sin_addr.s_addr = htonl(a.ip);
    d.sin_port = htons(a.porta);
    const int r = ::sendto(s(p), reinterpret_cast<const char*>(buf), int(std::min<size_t>(n, 0x7fffffff)), 0,
                           reinterpret_cast<sockaddr*>(&d), sizeof d);
    return r != SOCKET_ERROR && static_cast<size_t>(r) == n;
}

}  // namespace piattaforma
