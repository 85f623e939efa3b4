#include "platform/sistema.h"

#include <windows.h>

#include "platform/windows/testo.h"

namespace piattaforma {

// GetModuleFileNameW truncates silently when the buffer is short: the buffer
// grows until the whole path fits (long paths reach 32,767 characters).
std::filesystem::path percorso_eseguibile() {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buf.data(), DWORD(buf.size()));
        if (n == 0) return {};
        if (n < buf.size()) {
            buf.resize(n);
            return std::filesystem::path(buf);
        }
        if (buf.size() >= 32768) return {};
        buf.resize(buf.size() * 2);
    }
}

// The wide environment is the real one; the C runtime's narrow copy is in
// the ANSI code page and may not hold every name.
std::string variabile_ambiente(const char* nome, bool* presente) {
    const std::wstring n = win::largo(nome);
    std::wstring v(256, L'\0');
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        const DWORD r = GetEnvironmentVariableW(n.c_str(), v.data(), DWORD(v.size()));
        if (r == 0) {
            const bool c = GetLastError() != ERROR_ENVVAR_NOT_FOUND;
            if (presente) *presente = c;
            return {};
        }
        if (r < v.size()) {
            if (presente) *presente = true;
            v.resize(r);
            return win::stretto(v);
        }
        v.resize(r);
    }
}

// Code page 65001 on both sides of the console: our UTF-8 bytes show as
// the characters they are, and typed text arrives as UTF-8.
void console_utf8() {
    SetConsoleOutputCP(CP_UTF8);
    SetConsoleCP(CP_UTF8);
}

bool voce_nascosta(const std::filesystem::path& voce) {
    const DWORD a = GetFileAttributesW(voce.wstring().c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
}

// Junctions, mount points and symbolic links are all reparse points; other
// reparse points (OneDrive's placeholders, deduplicated files) are ordinary
// entries, so the tag decides.
bool e_collegamento(const std::filesystem::path& percorso) {
    WIN32_FIND_DATAW d{};
    std::wstring p = percorso.wstring();
    while (p.size() > 3 && (p.back() == L'\\' || p.back() == L'/')) p.pop_back();
    HANDLE h = FindFirstFileW(p.c_str(), &d);
    if (h == INVALID_HANDLE_VALUE) return false;
    FindClose(h);
    return (d.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
           (d.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT || d.dwReserved0 == IO_REPARSE_TAG_SYMLINK);
}

std::filesystem::path python_del_programma() { return std::filesystem::path(L"python") / L"python.exe"; }

// The "python.exe" in WindowsApps is the Store's stand-in, which opens the
// Store instead of running anything: it does not count.
std::vector<std::string> python_di_sistema() {
    wchar_t trovato[MAX_PATH] = {};
    const DWORD n = SearchPathW(nullptr, L"python.exe", nullptr, MAX_PATH, trovato, nullptr);
    if (n > 0 && n < MAX_PATH) {
        std::wstring p(trovato, n);
        for (wchar_t& c : p) c = wchar_t(towlower(c));
        if (p.find(L"\\windowsapps\\") == std::wstring::npos) return {win::stretto(trovato, int(n))};
    }
    return {"py", "-3.13"};
}

std::FILE* apri_file(const std::filesystem::path& percorso, const char* modo) {
    std::wstring m;
    for (const char* c = modo; *c; ++c) m += *c == 'e' ? L'N' : wchar_t(*c);
    return _wfopen(percorso.wstring().c_str(), m.c_str());
}

}  // namespace piattaforma
