// Windows: CREATE_NEW, WriteFile in a loop, FlushFileBuffers (the file's data
// and its size reach the disk), then MoveFileExW with
// MOVEFILE_WRITE_THROUGH, which returns only once the rename is on the disk.
#include "platform/file_durevoli.h"

#include <windows.h>

#include "platform/windows/testo.h"

namespace piattaforma {

bool scrivi_file_nuovo_durevole(const std::filesystem::path& percorso, const std::string& contenuto) {
    win::Maniglia f(CreateFileW(percorso.wstring().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f) return false;
    bool riuscito = true;
    size_t scritti = 0;
    while (riuscito && scritti < contenuto.size()) {
        const size_t resto = contenuto.size() - scritti;
        DWORD n = 0;
        if (!WriteFile(f.get(), contenuto.data() + scritti, DWORD(resto > (1u << 30) ? (1u << 30) : resto), &n,
                       nullptr) ||
            n == 0)
            riuscito = false;
        else
            scritti += n;
    }
    riuscito = riuscito && FlushFileBuffers(f.get());
    riuscito = CloseHandle(f.rilascia()) && riuscito;
    if (!riuscito) DeleteFileW(percorso.wstring().c_str());  // ours: CREATE_NEW made it
    return riuscito;
}

bool sostituisci_file(const std::filesystem::path& da, const std::filesystem::path& a) {
    return MoveFileExW(da.wstring().c_str(), a.wstring().c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

// FlushFileBuffers needs a handle with write access; the file is shared so
// that a writer that still has it open is not disturbed.
bool sincronizza_file(const std::filesystem::path& percorso) {
    win::Maniglia f(CreateFileW(percorso.wstring().c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f) return false;
    const bool riuscito = FlushFileBuffers(f.get()) != 0;
    return CloseHandle(f.rilascia()) && riuscito;
}

}  // namespace piattaforma
