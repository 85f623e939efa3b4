#include "platform/sistema.h"

#include <windows.h>

#include <algorithm>
#include <cwchar>

#include "platform/windows/testo.h"

namespace piattaforma {

// The process's affinity mask covers one processor group: on a machine of
// one group it is the answer; with several groups (over 64 processors) the
// process may be given all of them, so every active processor counts.
int processori_disponibili() {
    DWORD_PTR processo = 0, sistema = 0;
    if (GetActiveProcessorGroupCount() == 1 &&
        GetProcessAffinityMask(GetCurrentProcess(), &processo, &sistema)) {
        int n = 0;
        for (DWORD_PTR m = processo; m; m &= m - 1) ++n;
        if (n > 0) return n;
    }
    const DWORD tutti = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    return tutti > 0 ? static_cast<int>(tutti) : 1;
}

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

namespace {

std::wstring cerca(const wchar_t* nome) {
    wchar_t trovato[MAX_PATH] = {};
    const DWORD n = SearchPathW(nullptr, nome, nullptr, MAX_PATH, trovato, nullptr);
    return n > 0 && n < MAX_PATH ? std::wstring(trovato, n) : std::wstring{};
}

bool file_presente(const std::wstring& p) {
    const DWORD a = GetFileAttributesW(p.c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// "3.12" before "3.9", and both before "3.12-32": by the numbers, newest first.
bool piu_nuova(const std::wstring& a, const std::wstring& b) {
    unsigned a1 = 0, a2 = 0, b1 = 0, b2 = 0;
    swscanf(a.c_str(), L"%u.%u", &a1, &a2);
    swscanf(b.c_str(), L"%u.%u", &b1, &b2);
    if (a1 != b1) return a1 > b1;
    if (a2 != b2) return a2 > b2;
    return a < b;
}

// The interpreters the installers registered: the user's, then the
// machine's 64-bit and 32-bit ones; Python 3 only, newest first, and only
// one whose file is really there.
std::wstring python_del_registro() {
    const struct {
        HKEY radice;
        REGSAM vista;
    } luoghi[] = {{HKEY_CURRENT_USER, KEY_WOW64_64KEY},
                  {HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY},
                  {HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY}};
    for (const auto& l : luoghi) {
        const win::Chiave core(l.radice, L"Software\\Python\\PythonCore", l.vista);
        std::vector<std::wstring> versioni = core.sottochiavi();
        std::sort(versioni.begin(), versioni.end(), piu_nuova);
        for (const std::wstring& v : versioni) {
            if (v.rfind(L"3.", 0) != 0) continue;
            const win::Chiave dove(l.radice, (L"Software\\Python\\PythonCore\\" + v + L"\\InstallPath").c_str(),
                                   l.vista);
            std::wstring eseguibile;
            if (!dove.testo(L"ExecutablePath", eseguibile) || eseguibile.empty()) {
                std::wstring cartella;
                if (!dove.testo(nullptr, cartella) || cartella.empty()) continue;
                if (cartella.back() != L'\\') cartella += L'\\';
                eseguibile = cartella + L"python.exe";
            }
            if (file_presente(eseguibile)) return eseguibile;
        }
    }
    return {};
}

// The first python.exe in the PATH's folders, passing over the Store's
// stand-in in WindowsApps (which opens the Store instead of running anything)
// wherever it stands.
std::wstring python_sul_path() {
    std::wstring path(32767, L'\0');
    path.resize(GetEnvironmentVariableW(L"PATH", path.data(), DWORD(path.size())));
    size_t inizio = 0;
    while (inizio < path.size()) {
        size_t fine = path.find(L';', inizio);
        if (fine == std::wstring::npos) fine = path.size();
        std::wstring cartella = path.substr(inizio, fine - inizio);
        inizio = fine + 1;
        if (cartella.size() >= 2 && cartella.front() == L'"' && cartella.back() == L'"')
            cartella = cartella.substr(1, cartella.size() - 2);
        while (!cartella.empty() && (cartella.back() == L'\\' || cartella.back() == L'/')) cartella.pop_back();
        if (cartella.empty()) continue;
        std::wstring minuscolo = cartella;
        for (wchar_t& c : minuscolo) c = wchar_t(towlower(c));
        if (minuscolo.size() >= 11 && minuscolo.compare(minuscolo.size() - 11, 11, L"windowsapps") == 0) continue;
        const std::wstring candidato = cartella + L"\\python.exe";
        if (file_presente(candidato)) return candidato;
    }
    return {};
}

}  // namespace

std::filesystem::path nome_programma(const std::string& nome) { return win::largo(nome + ".exe"); }

void python_in_utf8() {
    SetEnvironmentVariableW(L"PYTHONUTF8", L"1");
    SetEnvironmentVariableW(L"PYTHONIOENCODING", L"utf-8");
}

std::vector<std::string> python_di_sistema() {
    const std::wstring py = cerca(L"py.exe");
    if (!py.empty()) return {win::stretto(py), "-3"};
    const std::wstring python = python_sul_path();
    if (!python.empty()) return {win::stretto(python)};
    const std::wstring registrato = python_del_registro();
    if (!registrato.empty()) return {win::stretto(registrato)};
    return {};
}

std::FILE* apri_file(const std::filesystem::path& percorso, const char* modo) {
    std::wstring m;
    for (const char* c = modo; *c; ++c) m += *c == 'e' ? L'N' : wchar_t(*c);
    return _wfopen(percorso.wstring().c_str(), m.c_str());
}

}  // namespace piattaforma
