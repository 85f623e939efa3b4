// A track file written at chosen positions by the I/O thread of the track's
// write-behind: the muxers seek back to complete their headers, so every
// write says where it goes. Errors are POSIX error numbers (ENOSPC, EIO...),
// which FFmpeg turns into its own error codes and texts; another platform
// maps its errors onto them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace piattaforma {

class FileUscita {
  public:
    FileUscita() = default;
    ~FileUscita();
    FileUscita(const FileUscita&) = delete;
    FileUscita& operator=(const FileUscita&) = delete;

    // Creates the file (UTF-8 path), emptying one that exists, for writing
    // only. 0, or the system's error number.
    int apri(const std::string& percorso);
    // Writes all `byte` bytes at `posizione`; 0, or the error number.
    int scrivi(uint64_t posizione, const uint8_t* dati, size_t byte);
    // 0, or the error number of the close (a delayed write error included).
    int chiudi();
    bool aperto() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

}  // namespace piattaforma
