// The machine facts of the checks, from Windows itself: the active power
// scheme (PowerGetActiveScheme) and its friendly name, the Windows Update
// pause and the pending-restart keys in the registry, OneDrive and Synology
// Drive folders, and Defender's exclusion list (readable by administrators
// only).
#include "platform/ambiente.h"

#include <windows.h>
#include <powrprof.h>

#include <algorithm>
#include <filesystem>

#include "platform/sistema.h"
#include "platform/windows/testo.h"

namespace fs = std::filesystem;

namespace piattaforma {

namespace {

std::string guid_testo(const GUID& g) {
    char b[40];
    snprintf(b, sizeof b, "%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", static_cast<unsigned long>(g.Data1),
             g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
             g.Data4[7]);
    return b;
}

bool e_cartella(const std::wstring& p) {
    const DWORD a = GetFileAttributesW(p.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

std::optional<PianoEnergetico> piano_energetico() {
    GUID* attivo = nullptr;
    if (PowerGetActiveScheme(nullptr, &attivo) != ERROR_SUCCESS || !attivo) return std::nullopt;
    PianoEnergetico p;
    p.guid = guid_testo(*attivo);
    DWORD byte = 0;
    p.nome = "?";
    if (PowerReadFriendlyName(nullptr, attivo, nullptr, nullptr, nullptr, &byte) == ERROR_SUCCESS && byte > 0) {
        std::wstring nome(byte / sizeof(wchar_t) + 1, L'\0');
        if (PowerReadFriendlyName(nullptr, attivo, nullptr, nullptr, reinterpret_cast<UCHAR*>(nome.data()),
                                  &byte) == ERROR_SUCCESS) {
            nome.resize(wcsnlen(nome.c_str(), nome.size()));
            if (!nome.empty()) p.nome = win::stretto(nome);
        }
    }
    LocalFree(attivo);
    return p;
}

std::optional<std::string> pausa_aggiornamenti() {
    win::Chiave k(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\WindowsUpdate\\UX\\Settings");
    std::wstring v;
    if (!k.testo(L"PauseUpdatesExpiryTime", v)) return std::string{};
    return win::stretto(v);
}

bool riavvio_in_sospeso() {
    return bool(win::Chiave(HKEY_LOCAL_MACHINE,
                            L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\WindowsUpdate\\Auto Update\\RebootRequired")) ||
           bool(win::Chiave(HKEY_LOCAL_MACHINE,
                            L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Component Based Servicing\\RebootPending"));
}

// OneDrive names its folder in the OneDrive variable; Synology Drive keeps
// "SynologyDrive" at the root of a drive (c: to h:) or in the user's folder.
std::vector<CartellaSincronizzata> cartelle_sincronizzate() {
    std::vector<CartellaSincronizzata> r;
    bool presente = false;
    const std::string onedrive = variabile_ambiente("OneDrive", &presente);
    if (presente && !onedrive.empty()) r.push_back({"OneDrive", chiave_cartella(onedrive)});
    std::vector<std::wstring> luoghi;
    for (wchar_t l = L'c'; l <= L'h'; ++l) luoghi.push_back(std::wstring(1, l) + L":\\SynologyDrive");
    const std::string casa = variabile_ambiente("USERPROFILE", &presente);
    if (presente && !casa.empty()) luoghi.push_back(win::largo(casa) + L"\\SynologyDrive");
    std::vector<std::string> visti;
    for (const std::wstring& p : luoghi) {
        if (!e_cartella(p)) continue;
        const std::string chiave = chiave_cartella(win::stretto(p));
        if (std::find(visti.begin(), visti.end(), chiave) != visti.end()) continue;
        visti.push_back(chiave);
        r.push_back({"Synology Drive", chiave});
    }
    return r;
}

// The operating system's full-path rule (GetFullPathNameW), with no trailing
// separator except at a drive's root.
std::string chiave_cartella(const std::string& cartella) {
    const std::wstring w = win::largo(cartella);
    const DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
    std::wstring pieno;
    if (n > 0) {
        pieno.resize(n);
        const DWORD m = GetFullPathNameW(w.c_str(), n, pieno.data(), nullptr);
        pieno.resize(m < n ? m : 0);
    }
    if (pieno.empty()) pieno = w;
    while (pieno.size() > 3 && (pieno.back() == L'\\' || pieno.back() == L'/')) pieno.pop_back();
    return win::stretto(pieno);
}

// NTFS and FAT compare names without regard to case.
bool maiuscole_distinte() { return false; }

// The volume's GUID path (\\?\Volume{…}\), the same for every path on it;
// the nearest existing part of the path is asked, since the folder may not
// exist yet.
std::string disco_di(const std::string& percorso) {
    std::wstring p = win::largo(chiave_cartella(percorso));
    wchar_t radice[MAX_PATH + 1] = {};
    if (!GetVolumePathNameW(p.c_str(), radice, MAX_PATH)) return {};
    wchar_t volume[64] = {};
    if (GetVolumeNameForVolumeMountPointW(radice, volume, 64)) return win::stretto(volume);
    std::string r = win::stretto(radice);
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return r;
}

// Defender's excluded folders are the value names of one key; reading it
// needs an administrator.
EsclusioniAntivirus esclusioni_antivirus() {
    EsclusioniAntivirus e;
    win::Chiave k(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows Defender\\Exclusions\\Paths");
    if (!k) {
        e.stato = StatoEsclusioni::illeggibili;
        return e;
    }
    e.stato = StatoEsclusioni::lette;
    for (DWORD i = 0;; ++i) {
        wchar_t nome[512];
        DWORD n = 512;
        if (RegEnumValueW(k.get(), i, nome, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        e.percorsi.push_back(win::stretto(nome, int(n)));
    }
    return e;
}

}  // namespace piattaforma
