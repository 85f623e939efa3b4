// Windows: LockFileEx on a file inside the folder. The lock belongs to the
// handle, so two openings in one process exclude each other as two processes
// do, and Windows drops it when the process dies. The holder marks the file
// for deletion while it still holds the lock; whoever opened it just before
// then finds it marked (delete pending) and opens the new one instead.
#include "platform/blocco_cartella.h"

#include <windows.h>

#include "platform/windows/testo.h"

namespace piattaforma {

EsitoBlocco BloccoCartella::prendi(const std::filesystem::path& cartella, std::string& errore) {
    rilascia();
    const std::filesystem::path file = cartella / file_blocco_cartella;
    const std::wstring nome = file.wstring();
    const std::string mostrato = win::stretto(nome);
    for (int tentativo = 0; tentativo < 100; ++tentativo) {
        HANDLE h = CreateFileW(nome.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        DWORD e = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
        // A folder we may not write in can still carry the lock of one who can.
        if (h == INVALID_HANDLE_VALUE && e == ERROR_ACCESS_DENIED) {
            h = CreateFileW(nome.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
            if (h == INVALID_HANDLE_VALUE) {
                // Access is also denied while a released file is being deleted.
                const DWORD e2 = GetLastError();
                if (e2 == ERROR_ACCESS_DENIED || e2 == ERROR_DELETE_PENDING) {
                    Sleep(10);
                    continue;
                }
                e = e2;
            }
        }
        if (h == INVALID_HANDLE_VALUE) {
            errore = "cannot open " + mostrato + ": " + win::testo_errore(e);
            return EsitoBlocco::fallito;
        }
        OVERLAPPED o{};
        if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &o)) {
            const DWORD el = GetLastError();
            CloseHandle(h);
            if (el == ERROR_LOCK_VIOLATION || el == ERROR_IO_PENDING) return EsitoBlocco::occupata;
            errore = "cannot lock " + mostrato + ": " + win::testo_errore(el);
            return EsitoBlocco::fallito;
        }
        FILE_STANDARD_INFO info{};
        if (GetFileInformationByHandleEx(h, FileStandardInfo, &info, sizeof info) && info.DeletePending) {
            CloseHandle(h);  // the previous holder let it go meanwhile: open the new one
            Sleep(1);
            continue;
        }
        file_ = file;
        maniglia_ = reinterpret_cast<intptr_t>(h);
        return EsitoBlocco::preso;
    }
    errore = "cannot lock " + mostrato + ": it keeps being replaced";
    return EsitoBlocco::fallito;
}

void BloccoCartella::rilascia() {
    if (maniglia_ == -1) return;
    HANDLE h = reinterpret_cast<HANDLE>(maniglia_);
    // Marked for deletion while still locked; a handle without the right to
    // delete (a read-only folder) leaves it, harmlessly.
    FILE_DISPOSITION_INFO via{TRUE};
    SetFileInformationByHandle(h, FileDispositionInfo, &via, sizeof via);
    CloseHandle(h);
    maniglia_ = -1;
    file_.clear();
}

}  // namespace piattaforma
