/*
 * Diverts the process's standard output and error into one pipe and later puts them back, using
 * the record that the diversion filled. The block read and full write retry when a signal
 * interrupts them.
 */
#include "platform/uscite.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace piattaforma {

bool devia_uscite(Uscite& u) {
    int tubo[2];
    if (pipe2(tubo, O_CLOEXEC) != 0) return false;
    // Buffered text belongs to the old destination; flushed after the dup2 calls it would land in
    // the pipe.
    std::fflush(stdout);
    std::fflush(stderr);
    const int console = fcntl(1, F_DUPFD_CLOEXEC, 3);
    if (dup2(tubo[1], 1) < 0 || dup2(tubo[1], 2) < 0) {
        if (console >= 0) {
            dup2(console, 1);
            dup2(console, 2);
            close(console);
        }
        close(tubo[0]);
        close(tubo[1]);
        return false;
    }
    // Descriptors 1 and 2 now hold the write end. If this copy stayed open, the reader would get
    // no end of file once they are restored.
    close(tubo[1]);
    u.lettura = tubo[0];
    u.console = console;
    return true;
}

void ripristina_uscite(const Uscite& u) {
    std::fflush(stdout);
    std::fflush(stderr);
    const int dest = u.console >= 0 ? u.console : open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (dest < 0) {
        close(1);
        close(2);
        return;
    }
    dup2(dest, 1);
    dup2(dest, 2);
    if (dest != u.console) close(dest);
}

long leggi_blocco(int fd, char* buf, size_t n) {
    for (;;) {
        const ssize_t r = read(fd, buf, n);
        if (r < 0 && errno == EINTR) continue;
        return static_cast<long>(r);
    }
}

bool scrivi_tutto(int fd, const char* buf, size_t n) {
    while (n > 0) {
        const ssize_t r = write(fd, buf, n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        buf += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

int id_processo() { return static_cast<int>(getpid()); }

}  // namespace piattaforma
