#include "platform/arresto.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace piattaforma {

namespace {

// Read by the signal handler: a lock-free atomic is safe to touch there.
std::atomic<std::atomic<int>*> bersaglio{nullptr};
static_assert(std::atomic<std::atomic<int>*>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);

constexpr int segnali[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction precedenti[3];

void gestore(int segnale) {
    std::atomic<int>* r = bersaglio.load();
    if (!r) return;
    r->store(segnale == SIGINT ? interruzione : segnale == SIGTERM ? terminazione : console_persa);
}

}  // namespace

void descrittori_standard_validi() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free number is taken, which is this one; a number that
        // was taken already is moved where it belongs.
        const int nullo = open("/dev/null", O_RDWR);
        if (nullo >= 0 && nullo != fd) {
            dup2(nullo, fd);
            close(nullo);
        }
    }
}

void ignora_uscite_chiuse() {
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

IntercettaArresto::IntercettaArresto(std::atomic<int>& richiesta) {
    bersaglio.store(&richiesta);
    struct sigaction a {};
    a.sa_handler = gestore;
    sigemptyset(&a.sa_mask);
    a.sa_flags = SA_RESTART;
    for (int i = 0; i < 3; ++i) sigaction(segnali[i], &a, &precedenti[i]);
}

IntercettaArresto::~IntercettaArresto() {
    for (int i = 0; i < 3; ++i) sigaction(segnali[i], &precedenti[i], nullptr);
    bersaglio.store(nullptr);
}

const char* nome_richiesta(int richiesta) {
    switch (richiesta) {
        case interruzione:
            return "Ctrl-C";
        case terminazione:
            return "termination request";
        case console_persa:
            return "terminal closed";
        default:
            return "stop request";
    }
}

}  // namespace piattaforma
