// The session log's pipe on Windows: CreatePipe, then the write end becomes
// both the process's standard handles (SetStdHandle, for whatever writes
// through the Windows handles) and the C runtime's descriptors 1 and 2 (for
// printf and the C++ streams). Our own ends are never inherited by children.
#include "platform/uscite.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

namespace piattaforma {

namespace {

HANDLE console_originale_out = nullptr;
HANDLE console_originale_err = nullptr;

}  // namespace

bool devia_uscite(Uscite& u) {
    HANDLE lettura = nullptr, scrittura = nullptr;
    if (!CreatePipe(&lettura, &scrittura, nullptr, 1 << 16)) return false;
    const int fd_lettura = _open_osfhandle(reinterpret_cast<intptr_t>(lettura), _O_RDONLY | _O_BINARY);
    const int fd_scrittura = _open_osfhandle(reinterpret_cast<intptr_t>(scrittura), _O_WRONLY | _O_BINARY);
    if (fd_lettura < 0 || fd_scrittura < 0) {
        if (fd_lettura >= 0) _close(fd_lettura);
        else CloseHandle(lettura);
        if (fd_scrittura >= 0) _close(fd_scrittura);
        else CloseHandle(scrittura);
        return false;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    // A copy of the console as it was (-1 when there was none: a program
    // started without a console still logs to its file).
    const int console = _dup(1);
    if (_dup2(fd_scrittura, 1) != 0 || _dup2(fd_scrittura, 2) != 0) {
        if (console >= 0) {
            _dup2(console, 1);
            _dup2(console, 2);
            _close(console);
        }
        _close(fd_lettura);
        _close(fd_scrittura);
        return false;
    }
    _close(fd_scrittura);
    _setmode(1, _O_BINARY);
    _setmode(2, _O_BINARY);
    console_originale_out = GetStdHandle(STD_OUTPUT_HANDLE);
    console_originale_err = GetStdHandle(STD_ERROR_HANDLE);
    SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(1)));
    SetStdHandle(STD_ERROR_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(2)));
    u.lettura = fd_lettura;
    u.console = console;
    return true;
}

void ripristina_uscite(const Uscite& u) {
    std::fflush(stdout);
    std::fflush(stderr);
    SetStdHandle(STD_OUTPUT_HANDLE, console_originale_out);
    SetStdHandle(STD_ERROR_HANDLE, console_originale_err);
    int dest = u.console;
    if (dest < 0) dest = _open("NUL", _O_WRONLY | _O_BINARY);
    if (dest < 0) {
        _close(1);
        _close(2);
        return;
    }
    _dup2(dest, 1);
    _dup2(dest, 2);
    if (dest != u.console) _close(dest);
}

// A pipe whose writers are all gone reads as ERROR_BROKEN_PIPE: the end.
long leggi_blocco(int fd, char* buf, size_t n) {
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (h == INVALID_HANDLE_VALUE) return -1;
    DWORD letti = 0;
    if (!ReadFile(h, buf, DWORD(n > 0x7fffffff ? 0x7fffffff : n), &letti, nullptr))
        return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
    return long(letti);
}

bool scrivi_tutto(int fd, const char* buf, size_t n) {
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (h == INVALID_HANDLE_VALUE) return false;
    // A console takes UTF-8 through WriteFile once its code page is 65001.
    while (n > 0) {
        DWORD scritti = 0;
        const DWORD blocco = DWORD(n > (1u << 20) ? (1u << 20) : n);
        if (!WriteFile(h, buf, blocco, &scritti, nullptr) || scritti == 0) return false;
        buf += scritti;
        n -= scritti;
    }
    return true;
}

int id_processo() { return int(GetCurrentProcessId()); }

}  // namespace piattaforma
