// The network search's probes on Winsock: one UDP socket for the datagram
// probe, and non-blocking connects watched with select (its exception set
// reports the refused ones, which WSAPoll misses on older Windows). select
// takes at most FD_SETSIZE sockets, so the connects go in rounds of that many.
#define FD_SETSIZE 512
#include "platform/sonda_rete.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <algorithm>
#include <chrono>

#include "platform/rete.h"

namespace piattaforma {

namespace {

struct Sock {
    SOCKET s = INVALID_SOCKET;
    explicit Sock(SOCKET x) : s(x) {}
    ~Sock() {
        if (s != INVALID_SOCKET) closesocket(s);
    }
    Sock(Sock&& o) noexcept : s(o.s) { o.s = INVALID_SOCKET; }
    Sock(const Sock&) = delete;
};

sockaddr_in indirizzo(uint32_t ip, int porta) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(u_short(porta));
    a.sin_addr.s_addr = htonl(ip);
    return a;
}

int ms_da(std::chrono::steady_clock::time_point fine) {
    const auto resto =
        std::chrono::duration_cast<std::chrono::milliseconds>(fine - std::chrono::steady_clock::now());
    return resto.count() > 0 ? int(resto.count()) : 0;
}

SOCKET nuova(int tipo, int protocollo) {
    return WSASocketW(AF_INET, tipo, protocollo, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
}

}  // namespace

std::vector<uint32_t> sonda_udp(const std::vector<uint32_t>& indirizzi, int porta, const std::string& dati,
                                int attesa_ms) {
    std::vector<uint32_t> risposte;
    if (!avvia_rete()) return risposte;
    Sock s(nuova(SOCK_DGRAM, IPPROTO_UDP));
    if (s.s == INVALID_SOCKET) return risposte;
    // A port-unreachable answer must not make the next receive fail.
    BOOL no = FALSE;
    DWORD ritorno = 0;
    WSAIoctl(s.s, _WSAIOW(IOC_VENDOR, 12) /* SIO_UDP_CONNRESET */, &no, sizeof no, nullptr, 0, &ritorno, nullptr,
             nullptr);
    for (uint32_t ip : indirizzi) {
        const sockaddr_in a = indirizzo(ip, porta);
        sendto(s.s, dati.data(), int(dati.size()), 0, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    }
    const auto fine = std::chrono::steady_clock::now() + std::chrono::milliseconds(attesa_ms);
    for (;;) {
        fd_set leggibili;
        FD_ZERO(&leggibili);
        FD_SET(s.s, &leggibili);
        const int ms = std::min(100, ms_da(fine));
        timeval t{ms / 1000, (ms % 1000) * 1000};
        const int n = select(0, &leggibili, nullptr, nullptr, &t);
        if (n > 0) {
            char buf[64];
            sockaddr_in da{};
            int l = sizeof da;
            if (recvfrom(s.s, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&da), &l) >= 0 &&
                ntohs(da.sin_port) == porta) {
                const uint32_t ip = ntohl(da.sin_addr.s_addr);
                if (std::find(risposte.begin(), risposte.end(), ip) == risposte.end()) risposte.push_back(ip);
            }
        } else if (n < 0) {
            break;
        }
        if (ms_da(fine) == 0) break;
    }
    return risposte;
}

std::vector<uint32_t> sonda_tcp(const std::vector<uint32_t>& indirizzi, int porta, int attesa_ms) {
    std::vector<bool> aperta(indirizzi.size(), false);
    if (!avvia_rete()) return {};
    const auto fine = std::chrono::steady_clock::now() + std::chrono::milliseconds(attesa_ms);
    for (size_t inizio = 0; inizio < indirizzi.size(); inizio += FD_SETSIZE) {
        std::vector<Sock> prese;
        std::vector<size_t> di;
        for (size_t i = inizio; i < indirizzi.size() && i < inizio + FD_SETSIZE; ++i) {
            Sock s(nuova(SOCK_STREAM, IPPROTO_TCP));
            if (s.s == INVALID_SOCKET) continue;
            u_long uno = 1;
            ioctlsocket(s.s, FIONBIO, &uno);
            const sockaddr_in a = indirizzo(indirizzi[i], porta);
            if (connect(s.s, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) {
                aperta[i] = true;
                continue;
            }
            if (WSAGetLastError() != WSAEWOULDBLOCK) continue;
            di.push_back(i);
            prese.push_back(std::move(s));
        }
        std::vector<bool> deciso(prese.size(), false);
        size_t decisi = 0;
        while (decisi < prese.size()) {
            fd_set scrivibili, errori;
            FD_ZERO(&scrivibili);
            FD_ZERO(&errori);
            for (size_t k = 0; k < prese.size(); ++k)
                if (!deciso[k]) {
                    FD_SET(prese[k].s, &scrivibili);
                    FD_SET(prese[k].s, &errori);
                }
            const int ms = ms_da(fine);
            timeval t{ms / 1000, (ms % 1000) * 1000};
            const int n = select(0, nullptr, &scrivibili, &errori, &t);
            if (n <= 0) break;
            for (size_t k = 0; k < prese.size(); ++k) {
                if (deciso[k]) continue;
                const bool ok = FD_ISSET(prese[k].s, &scrivibili);
                if (!ok && !FD_ISSET(prese[k].s, &errori)) continue;
                if (ok) aperta[di[k]] = true;
                deciso[k] = true;
                ++decisi;
            }
        }
    }
    std::vector<uint32_t> esito;
    for (size_t i = 0; i < indirizzi.size(); ++i)
        if (aperta[i]) esito.push_back(indirizzi[i]);
    return esito;
}

}  // namespace piattaforma
