#include "platform/file_uscita.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace piattaforma {

FileUscita::~FileUscita() { chiudi(); }

// The same flags and mode as FFmpeg's own file output, so the files are
// created exactly as before the write-behind.
int FileUscita::apri(const std::string& percorso) {
    chiudi();
    do {
        fd_ = ::open(percorso.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (fd_ < 0 && errno == EINTR);
    return fd_ < 0 ? errno : 0;
}

// pwrite may write less than asked (a signal, a nearly full drive): the rest
// is written until it fails with a reason.
int FileUscita::scrivi(uint64_t posizione, const uint8_t* dati, size_t byte) {
    if (fd_ < 0) return EBADF;
    size_t fatti = 0;
    while (fatti < byte) {
        const ssize_t n = ::pwrite(fd_, dati + fatti, byte - fatti, static_cast<off_t>(posizione + fatti));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EIO;
        fatti += static_cast<size_t>(n);
    }
    return 0;
}

int FileUscita::chiudi() {
    if (fd_ < 0) return 0;
    const int fd = fd_;
    fd_ = -1;
    // Linux closes the descriptor even when close is interrupted.
    return ::close(fd) == 0 || errno == EINTR ? 0 : errno;
}

}  // namespace piattaforma
