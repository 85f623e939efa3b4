#include "platform/ambiente.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/sistema.h"

namespace fs = std::filesystem;

namespace piattaforma {

namespace {

std::string prima_riga(const fs::path& file) {
    std::ifstream f(file);
    std::string riga;
    std::getline(f, riga);
    return riga;
}

bool e_cartella(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

// /proc/self/mounts writes blanks and backslashes in octal ("\040").
std::string decodifica_montaggio(const std::string& t) {
    const auto ottale = [&](size_t i) { return i < t.size() && t[i] >= '0' && t[i] <= '7'; };
    std::string r;
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i] == '\\' && ottale(i + 1) && ottale(i + 2) && ottale(i + 3)) {
            r += static_cast<char>((t[i + 1] - '0') * 64 + (t[i + 2] - '0') * 8 + (t[i + 3] - '0'));
            i += 3;
        } else {
            r += t[i];
        }
    }
    return r;
}

// Mount points of block devices: the drives of this machine. Network and
// pseudo file systems are left out, so a hung network share cannot stall
// the checks.
std::vector<fs::path> radici_dischi() {
    std::vector<fs::path> r;
    std::ifstream f("/proc/self/mounts");
    std::string sorgente, punto, resto;
    while (f >> sorgente >> punto && std::getline(f, resto)) {
        if (sorgente.rfind("/dev/", 0) != 0) continue;
        const fs::path p = decodifica_montaggio(punto);
        if (std::find(r.begin(), r.end(), p) == r.end()) r.push_back(p);
    }
    return r;
}

}  // namespace

// The power plan is the CPU frequency governor: its name is the plan's name
// and "performance" is the good one. Where the cores differ, the first one
// that is not "performance" is named, since that core is what slows the
// encoders. No cpufreq interface (virtual machines, some kernels) means the
// question cannot be asked.
std::optional<PianoEnergetico> piano_energetico() {
    std::vector<std::string> regolatori;
    std::error_code ec;
    for (fs::directory_iterator it("/sys/devices/system/cpu", ec), fine; !ec && it != fine;
         it.increment(ec)) {
        const std::string nome = it->path().filename().string();
        if (nome.size() < 4 || nome.rfind("cpu", 0) != 0 ||
            !std::all_of(nome.begin() + 3, nome.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        const std::string g = prima_riga(it->path() / "cpufreq" / "scaling_governor");
        if (!g.empty()) regolatori.push_back(g);
    }
    if (regolatori.empty()) return std::nullopt;
    PianoEnergetico p;
    p.nome = "performance";
    for (const std::string& g : regolatori)
        if (g != "performance") {
            p.nome = g;
            break;
        }
    return p;
}

// Linux has no switch that pauses the package updates for a while: the
// question does not exist here.
std::optional<std::string> pausa_aggiornamenti() { return std::nullopt; }

// Debian and Ubuntu leave this file when an installed update (a kernel, the
// C library) needs a restart to take effect.
bool riavvio_in_sospeso() {
    std::error_code ec;
    return fs::exists("/var/run/reboot-required", ec);
}

// OneDrive is the folder named by the OneDrive variable when it is set (as
// its Linux clients may do); Synology Drive keeps a "SynologyDrive" folder in
// the user's home or at the root of a drive, so both are looked for.
std::vector<CartellaSincronizzata> cartelle_sincronizzate() {
    std::vector<CartellaSincronizzata> r;
    bool presente = false;
    const std::string onedrive = variabile_ambiente("OneDrive", &presente);
    if (presente && !onedrive.empty()) r.push_back({"OneDrive", chiave_cartella(onedrive)});

    std::vector<fs::path> luoghi;
    const std::string casa = variabile_ambiente("HOME", &presente);
    if (presente && !casa.empty()) luoghi.push_back(fs::path(casa) / "SynologyDrive");
    for (const fs::path& radice : radici_dischi()) luoghi.push_back(radice / "SynologyDrive");
    std::vector<std::string> visti;
    for (const fs::path& p : luoghi) {
        if (!e_cartella(p)) continue;
        const std::string chiave = chiave_cartella(p.string());
        if (std::find(visti.begin(), visti.end(), chiave) != visti.end()) continue;
        visti.push_back(chiave);
        r.push_back({"Synology Drive", chiave});
    }
    return r;
}

// The absolute path with symbolic links resolved as far as the path exists,
// so a folder reached through a link is judged where it really is.
std::string chiave_cartella(const std::string& cartella) {
    std::error_code ec;
    fs::path p = fs::absolute(fs::path(cartella), ec);
    if (ec) p = fs::path(cartella);
    fs::path c = fs::weakly_canonical(p, ec);
    if (ec) c = p.lexically_normal();
    std::string s = c.string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

// Linux file names are case-sensitive: /rec and /REC are two folders.
bool maiuscole_distinte() { return true; }

// The drive is the file system's device number, taken from the nearest part
// of the path that exists (the folder may not have been created yet).
std::string disco_di(const std::string& percorso) {
    fs::path p = percorso;
    while (!p.empty()) {
        struct stat st {};
        if (stat(p.c_str(), &st) == 0) return std::to_string(static_cast<unsigned long long>(st.st_dev));
        if (p == p.parent_path()) break;
        p = p.parent_path();
    }
    return {};
}

// Linux antivirus scanners (if any) are not the platform's own and keep no
// common exclusion list: there is nothing to read.
EsclusioniAntivirus esclusioni_antivirus() { return {}; }

}  // namespace piattaforma
