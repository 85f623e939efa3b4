// Memory from /proc/meminfo: "in use" is total minus MemAvailable, the
// kernel's estimate of what programs can still get without swapping, which
// is what a memory-load figure means on the other platforms too.
// GPU: the only vendor-neutral utilisation counter the kernel exposes is
// amdgpu's gpu_busy_percent in sysfs; other drivers show nothing there and
// the GPU is then reported as not available.
#include "platform/linux/carico_sistema.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

namespace piattaforma {

namespace {

bool campo_kb(const std::string& testo, const char* nome, uint64_t& byte) {
    const std::string chiave = std::string("\n") + nome + ":";
    const std::string t = "\n" + testo;
    const size_t p = t.find(chiave);
    if (p == std::string::npos) return false;
    const char* inizio = t.c_str() + p + chiave.size();
    char* fine = nullptr;
    const unsigned long long kb = std::strtoull(inizio, &fine, 10);
    if (fine == inizio) return false;
    byte = static_cast<uint64_t>(kb) * 1024;
    return true;
}

std::string leggi_testo(const fs::path& p) {
    std::ifstream f(p);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

}  // namespace

bool memoria_da_meminfo(const std::string& testo, StatoMemoria& m) {
    m = StatoMemoria{};
    uint64_t totale = 0, disponibile = 0;
    if (!campo_kb(testo, "MemTotal", totale) || !campo_kb(testo, "MemAvailable", disponibile) || totale == 0)
        return false;
    disponibile = std::min(disponibile, totale);
    m.totale = totale;
    m.disponibile = disponibile;
    m.carico = 100.0 * static_cast<double>(totale - disponibile) / static_cast<double>(totale);
    return true;
}

std::optional<double> gpu_da_drm(const fs::path& drm) {
    std::optional<double> massimo;
    std::error_code ec;
    for (fs::directory_iterator it(drm, ec), fine; !ec && it != fine; it.increment(ec)) {
        const std::string nome = it->path().filename().string();
        // card0, card1…; the connector entries (card0-DP-1) share the device.
        if (nome.rfind("card", 0) != 0 || nome.find('-') != std::string::npos) continue;
        const std::string testo = leggi_testo(it->path() / "device" / "gpu_busy_percent");
        if (testo.empty()) continue;
        char* fine_numero = nullptr;
        const double v = std::strtod(testo.c_str(), &fine_numero);
        if (fine_numero == testo.c_str() || v < 0) continue;
        massimo = std::max(massimo.value_or(0.0), std::min(v, 100.0));
    }
    return massimo;
}

bool leggi_memoria(StatoMemoria& m) { return memoria_da_meminfo(leggi_testo("/proc/meminfo"), m); }

std::optional<double> utilizzo_gpu() { return gpu_da_drm("/sys/class/drm"); }

}  // namespace piattaforma
