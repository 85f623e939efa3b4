#include "platform/windows/testo.h"

namespace piattaforma::win {

std::wstring largo(const std::string& utf8) {
    if (utf8.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    if (n <= 0) return {};
    std::wstring r(size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), r.data(), n);
    return r;
}

std::string stretto(const wchar_t* utf16, int n) {
    if (!utf16 || n == 0) return {};
    if (n < 0) n = int(wcslen(utf16));
    if (n == 0) return {};
    const int m = WideCharToMultiByte(CP_UTF8, 0, utf16, n, nullptr, 0, nullptr, nullptr);
    if (m <= 0) return {};
    std::string r(size_t(m), '\0');
    WideCharToMultiByte(CP_UTF8, 0, utf16, n, r.data(), m, nullptr, nullptr);
    return r;
}

std::string testo_errore(DWORD codice) {
    wchar_t* buf = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, codice, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                                   reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::string r = n ? stretto(buf, int(n)) : std::string{};
    if (buf) LocalFree(buf);
    while (!r.empty() && (r.back() == '\n' || r.back() == '\r' || r.back() == ' ' || r.back() == '.'))
        r.pop_back();
    if (r.empty()) r = "Windows error";
    return r + " (" + std::to_string(codice) + ")";
}

Chiave::Chiave(HKEY radice, const wchar_t* percorso, REGSAM vista) {
    esito_ = RegOpenKeyExW(radice, percorso, 0, KEY_READ | vista, &k_);
    if (esito_ != ERROR_SUCCESS) k_ = nullptr;
}

std::vector<std::wstring> Chiave::sottochiavi() const {
    std::vector<std::wstring> r;
    if (!k_) return r;
    for (DWORD i = 0;; ++i) {
        wchar_t nome[256];
        DWORD n = 256;
        const LSTATUS e = RegEnumKeyExW(k_, i, nome, &n, nullptr, nullptr, nullptr, nullptr);
        if (e == ERROR_MORE_DATA) continue;  // a name longer than any key name we look for
        if (e != ERROR_SUCCESS) break;
        r.emplace_back(nome, n);
    }
    return r;
}

bool Chiave::testo(const wchar_t* nome, std::wstring& valore) const {
    valore.clear();
    if (!k_) return false;
    DWORD tipo = 0, byte = 0;
    if (RegQueryValueExW(k_, nome, nullptr, &tipo, nullptr, &byte) != ERROR_SUCCESS ||
        (tipo != REG_SZ && tipo != REG_EXPAND_SZ))
        return false;
    std::wstring v(byte / sizeof(wchar_t) + 1, L'\0');
    DWORD letti = DWORD(v.size() * sizeof(wchar_t));
    if (RegQueryValueExW(k_, nome, nullptr, &tipo, reinterpret_cast<BYTE*>(v.data()), &letti) != ERROR_SUCCESS)
        return false;
    v.resize(letti / sizeof(wchar_t));
    while (!v.empty() && v.back() == L'\0') v.pop_back();
    valore = v;
    return true;
}

}  // namespace piattaforma::win
