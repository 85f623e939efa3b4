// Track files on Windows: CreateFileW (UTF-16 name) and WriteFile at the
// given offset; Windows' errors are mapped onto the POSIX numbers FFmpeg
// understands (a full drive is ENOSPC, anything else EIO).
#include "platform/file_uscita.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>

#include "platform/windows/testo.h"

namespace piattaforma {

namespace {
int posix(DWORD e) {
    switch (e) {
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return ENOSPC;
        case ERROR_ACCESS_DENIED: return EACCES;
        case ERROR_PATH_NOT_FOUND:
        case ERROR_FILE_NOT_FOUND: return ENOENT;
        default: return EIO;
    }
}
}  // namespace

FileUscita::~FileUscita() { chiudi(); }

// Returns 0 or an errno value. A file still open is closed first and the result of that close is
// dropped; CREATE_ALWAYS then empties an existing file, which others may read but not write
// meanwhile.
int FileUscita::apri(const std::string& percorso) {
    chiudi();
    HANDLE h = CreateFileW(win::largo(percorso).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return posix(GetLastError());
    fd_ = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
    // The descriptor owns the handle only once this call succeeds, so on failure the handle is
    // closed by hand.
    if (fd_ < 0) {
        CloseHandle(h);
        return EMFILE;
    }
    return 0;
}

int FileUscita::scrivi(uint64_t posizione, const uint8_t* dati, size_t byte) {
    if (fd_ < 0) return EBADF;
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd_));
    while (byte > 0) {
        OVERLAPPED o{};
        // The 64-bit offset travels in two halves: 5 GiB is 0x140000000, so OffsetHigh is 1 and
        // Offset 0x40000000.
        o.Offset = DWORD(posizione & 0xffffffffu);
        o.OffsetHigh = DWORD(posizione >> 32);
        // WriteFile counts in 32 bits, so larger buffers go out in pieces of at most 1 GiB.
        const DWORD blocco = DWORD(byte > (1u << 30) ? (1u << 30) : byte);
        DWORD scritti = 0;
        if (!WriteFile(h, dati, blocco, &scritti, &o)) return posix(GetLastError());
        // Without this exit a write that makes no progress would loop forever.
        if (scritti == 0) return EIO;
        dati += scritti;
        byte -= scritti;
        posizione += scritti;
    }
    return 0;
}

int FileUscita::chiudi() {
    if (fd_ < 0) return 0;
    const int r = _close(fd_);
    // Cleared even when _close fails, so a second call, such as the destructor's, does nothing.
    fd_ = -1;
    return r == 0 ? 0 : EIO;
}

}  // namespace piattaforma
