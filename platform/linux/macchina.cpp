// The inventory on Linux, each fact from the kernel's own account of it:
// /etc/os-release and uname for the system, /proc/cpuinfo and the CPU
// topology in /sys for the processor, /proc/meminfo for memory, /sys/class/drm
// and /sys/bus/pci for adapters and PCI Express links, /proc/mounts with
// /sys/class/block and /dev/disk/by-uuid for the drives, getifaddrs for the
// network.
#include "platform/macchina.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <system_error>
#include <utility>

#include "platform/ambiente.h"
#include "platform/sistema.h"
#include "platform/vista_web.h"

namespace fs = std::filesystem;

namespace piattaforma {

namespace {

// A missing or unreadable file gives an empty string, which the callers take as "not known".
// Blanks are trimmed at both ends because sysfs pads some values, such as disk models, with
// spaces.
std::string prima_riga(const fs::path& p) {
    std::ifstream f(p);
    std::string riga;
    std::getline(f, riga);
    while (!riga.empty() && (riga.back() == ' ' || riga.back() == '\n' || riga.back() == '\r'))
        riga.pop_back();
    while (!riga.empty() && riga.front() == ' ') riga.erase(riga.begin());
    return riga;
}

// Returns `altrimenti` when the file is missing, empty or does not start with a number; text after
// the number is ignored. Base 16 also accepts the "0x" prefix sysfs writes, so "0x1f" gives 31.
int intero(const fs::path& p, int base, int altrimenti) {
    const std::string t = prima_riga(p);
    if (t.empty()) return altrimenti;
    char* fine = nullptr;
    const long v = std::strtol(t.c_str(), &fine, base);
    return fine == t.c_str() ? altrimenti : int(v);
}

// A value of os-release, without its quotes.
std::string voce_os_release(const std::string& testo, const std::string& chiave) {
    std::istringstream in(testo);
    std::string riga;
    while (std::getline(in, riga)) {
        // The key must start the line and be followed by "=", so NAME does not match PRETTY_NAME
        // and VERSION does not match VERSION_ID.
        if (riga.rfind(chiave + "=", 0) != 0) continue;
        std::string v = riga.substr(chiave.size() + 1);
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'')) v = v.substr(1, v.size() - 2);
        return v;
    }
    return {};
}

// Reads until the end of the stream and not by file size, since files in /proc report a size of 0.
// A file that cannot be opened gives an empty string.
std::string leggi_tutto(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream o;
    o << f.rdbuf();
    return o.str();
}

// "8.0 GT/s PCIe" → 3.
int codice_velocita(const std::string& t) {
    if (t.empty()) return -1;
    // atof stops at the first character that is not part of the number, so the unit is ignored.
    // Text without a number gives 0, which matches no entry below and ends as -1.
    const double gt = std::atof(t.c_str());
    const double tabella[] = {2.5, 5.0, 8.0, 16.0, 32.0, 64.0};
    // The position in the table plus one is the PCI Express generation: 16.0 is at index 3 and
    // gives 4. The tolerance avoids comparing floating-point values for equality.
    for (int i = 0; i < 6; ++i)
        if (gt > tabella[i] - 0.1 && gt < tabella[i] + 0.1) return i + 1;
    return -1;
}

// Keeps the low 16 bits and pads to four digits, so 0x2A becomes "002A".
std::string esadecimale4(int v) {
    char b[8];
    std::snprintf(b, sizeof b, "%04X", unsigned(v) & 0xFFFF);
    return b;
}

// The cases are decimal while PCI class codes are usually written in hexadecimal: 12 is class
// 0x0C.
const char* nome_classe(int base) {
    switch (base) {
        case 1:
            return "Storage";
        case 2:
            return "Network";
        case 3:
            return "Display";
        case 4:
            return "Multimedia";
        case 6:
            return "Bridge";
        case 12:
            return "Serial bus";
        default:
            return "Other";
    }
}

std::string nome_pci(const fs::path& dispositivo, const std::string& venditore, const std::string& modello) {
    std::error_code ec;
    // "driver" is a link to the folder of the bound driver, and its last component is the driver's
    // name. With no driver bound the link is absent, and the name stays without the parenthesis.
    const fs::path driver = fs::read_symlink(dispositivo / "driver", ec);
    std::string nome = "PCI " + venditore + ":" + modello;
    if (!ec) nome += " (" + driver.filename().string() + ")";
    return nome;
}

}  // namespace

