#include "platform/file_durevoli.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace piattaforma {

namespace {

// Owns a file descriptor; `chiudi` reports whether close succeeded.
struct Descrittore {
    int fd = -1;
    explicit Descrittore(int f) : fd(f) {}
    ~Descrittore() {
        if (fd >= 0) ::close(fd);
    }
    Descrittore(const Descrittore&) = delete;
    Descrittore& operator=(const Descrittore&) = delete;
    bool chiudi() {
        const int f = fd;
        fd = -1;
        return ::close(f) == 0;
    }
};

}  // namespace

// Linux: open with O_EXCL, write in a loop (write may be partial), fsync,
// close; close can report a delayed write error too, so it is checked.
bool scrivi_file_nuovo_durevole(const std::filesystem::path& percorso, const std::string& contenuto) {
    Descrittore f(::open(percorso.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (f.fd < 0) return false;
    bool riuscito = true;
    size_t scritti = 0;
    while (riuscito && scritti < contenuto.size()) {
        const ssize_t n = ::write(f.fd, contenuto.data() + scritti, contenuto.size() - scritti);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            riuscito = false;
        else
            scritti += static_cast<size_t>(n);
    }
    riuscito = riuscito && ::fsync(f.fd) == 0;
    riuscito = f.chiudi() && riuscito;
    if (!riuscito) ::unlink(percorso.c_str());  // ours: O_EXCL created it
    return riuscito;
}

// Linux: rename(2) replaces the target atomically; syncing the folder then
// records the new directory entry, so the rename survives a power cut.
bool sostituisci_file(const std::filesystem::path& da, const std::filesystem::path& a) {
    if (::rename(da.c_str(), a.c_str()) != 0) return false;
    std::filesystem::path cartella = a.parent_path();
    if (cartella.empty()) cartella = ".";
    Descrittore d(::open(cartella.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (d.fd >= 0) ::fsync(d.fd);  // the file is already in place; a failure here changes nothing for callers
    return true;
}

// Linux: fsync works on a descriptor opened for reading too.
bool sincronizza_file(const std::filesystem::path& percorso) {
    Descrittore f(::open(percorso.c_str(), O_RDONLY | O_CLOEXEC));
    if (f.fd < 0) return false;
    const bool riuscito = ::fsync(f.fd) == 0;
    return f.chiudi() && riuscito;
}

}  // namespace piattaforma
