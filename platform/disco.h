// Drive services of the drive write test and of the free-space check: memory
// aligned for cache-bypassing writes, test files that leave nothing behind,
// and the space left on a volume.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace piattaforma {

// Bytes free to this user on the volume that holds the folder; nullopt when
// the question fails.
std::optional<uint64_t> spazio_libero(const std::filesystem::path& cartella);

struct SpazioVolume {
    uint64_t libero = 0;  // bytes free to this user
    uint64_t totale = 0;  // size of the volume, bytes
};

// Free and total bytes of the volume that holds the folder; nullopt when the
// question fails (a missing folder included).
std::optional<SpazioVolume> spazio_volume(const std::filesystem::path& cartella);

struct LiberaPagine {
    size_t byte = 0;
    void operator()(uint8_t* p) const;
};
using MemoriaPagine = std::unique_ptr<uint8_t, LiberaPagine>;

// Page-aligned memory straight from the operating system (cache-bypassing
// writes need it); null when it cannot be had.
MemoriaPagine alloca_pagine(size_t byte);

// A drive test file: always a new file (an existing one of the same name is
// left alone and the opening fails), written past the operating system's file
// cache, and gone from the drive once closed.
class FileProva {
  public:
    FileProva() = default;
    ~FileProva();
    FileProva(const FileProva&) = delete;
    FileProva& operator=(const FileProva&) = delete;

    // `errore` gets the system's reason on failure.
    bool apri(const std::filesystem::path& percorso, std::string& errore);

    // Writes the whole block in one call; `dati` must be page-aligned and
    // `byte` a multiple of 4096.
    bool scrivi(const uint8_t* dati, size_t byte, std::string& errore);

  private:
    int fd_ = -1;
};

}  // namespace piattaforma