// Each fact is read on its own, so a source that is missing does not stop the ones after it.
Sistema leggi_sistema() {
    Sistema s;
    // The Windows text carries the distribution and the kernel; there is no
    // build number, so the "build too old" rule never fires here.
    const std::string os = leggi_tutto("/etc/os-release");
    std::string nome = voce_os_release(os, "PRETTY_NAME");
    if (nome.empty()) nome = voce_os_release(os, "NAME") + " " + voce_os_release(os, "VERSION");
    utsname u{};
    if (uname(&u) == 0) nome += std::string(nome.empty() ? "" : " ") + "(kernel " + u.release + ")";
    s.windows = nome;

    std::istringstream cpu(leggi_tutto("/proc/cpuinfo"));
    std::string riga;
    while (std::getline(cpu, riga)) {
        // The file repeats this line for each logical processor; the first one found is enough,
        // hence the break below.
        if (riga.rfind("model name", 0) != 0) continue;
        const size_t due_punti = riga.find(':');
        if (due_punti == std::string::npos) continue;
        s.processore = riga.substr(due_punti + 1);
        while (!s.processore.empty() && s.processore.front() == ' ') s.processore.erase(s.processore.begin());
        while (!s.processore.empty() && s.processore.back() == ' ') s.processore.pop_back();
        break;
    }
    // Threads are the online processors; cores are the distinct (package, core) pairs.
    const long in_linea = sysconf(_SC_NPROCESSORS_ONLN);
    s.fili = in_linea > 0 ? int(in_linea) : 0;
    std::set<std::pair<int, int>> nuclei;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/sys/devices/system/cpu", ec)) {
        const std::string n = e.path().filename().string();
        // Requiring a digit after "cpu" keeps cpu0 and cpu12 and drops neighbours such as cpufreq
        // and cpuidle.
        if (n.size() < 4 || n.rfind("cpu", 0) != 0 || !std::isdigit(static_cast<unsigned char>(n[3])))
            continue;
        const fs::path t = e.path() / "topology";
        // Core numbers repeat from one package to the next, so the package is part of the key. Two
        // threads of one core both give (0, 0) and count once, while core 0 of a second package
        // gives (1, 0) and counts separately. -2 marks a file that could not be read; a processor
        // without a core number is left out.
        const int pacchetto = intero(t / "physical_package_id", 10, -2);
        const int nucleo = intero(t / "core_id", 10, -2);
        if (nucleo != -2) nuclei.insert({pacchetto, nucleo});
    }
    // Without any topology each thread is counted as a core.
    s.nuclei = nuclei.empty() ? s.fili : int(nuclei.size());

    std::istringstream mem(leggi_tutto("/proc/meminfo"));
    // The figure is in kB and the result in units of 2^30 bytes: 16777216 kB gives 16. The offset
    // 9 is the length of "MemTotal:".
    while (std::getline(mem, riga))
        if (riga.rfind("MemTotal:", 0) == 0)
            s.memoria_gb = std::atof(riga.c_str() + 9) * 1024.0 / 1073741824.0;

    for (const auto& e : fs::directory_iterator("/sys/class/drm", ec)) {
        const std::string n = e.path().filename().string();
        // Connector entries such as card0-DP-1 lead back to their card and would list the same
        // adapter again.
        if (n.rfind("card", 0) != 0 || n.find('-') != std::string::npos) continue;
        const fs::path d = e.path() / "device";
        const int v = intero(d / "vendor", 16, -1), m = intero(d / "device", 16, -1);
        if (v < 0) continue;
        SchedaVideo sv;
        sv.nome = nome_pci(fs::canonical(d, ec), esadecimale4(v), esadecimale4(m));
        // Where the driver offers no such file, the empty text converts to 0 and the memory is
        // reported as 0.
        const int64_t vram = std::atoll(prima_riga(d / "mem_info_vram_total").c_str());
        sv.memoria_gb = double(vram) / 1073741824.0;
        s.schede_video.push_back(sv);
    }
    return s;
}

