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

std::FILE* apri_file(const std::filesystem::path& percorso, const char* modo) {
    std::wstring m;
    for (const char* c = modo; *c; ++c) m += *c == 'e' ? L'N' : wchar_t(*c);
    return _wfopen(percorso.wstring().c_str(), m.c_str());
}

}  // namespace piattaforma
