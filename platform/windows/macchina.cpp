// The inventory on Windows: the version from the registry's CurrentVersion
// key (with RtlGetVersion's build number), the processor's name from the
// registry and its cores from GetLogicalProcessorInformationEx, memory from
// GetPhysicallyInstalledSystemMemory, display adapters from
// EnumDisplayDevicesW, drives from GetLogicalDriveStringsW with
// GetVolumeInformationW and GetDiskFreeSpaceExW, network adapters from
// GetAdaptersAddresses. The PCI Express listing (SetupAPI) is not read in
// this build: the list is empty.
#include "platform/macchina.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>

#include <algorithm>
#include <vector>

#include "platform/sistema.h"
#include "platform/windows/testo.h"

namespace piattaforma {

namespace {

using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);

// The function is looked up at run time in ntdll, which is loaded in every process. 0 means the
// build is unknown, and the Windows 11 correction in leggi_sistema is then skipped.
int numero_build() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (!ntdll) return 0;
    auto f = reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
    OSVERSIONINFOW v{};
    v.dwOSVersionInfoSize = sizeof v;
    if (!f || f(&v) != 0) return 0;
    return int(v.dwBuildNumber);
}

}  // namespace

Sistema leggi_sistema() {
    Sistema s;
    win::Chiave cv(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion");
    std::wstring prodotto, versione;
    cv.testo(L"ProductName", prodotto);
    s.build = numero_build();
    // Windows 11 still calls itself "Windows 10" in ProductName.
    std::string nome = win::stretto(prodotto);
    // Builds from 22000 on are Windows 11. rfind with position 0 tests the prefix only, and the
    // ten characters of "Windows 10" are swapped, so "Windows 10 Pro" becomes "Windows 11 Pro" and
    // the edition survives.
    if (s.build >= 22000 && nome.rfind("Windows 10", 0) == 0) nome.replace(0, 10, "Windows 11");
    if (cv.testo(L"DisplayVersion", versione) && !versione.empty()) nome += " " + win::stretto(versione);
    // Both registry reads may fail and leave the name empty; a plain "Windows" stands in for it.
    s.windows = nome.empty() ? "Windows" : nome;

    win::Chiave cpu(HKEY_LOCAL_MACHINE, L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0");
    std::wstring processore;
    if (cpu.testo(L"ProcessorNameString", processore)) {
        s.processore = win::stretto(processore);
        while (!s.processore.empty() && s.processore.back() == ' ') s.processore.pop_back();
        while (!s.processore.empty() && s.processore.front() == ' ') s.processore.erase(s.processore.begin());
    }
    DWORD byte = 0;
    // Called without a buffer, this fails on purpose and leaves the needed size in byte.
    GetLogicalProcessorInformationEx(RelationProcessorCore, nullptr, &byte);
    if (byte > 0) {
        std::vector<char> buf(byte);
        if (GetLogicalProcessorInformationEx(
                RelationProcessorCore, reinterpret_cast<SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*>(buf.data()),
                &byte)) {
            // The records vary in length, so the walk advances by each one's own Size. One record
            // is one core, and the bits set in its group masks are its logical processors: eight
            // cores with two threads each add 8 to nuclei and 16 to fili.
            for (DWORD o = 0; o < byte;) {
                auto* i = reinterpret_cast<SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*>(buf.data() + o);
                ++s.nuclei;
                for (WORD g = 0; g < i->Processor.GroupCount; ++g)
                    s.fili += __builtin_popcountll(i->Processor.GroupMask[g].Mask);
                o += i->Size;
            }
        }
    }
    // When the core listing gave nothing, the thread count still comes from Windows; nuclei is
    // left as it was.
    if (s.fili == 0) s.fili = int(GetActiveProcessorCount(ALL_PROCESSOR_GROUPS));
    ULONGLONG kb = 0;
    if (GetPhysicallyInstalledSystemMemory(&kb) && kb > 0) {
        // The firmware's figure is in KiB: 16777216 * 1024 / 2^30 gives 16. The fallback below
        // counts only the memory Windows can use, which may be a little less.
        s.memoria_gb = double(kb) * 1024.0 / double(1ull << 30);
    } else {
        MEMORYSTATUSEX m{};
        m.dwLength = sizeof m;
        if (GlobalMemoryStatusEx(&m)) s.memoria_gb = double(m.ullTotalPhys) / double(1ull << 30);
    }
    DISPLAY_DEVICEW d{};
    d.cb = sizeof d;
    std::vector<std::string> visti;
    // cb is set again before each call because the structure is reused. An adapter shows up once
    // per output, so names already seen are skipped; two identical cards therefore appear as one.
    for (DWORD i = 0; EnumDisplayDevicesW(nullptr, i, &d, 0); ++i, d.cb = sizeof d) {
        const std::string nome_scheda = win::stretto(d.DeviceString);
        if (nome_scheda.empty() || std::find(visti.begin(), visti.end(), nome_scheda) != visti.end()) continue;
        visti.push_back(nome_scheda);
        s.schede_video.push_back({nome_scheda, 0});
    }
    return s;
}

std::vector<SchedaPcie> elenco_pcie() { return {}; }

std::vector<Disco> elenco_volumi() {
    std::vector<Disco> elenco;
    wchar_t lettere[512] = {};
    const DWORD n = GetLogicalDriveStringsW(511, lettere);
    // A result above 511 is the size that would have been needed, not a length, and the buffer
    // then holds no usable list.
    if (n == 0 || n > 511) return elenco;
    wchar_t sistema[MAX_PATH] = {};
    GetSystemWindowsDirectoryW(sistema, MAX_PATH);
    // The roots are packed one after another, each with its own terminator, and an empty string
    // ends the list. For "C:\" the step is 3 + 1 characters.
    for (const wchar_t* p = lettere; *p; p += wcslen(p) + 1) {
        const UINT tipo = GetDriveTypeW(p);
        // Optical drives, RAM disks and roots without a volume are left out.
        if (tipo != DRIVE_FIXED && tipo != DRIVE_REMOVABLE && tipo != DRIVE_REMOTE) continue;
        Disco d;
        // The root "C:\" is cut down to "C:"; two characters are always kept.
        d.lettera = win::stretto(p);
        while (d.lettera.size() > 2 && d.lettera.back() == '\\') d.lettera.pop_back();
        d.tipo = tipo == DRIVE_REMOTE ? "rete" : tipo == DRIVE_REMOVABLE ? "rimovibile" : "interno";
        d.bus = tipo == DRIVE_REMOTE ? "" : "other";
        wchar_t etichetta[MAX_PATH + 1] = {}, fs_nome[MAX_PATH + 1] = {};
        DWORD seriale = 0;
        // This fails for a drive with no medium, such as an empty card reader: the drive is still
        // listed, with these fields left unset.
        if (GetVolumeInformationW(p, etichetta, MAX_PATH, &seriale, nullptr, nullptr, fs_nome, MAX_PATH)) {
            d.etichetta = win::stretto(etichetta);
            d.file_system = win::stretto(fs_nome);
            char chiave[16];
            // The serial number is padded to eight hex digits, so 0x1A2B reads "00001A2B"; with
            // the terminator it fits the 16 characters.
            snprintf(chiave, sizeof chiave, "%08lX", static_cast<unsigned long>(seriale));
            d.chiave = chiave;
        }
        ULARGE_INTEGER libero{}, totale{};
        if (GetDiskFreeSpaceExW(p, &libero, &totale, nullptr)) {
            // Drive sizes are in decimal gigabytes, unlike the memory above, which is divided by
            // 2^30.
            d.totale_gb = double(totale.QuadPart) / 1e9;
            d.libero_gb = double(libero.QuadPart) / 1e9;
        }
        // The system drive is the one whose letter matches the Windows directory. If that
        // directory could not be read, sistema stays empty and no drive is marked.
        d.sistema = sistema[0] != 0 && towupper(sistema[0]) == towupper(p[0]);
        elenco.push_back(d);
    }
    return elenco;
}

std::vector<SchedaRete> elenco_schede_rete() {
    std::vector<SchedaRete> elenco;
    ULONG byte = 16384;
    std::vector<char> buf;
    ULONG r = ERROR_BUFFER_OVERFLOW;
    // On overflow the call stores the needed size in byte and the next round grows the buffer.
    // Adapters can appear between two calls, hence up to three attempts.
    for (int i = 0; i < 3 && r == ERROR_BUFFER_OVERFLOW; ++i) {
        buf.resize(byte);
        r = GetAdaptersAddresses(AF_INET, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
                                 nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()), &byte);
    }
    // Having no adapters at all is also reported as an error code, and gives the same empty list.
    if (r != NO_ERROR) return elenco;
    for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()); a; a = a->Next) {
        if (a->OperStatus != IfOperStatusUp || a->IfType == IF_TYPE_SOFTWARE_LOOPBACK) continue;
        SchedaRete s;
        s.nome = win::stretto(a->FriendlyName);
        for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
            if (!u->Address.lpSockaddr || u->Address.lpSockaddr->sa_family != AF_INET) continue;
            IndirizzoRete ind;
            // Converted to host byte order, so the first octet is the top byte and a prefix of 24
            // covers the upper 24 bits.
            ind.ip = ntohl(reinterpret_cast<sockaddr_in*>(u->Address.lpSockaddr)->sin_addr.s_addr);
            ind.prefisso = u->OnLinkPrefixLength;
            s.indirizzi.push_back(ind);
        }
        // An adapter that is up but has no IPv4 address is dropped.
        if (!s.indirizzi.empty()) elenco.push_back(s);
    }
    return elenco;
}