// Reads every PCI device, but returns only capture cards, storage, network and display devices,
// and those with a problem code. Link values that the kernel does not give stay at -1.
std::vector<SchedaPcie> elenco_pcie() {
    std::vector<SchedaPcie> elenco;
    std::error_code ec;
    std::vector<fs::path> dispositivi;
    for (const auto& e : fs::directory_iterator("/sys/bus/pci/devices", ec)) dispositivi.push_back(e.path());
    // Directory order is unspecified; sorting by path, which ends in the bus address, keeps the
    // list in a stable order.
    std::sort(dispositivi.begin(), dispositivi.end());
    for (const fs::path& d : dispositivi) {
        SchedaPcie s;
        const int classe = intero(d / "class", 16, -1);
        if (classe >= 0) {
            // The class file holds three bytes: base class, subclass and programming interface.
            // 0x010802 gives base 1 and subclass 8; the last byte is not used.
            s.classe_base = (classe >> 16) & 0xFF;
            s.sottoclasse = (classe >> 8) & 0xFF;
            s.classe = nome_classe(s.classe_base);
        }
        const int v = intero(d / "vendor", 16, -1), m = intero(d / "device", 16, -1);
        if (v >= 0) s.venditore = esadecimale4(v);
        s.nome = nome_pci(d, s.venditore, m >= 0 ? esadecimale4(m) : "");
        s.larghezza = intero(d / "current_link_width", 10, -1);
        s.larghezza_max = intero(d / "max_link_width", 10, -1);
        s.gts = codice_velocita(prima_riga(d / "current_link_speed"));
        s.gts_max = codice_velocita(prima_riga(d / "max_link_speed"));
        // Comes after the identity and link fields are filled in and before `acquisizione` is
        // tested below.
        classifica_pcie(s);
        // Device Manager's problem 28: a capture card no driver has claimed.
        if (s.acquisizione && !fs::exists(d / "driver", ec)) s.problema = 28;
        if (s.acquisizione || s.classe_base == 1 || s.classe_base == 2 || s.classe_base == 3 ||
            s.problema != 0)
            elenco.push_back(s);
    }
    return elenco;
}

// One entry for each mounted source, in the order of /proc/mounts. The identifier and label maps
// are built first because each mount is looked up in them by its resolved device path.
std::vector<Disco> elenco_volumi() {
    std::vector<Disco> elenco;
    // Device → UUID from the links udev keeps.
    std::map<std::string, std::string> uuid;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/dev/disk/by-uuid", ec)) {
        // The links are resolved to the real device, for example /dev/sda1, the same form that the
        // mount's source is brought to below. A link that cannot be resolved is skipped.
        const fs::path dest = fs::canonical(e.path(), ec);
        if (!ec) uuid[dest.string()] = e.path().filename().string();
    }
    std::map<std::string, std::string> etichette;
    for (const auto& e : fs::directory_iterator("/dev/disk/by-label", ec)) {
        const fs::path dest = fs::canonical(e.path(), ec);
        if (!ec) etichette[dest.string()] = e.path().filename().string();
    }
    static const std::set<std::string> locali = {"ext2",  "ext3", "ext4",  "xfs",  "btrfs", "vfat",
                                                 "exfat", "ntfs", "ntfs3", "f2fs", "zfs",   "fuseblk"};
    static const std::set<std::string> remoti = {"nfs", "nfs4", "cifs", "smb3", "fuse.sshfs"};
    std::set<std::string> visti;
    std::istringstream montaggi(leggi_tutto("/proc/mounts"));
    std::string riga;
    while (std::getline(montaggi, riga)) {
        std::istringstream campi(riga);
        std::string sorgente, punto, tipo;
        campi >> sorgente >> punto >> tipo;
        const bool remoto = remoti.count(tipo) > 0;
        // A local file system must also come from /dev, while a network one is accepted by type
        // alone since its source names a server. Pseudo file systems such as proc and tmpfs fail
        // both tests.
        if (!remoto && (!locali.count(tipo) || sorgente.rfind("/dev/", 0) != 0)) continue;
        // A loop device is an image stored in a file, not a drive of its own.
        if (sorgente.rfind("/dev/loop", 0) == 0) continue;
        // A file system mounted twice (bind mounts) is one drive.
        if (!visti.insert(sorgente).second) continue;
        // /proc/mounts writes spaces in paths as \040.
        for (size_t i; (i = punto.find("\\040")) != std::string::npos;) punto.replace(i, 4, " ");
        Disco d;
        d.lettera = punto;
        d.file_system = tipo;
        d.tipo = remoto ? "rete" : "interno";
        d.sistema = punto == "/";
        // The source may itself be a link, such as /dev/mapper/name, so it is resolved before it
        // is used as a key in the maps. A network source has no device and keeps an empty path.
        const fs::path dev = remoto ? fs::path() : fs::canonical(sorgente, ec);
        const std::string id = remoto ? "" : (uuid.count(dev.string()) ? uuid[dev.string()] : "");
        // Source and identifier together tell apart two drives that receive the same device name
        // at different times. Without an identifier the key ends in "|".
        d.chiave = sorgente + "|" + id;
        struct statvfs sv {};
        if (statvfs(punto.c_str(), &sv) == 0) {
            // Drive sizes are in decimal gigabytes, unlike the memory figures above. Free space
            // uses f_bavail, so the blocks reserved for root count neither as free here nor as
            // missing from the total.
            d.totale_gb = double(sv.f_blocks) * double(sv.f_frsize) / 1e9;
            d.libero_gb = double(sv.f_bavail) * double(sv.f_frsize) / 1e9;
        }
        if (!remoto) {
            // The partition's disk in /sys/class/block tells bus, model and removability.
            fs::path blocco = fs::canonical(fs::path("/sys/class/block") / dev.filename(), ec);
            if (!ec) {
                // A partition's folder lies inside that of its disk: .../block/sda/sda1 becomes
                // .../block/sda, where the device details are. A whole disk has no "partition"
                // entry and stays as it is.
                if (fs::exists(blocco / "partition", ec)) blocco = blocco.parent_path();
                const std::string via = blocco.string();
                const std::string disco = blocco.filename().string();
                // The order matters: USB and SATA disks are usually named "sd..." as well, so the
                // tests on the path come before the one on that name, which takes only what is
                // left.
                if (disco.rfind("nvme", 0) == 0)
                    d.bus = "NVMe";
                else if (via.find("/usb") != std::string::npos)
                    d.bus = "USB";
                else if (disco.rfind("md", 0) == 0)
                    d.bus = "RAID";
                else if (via.find("/ata") != std::string::npos)
                    d.bus = "SATA";
                else if (disco.rfind("sd", 0) == 0)
                    d.bus = "SCSI";
                else
                    d.bus = "other";
                std::string modello = prima_riga(blocco / "device" / "vendor");
                // Virtual disks give their PCI vendor id here, which tells the operator nothing.
                if (modello.rfind("0x", 0) == 0) modello.clear();
                const std::string prodotto = prima_riga(blocco / "device" / "model");
                // Vendor and model are joined by one space, and either may be missing: "ACME" and
                // "Disk 1" give "ACME Disk 1".
                if (!prodotto.empty()) modello += (modello.empty() ? "" : " ") + prodotto;
                d.modello = modello;
                // USB hard disks often report 0 in "removable", which describes the medium and not
                // the drive, so the bus is considered too.
                if (intero(blocco / "removable", 10, 0) == 1 || d.bus == "USB") d.tipo = "rimovibile";
            }
            if (etichette.count(dev.string())) d.etichetta = etichette[dev.string()];
        }
        elenco.push_back(d);
    }
    return elenco;
}

