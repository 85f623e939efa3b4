// Drive services on Windows: GetDiskFreeSpaceExW for the space, VirtualAlloc
// for memory (64 KiB aligned, more than any sector), and a test file opened
// with FILE_FLAG_NO_BUFFERING | FILE_FLAG_WRITE_THROUGH (past the file cache
// and the drive's write cache: buffers, sizes and offsets must be multiples
// of the sector size) and FILE_FLAG_DELETE_ON_CLOSE, so nothing is left
// behind, not even after a crash.
#include "platform/disco.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "platform/windows/testo.h"

namespace piattaforma {

std::optional<uint64_t> spazio_libero(const std::filesystem::path& cartella) {
    const auto v = spazio_volume(cartella);
    if (!v) return std::nullopt;
    return v->libero;
}

std::optional<SpazioVolume> spazio_volume(const std::filesystem::path& cartella) {
    if (cartella.empty()) return std::nullopt;
    ULARGE_INTEGER libero{}, totale{};
    if (!GetDiskFreeSpaceExW(cartella.wstring().c_str(), &libero, &totale, nullptr)) return std::nullopt;
    return SpazioVolume{libero.QuadPart, totale.QuadPart};
}

void LiberaPagine::operator()(uint8_t* p) const {
    if (p) VirtualFree(p, 0, MEM_RELEASE);
}

MemoriaPagine alloca_pagine(size_t byte) {
    if (byte == 0) return MemoriaPagine(nullptr, LiberaPagine{0});
    void* p = VirtualAlloc(nullptr, byte, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    return MemoriaPagine(static_cast<uint8_t*>(p), LiberaPagine{p ? byte : 0});
}

FileProva::~FileProva() {
    if (fd_ >= 0) _close(fd_);
}

bool FileProva::apri(const std::filesystem::path& percorso, std::string& errore) {
    if (fd_ >= 0) _close(fd_);
    fd_ = -1;
    HANDLE h = CreateFileW(percorso.wstring().c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_NO_BUFFERING | FILE_FLAG_WRITE_THROUGH |
                               FILE_FLAG_DELETE_ON_CLOSE,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        errore = win::stretto(percorso.filename().wstring()) + ": open: " + win::testo_errore(GetLastError());
        return false;
    }
    fd_ = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
    if (fd_ < 0) {
        CloseHandle(h);
        errore = win::stretto(percorso.filename().wstring()) + ": open: no descriptor left";
        return false;
    }
    return true;
}

bool FileProva::scrivi(const uint8_t* dati, size_t byte, std::string& errore) {
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd_));
    DWORD n = 0;
    if (!WriteFile(h, dati, DWORD(byte), &n, nullptr)) {
        errore = "write: " + win::testo_errore(GetLastError());
        return false;
    }
    if (n != byte) {
        errore = "write: only " + std::to_string(n) + " of " + std::to_string(byte) + " bytes written";
        return false;
    }
    return true;
}

}  // namespace piattaforma
