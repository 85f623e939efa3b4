/*
 * A listening socket and one thread play the device, serving one connection at a time: greeting,
 * one command line, reply, close. The constructors start the thread only once ascolta has
 * succeeded, so a client may connect as soon as the object exists. The thread and the test share
 * the command list under a mutex, and the stop flag and the two misbehaviour switches as atomics.
 */
#include "support/hyperdeck_finto.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>

HyperDeckFinto::HyperDeckFinto(const std::string& indirizzo, int porta, std::string risposta)
    : risposta_(std::move(risposta)) {
    if (ascolta(indirizzo, porta)) filo_ = std::thread([this] { servi(); });
}

HyperDeckFinto::HyperDeckFinto(std::string risposta, int porta) : risposta_(std::move(risposta)) {
    // A failed ascolta leaves fd_ at -1, which draws another address; after 20 failures no thread
    // starts and in_ascolto is false.
    for (int prova = 0; prova < 20 && fd_ < 0; ++prova) ascolta(indirizzo_loopback_casuale(), porta);
    if (fd_ >= 0) filo_ = std::thread([this] { servi(); });
}

bool HyperDeckFinto::ascolta(const std::string& indirizzo, int porta) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int si = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &si, sizeof si);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(porta));
    inet_pton(AF_INET, indirizzo.c_str(), &a.sin_addr);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 4) != 0) {
        close(fd_);
        fd_ = -1;
        return false;
    }
    indirizzo_ = indirizzo;
    return true;
}

std::string indirizzo_loopback_casuale() {
    static std::mt19937 caso(std::random_device{}());
    std::uniform_int_distribution<int> byte(1, 254);
    return "127." + std::to_string(byte(caso)) + "." + std::to_string(byte(caso)) + "." +
           std::to_string(byte(caso));
}

HyperDeckFinto::~HyperDeckFinto() {
    fine_ = true;
    // The thread still uses fd_ until it ends, so the join must come before the close.
    if (filo_.joinable()) filo_.join();
    if (fd_ >= 0) close(fd_);
}

std::vector<std::string> HyperDeckFinto::comandi() {
    std::lock_guard<std::mutex> l(m_);
    return comandi_;
}

void HyperDeckFinto::servi() {
    while (!fine_) {
        pollfd p{fd_, POLLIN, 0};
        // Waiting in 50 ms slices lets the loop notice fine_ soon even when no client comes.
        if (poll(&p, 1, 50) <= 0) continue;
        const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        const std::string saluto =
            "500 connection info:\r\nprotocol version: 1.11\r\nmodel: HyperDeck Studio\r\n\r\n";
        send(c, saluto.data(), saluto.size(), MSG_NOSIGNAL);
        if (saluto_senza_fine) {
            const std::string flusso(64 * 1024, 'g');
            // The cap is 64 * 1024 * 1024 = 67108864 bytes; a client that leaves earlier makes
            // send fail and ends the loop.
            for (size_t inviati = 0; !fine_ && inviati < (64u << 20);) {
                const ssize_t n = send(c, flusso.data(), flusso.size(), MSG_NOSIGNAL);
                if (n <= 0) break;
                inviati += static_cast<size_t>(n);
            }
            close(c);
            continue;
        }
        std::string riga;
        char ch = 0;
        while (!fine_) {
            pollfd q{c, POLLIN, 0};
            if (poll(&q, 1, 50) <= 0) continue;
            // A client that closes before the newline also ends the line, and whatever had
            // arrived, even nothing, is recorded as a command.
            if (recv(c, &ch, 1, 0) != 1 || ch == '\n') break;
            riga += ch;
        }
        {
            std::lock_guard<std::mutex> l(m_);
            comandi_.push_back(riga);
        }
        // An empty risposta_ wins over senza_fine and gives silence for up to 60 * 50 ms = 3 s.
        if (!risposta_.empty() && senza_fine) {
            for (size_t inviati = 0; !fine_ && inviati < (64u << 20);) {
                const ssize_t n = send(c, risposta_.data(), risposta_.size(), MSG_NOSIGNAL);
                if (n <= 0) break;
                inviati += static_cast<size_t>(n);
            }
        } else if (!risposta_.empty()) {
            send(c, risposta_.data(), risposta_.size(), MSG_NOSIGNAL);
        } else {
            // A silent device keeps the connection open past the client's patience.
            for (int i = 0; i < 60 && !fine_; ++i) usleep(50000);
        }
        close(c);
    }
}
