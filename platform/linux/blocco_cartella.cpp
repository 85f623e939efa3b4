#include "platform/blocco_cartella.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace piattaforma {

// Linux: flock(2) on a file inside the folder. flock belongs to the open
// file, so two openings in one process exclude each other as two processes
// do, and the kernel drops it when the process dies. The holder removes the
// file when it lets go; whoever opened it just before then holds a lock on a
// file no one else will find, so a lock counts only when the name still
// leads to the locked file.
EsitoBlocco BloccoCartella::prendi(const std::filesystem::path& cartella, std::string& errore) {
    rilascia();
    const std::filesystem::path file = cartella / file_blocco_cartella;
    for (int tentativo = 0; tentativo < 100; ++tentativo) {
        int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
        // A folder we may not write in can still carry the lock of one who can.
        if (fd < 0 && (errno == EACCES || errno == EROFS))
            fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) {
            errore = "cannot open " + file.string() + ": " + std::strerror(errno);
            return EsitoBlocco::fallito;
        }
        int esito;
        do esito = ::flock(fd, LOCK_EX | LOCK_NB);
        while (esito != 0 && errno == EINTR);
        if (esito != 0) {
            const int e = errno;
            ::close(fd);
            if (e == EWOULDBLOCK) return EsitoBlocco::occupata;
            errore = "cannot lock " + file.string() + ": " + std::strerror(e);
            return EsitoBlocco::fallito;
        }
        struct stat aperto {
        }, nome{};
        if (::fstat(fd, &aperto) == 0 && ::stat(file.c_str(), &nome) == 0 && aperto.st_dev == nome.st_dev &&
            aperto.st_ino == nome.st_ino) {
            file_ = file;
            maniglia_ = fd;
            return EsitoBlocco::preso;
        }
        ::close(fd);  // the previous holder removed it meanwhile: open the new one
    }
    errore = "cannot lock " + file.string() + ": it keeps being replaced";
    return EsitoBlocco::fallito;
}

void BloccoCartella::rilascia() {
    if (maniglia_ == -1) return;
    // Removed while still locked, so that nobody takes over a file that is
    // about to be dropped; a folder we may not write in keeps it, harmlessly.
    ::unlink(file_.c_str());
    ::close(static_cast<int>(maniglia_));
    maniglia_ = -1;
    file_.clear();
}

}  // namespace piattaforma
