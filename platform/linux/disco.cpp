#include "platform/disco.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace piattaforma {

// statvfs: f_bavail counts the blocks an unprivileged user may still fill
// (the reserve kept for root is left out), in units of f_frsize.
std::optional<uint64_t> spazio_libero(const std::filesystem::path& cartella) {
    struct statvfs s {};
    if (statvfs(cartella.c_str(), &s) != 0) return std::nullopt;
    return static_cast<uint64_t>(s.f_bavail) * static_cast<uint64_t>(s.f_frsize);
}

std::optional<SpazioVolume> spazio_volume(const std::filesystem::path& cartella) {
    struct statvfs s {};
    if (cartella.empty() || statvfs(cartella.c_str(), &s) != 0) return std::nullopt;
    SpazioVolume v;
    v.libero = static_cast<uint64_t>(s.f_bavail) * static_cast<uint64_t>(s.f_frsize);
    v.totale = static_cast<uint64_t>(s.f_blocks) * static_cast<uint64_t>(s.f_frsize);
    return v;
}

void LiberaPagine::operator()(uint8_t* p) const {
    if (p) munmap(p, byte);
}

// An anonymous mapping starts on a page boundary, which O_DIRECT requires.
MemoriaPagine alloca_pagine(size_t byte) {
    if (byte == 0) return MemoriaPagine(nullptr, LiberaPagine{0});
    void* p = mmap(nullptr, byte, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return MemoriaPagine(nullptr, LiberaPagine{0});
    return MemoriaPagine(static_cast<uint8_t*>(p), LiberaPagine{byte});
}

FileProva::~FileProva() {
    if (fd_ >= 0) close(fd_);
}

// O_DIRECT bypasses the page cache, so the drive and not the memory is
// measured. The name is unlinked right after opening: the blocks stay
// reachable through the descriptor and the file system frees them on close,
// so nothing is left behind even after a crash, and nobody else can open the
// file meanwhile. O_EXCL: a file of that name that is already there is not
// ours, so it is neither emptied nor unlinked; the test fails instead.
bool FileProva::apri(const std::filesystem::path& percorso, std::string& errore) {
    if (fd_ >= 0) close(fd_);
    fd_ = open(percorso.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_DIRECT | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        errore = percorso.filename().string() + ": open: " + std::strerror(errno);
        return false;
    }
    if (unlink(percorso.c_str()) != 0) {
        errore = percorso.filename().string() + ": unlink: " + std::strerror(errno);
        close(fd_);
        fd_ = -1;
        return false;
    }
    return true;
}

bool FileProva::scrivi(const uint8_t* dati, size_t byte, std::string& errore) {
    ssize_t n = -1;
    do {
        n = write(fd_, dati, byte);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        errore = std::string("write: ") + std::strerror(errno);
        return false;
    }
    if (static_cast<size_t>(n) != byte) {
        errore = "write: only " + std::to_string(n) + " of " + std::to_string(byte) + " bytes written";
        return false;
    }
    return true;
}

}  // namespace piattaforma