// getifaddrs returns a separate entry for each address, so entries with the same interface name
// are gathered into one card. Only interfaces that are up, are not loopback and have an IPv4
// address appear; a failed query gives an empty list.
std::vector<SchedaRete> elenco_schede_rete() {
    std::vector<SchedaRete> elenco;
    ifaddrs* lista = nullptr;
    if (getifaddrs(&lista) != 0) return elenco;
    for (ifaddrs* a = lista; a; a = a->ifa_next) {
        // An interface without an address has a null pointer here, so it is tested before the
        // family is read.
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
        if (!(a->ifa_flags & IFF_UP) || (a->ifa_flags & IFF_LOOPBACK)) continue;
        IndirizzoRete ind;
        ind.ip = ntohl(reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr);
        if (a->ifa_netmask) {
            const uint32_t maschera = ntohl(reinterpret_cast<sockaddr_in*>(a->ifa_netmask)->sin_addr.s_addr);
            ind.prefisso = __builtin_popcount(maschera);
        }
        auto it = std::find_if(elenco.begin(), elenco.end(),
                               [&](const SchedaRete& s) { return s.nome == a->ifa_name; });
        if (it == elenco.end()) {
            elenco.push_back({a->ifa_name, {}});
            // push_back may move the elements and invalidate iterators, so the position of the new
            // card is taken again.
            it = elenco.end() - 1;
        }
        it->indirizzi.push_back(ind);
    }
    freeifaddrs(lista);
    return elenco;
}

std::string nome_computer() {
    char nome[256] = {};
    // gethostname need not terminate a name it cuts short; the last byte, zeroed above and kept
    // out of its reach, does.
    if (gethostname(nome, sizeof nome - 1) != 0) return {};
    return nome;
}

// Candidates in order of preference, the folder set in the environment before the default
// installation. Nothing is checked for existence here, so a returned path may not exist.
std::vector<std::string> percorsi_modulo_resolve() {
    std::vector<std::string> percorsi;
    const std::string api = variabile_ambiente("RESOLVE_SCRIPT_API");
    if (!api.empty()) percorsi.push_back(api + "/Modules/DaVinciResolveScript.py");
    percorsi.push_back("/opt/resolve/Developer/Scripting/Modules/DaVinciResolveScript.py");
    return percorsi;
}

}  // namespace piattaforma

namespace piattaforma {

// A fixed answer on this platform; whether the view can really be loaded is a separate question,
// answered at run time below.
bool vista_web_nel_programma() { return true; }

// The window's module and the WebKitGTK it needs load here: exactly what
// decides between the window and the browser.
bool vista_web_presente() { return vista_web_caricabile(); }

}  // namespace piattaforma
