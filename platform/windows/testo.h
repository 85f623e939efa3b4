// UTF-8 ↔ UTF-16 at the edge of every Windows call: the program keeps UTF-8
// everywhere, Windows' wide entry points take UTF-16. Also the system's own
// text for an error code. Private to platform/windows/.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace piattaforma::win {

std::wstring largo(const std::string& utf8);
std::string stretto(const wchar_t* utf16, int n = -1);
inline std::string stretto(const std::wstring& s) { return stretto(s.c_str(), int(s.size())); }

// "Access is denied. (5)": the system's message for the code, in UTF-8.
std::string testo_errore(DWORD codice);

// One owned kernel handle (files, pipes, processes, jobs, events).
class Maniglia {
  public:
    Maniglia() = default;
    explicit Maniglia(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    ~Maniglia() { chiudi(); }
    Maniglia(Maniglia&& a) noexcept : h_(a.h_) { a.h_ = nullptr; }
    Maniglia& operator=(Maniglia&& a) noexcept {
        if (this != &a) {
            chiudi();
            h_ = a.h_;
            a.h_ = nullptr;
        }
        return *this;
    }
    Maniglia(const Maniglia&) = delete;
    Maniglia& operator=(const Maniglia&) = delete;
    HANDLE get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }
    HANDLE rilascia() {
        HANDLE h = h_;
        h_ = nullptr;
        return h;
    }
    void chiudi() {
        if (h_) CloseHandle(h_);
        h_ = nullptr;
    }

  private:
    HANDLE h_ = nullptr;
};

// One owned registry key, opened for reading in the 64-bit view (or the
// 32-bit one, where 32-bit programs register themselves).
class Chiave {
  public:
    Chiave(HKEY radice, const wchar_t* percorso, REGSAM vista = KEY_WOW64_64KEY);
    ~Chiave() {
        if (k_) RegCloseKey(k_);
    }
    Chiave(const Chiave&) = delete;
    Chiave& operator=(const Chiave&) = delete;
    HKEY get() const { return k_; }
    LSTATUS esito() const { return esito_; }
    explicit operator bool() const { return k_ != nullptr; }
    // A REG_SZ value; false when missing, of another type or unreadable.
    bool testo(const wchar_t* nome, std::wstring& valore) const;
    // The names of its sub-keys, in the registry's order.
    std::vector<std::wstring> sottochiavi() const;

  private:
    HKEY k_ = nullptr;
    LSTATUS esito_ = ERROR_SUCCESS;
};

}  // namespace piattaforma::win