std::string nome_computer() {
    wchar_t nome[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD n = MAX_COMPUTERNAME_LENGTH + 1;
    if (!GetComputerNameW(nome, &n)) return {};
    // On success n no longer counts the terminator, so it is the exact length to convert.
    return win::stretto(nome, int(n));
}

// Candidates in order of preference, the environment's own setting first. Their existence is not
// checked here, and the list is never empty because the default location is always added.
std::vector<std::string> percorsi_modulo_resolve() {
    std::vector<std::string> percorsi;
    const std::string api = variabile_ambiente("RESOLVE_SCRIPT_API");
    if (!api.empty()) percorsi.push_back(api + "\\Modules\\DaVinciResolveScript.py");
    bool presente = false;
    std::string dati = variabile_ambiente("PROGRAMDATA", &presente);
    if (!presente || dati.empty()) dati = "C:\\ProgramData";
    percorsi.push_back(dati +
                       "\\Blackmagic Design\\DaVinci Resolve\\Support\\Developer\\Scripting\\Modules\\"
                       "DaVinciResolveScript.py");
    return percorsi;
}

bool vista_web_nel_programma() { return false; }

// The WebView2 runtime registers its version as "pv" under EdgeUpdate's
// client key, machine-wide or for this user; "0.0.0.0" is a leftover of an
// uninstalled one.
bool vista_web_presente() {
    const wchar_t* cliente = L"Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
    // The machine-wide entry is in the 32-bit view of the registry, named here by its explicit
    // path.
    const std::pair<HKEY, std::wstring> luoghi[] = {
        {HKEY_LOCAL_MACHINE, std::wstring(L"SOFTWARE\\WOW6432Node\\") + cliente},
        {HKEY_CURRENT_USER, std::wstring(L"Software\\") + cliente}};
    for (const auto& [radice, percorso] : luoghi) {
        HKEY k = nullptr;
        if (RegOpenKeyExW(radice, percorso.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) continue;
        wchar_t pv[64] = {};
        // One character is held back: registry strings may lack their terminator, and the zeroed
        // last element then supplies it.
        DWORD byte = sizeof pv - sizeof(wchar_t), tipo = 0;
        const bool letto = RegQueryValueExW(k, L"pv", nullptr, &tipo, reinterpret_cast<BYTE*>(pv), &byte) ==
                               ERROR_SUCCESS &&
                           tipo == REG_SZ;
        // Closed before the value is judged, so the early return leaks no key.
        RegCloseKey(k);
        if (letto && pv[0] != 0 && std::wstring(pv) != L"0.0.0.0") return true;
    }
    return false;
}

}  // namespace piattaforma
