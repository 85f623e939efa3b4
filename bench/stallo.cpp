// A drive that stalls in the middle of a recording: N simulated inputs
// recorded in DNxHD 185 by the real program into a loop-mounted ext4 file
// system that is frozen (fsfreeze) for S seconds halfway through, for
// S = 0 (no stall, the baseline of the machine's own drops), 2, 5 and 10.
// For each: frames dropped per track, peak resident memory of the program,
// how long the freeze really lasted (freezing first syncs what the drive
// owes), and the program's own write-behind line. N defaults to 0.7 x the
// machine's encode limit (cores x one encoder's fps / 25, measured here).
// Needs root (loop devices, mount, fsfreeze); without it, it says so and ends.
//
//   bench_stallo [N] [program] [stalls...]     e.g. bench_stallo 8 /other/build/pelagora 2 5 10
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/registrazione_figlio.h"
#include "checks/prove.h"
#include "common/json.h"
#include "platform/sistema.h"
#include "tracks/file_traccia.h"
#include "tracks/formati.h"

namespace fs = std::filesystem;
using orologio = std::chrono::steady_clock;

namespace {

// Frames per second of one single-threaded DNxHD 185 encoder of ours.
double fps_encoder() {
    FormatoTraccia f;
    f.mbit = 185;
    f.thread = 1;
    FileTraccia e;
    std::string errore;
    if (!e.apri("", f, 0, errore)) return 0;
    const std::vector<uint8_t> img = immagine_prova(f.larghezza, f.altezza, 2);
    const int n = 60;
    const auto t0 = orologio::now();
    for (int i = 0; i < n; ++i) e.scrivi(img.data(), f.larghezza * 2, nullptr, errore);
    e.chiudi(errore);
    return n / std::chrono::duration<double>(orologio::now() - t0).count();
}

long campo_kb(pid_t pid, const char* campo) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string riga;
    const std::string c = std::string(campo) + ":";
    while (std::getline(in, riga))
        if (riga.rfind(c, 0) == 0) return std::stol(riga.substr(c.size()));
    return -1;
}

// Frames dropped so far by all tracks, from the program's last status line.
long long persi_finora(const std::string& uscita) {
    const size_t riga = uscita.rfind(" s | ");
    if (riga == std::string::npos) return 0;
    const size_t fine = uscita.find('\n', riga);
    const std::string r = uscita.substr(riga, fine == std::string::npos ? std::string::npos : fine - riga);
    const size_t p = r.find("| dropped ");
    return p == std::string::npos ? 0 : std::atoll(r.c_str() + p + 10);
}

int comando(const std::string& c) { return std::system((c + " >/dev/null 2>&1").c_str()); }

// The loop-mounted file system; unfrozen, unmounted and removed however the bench ends.
struct Volume {
    fs::path file, punto;
    bool montato = false;
    ~Volume() {
        if (montato) {
            comando("fsfreeze -u '" + punto.string() + "'");
            comando("umount '" + punto.string() + "'");
        }
        std::error_code ec;
        fs::remove(file, ec);
    }
};

struct Corsa {
    bool riuscita = false;
    std::vector<long long> persi;  // per track
    long picco_kb = -1;
    double gelo_s = 0;  // from the freeze asked to the thaw
    // Dropped by all tracks from just before the freeze to 5 s after the
    // thaw (the stall and the drain of its backlog), and elsewhere (what
    // the machine drops anyway, a processor short of time).
    long long persi_stallo = 0;
    long long persi_altrove = 0;
    std::string riga_riserva;
};

Corsa registra(const fs::path& programma, const fs::path& casa, const fs::path& punto, int n, int stallo) {
    Corsa e;
    std::string scenario = "{\"porte\": [";
    std::string porte;
    for (int i = 1; i <= n; ++i) {
        scenario += std::string(i > 1 ? "," : "") + "{\"nome\": \"Bench (" + std::to_string(i) +
                    ")\", \"timecode\": \"" + (i == 1 ? "ora" : "nessuno") + "\"}";
        porte += (i > 1 ? ";" : "") + std::string("(") + std::to_string(i) + ")";
    }
    scenario += "]}";
    fs::create_directories(casa / "Pelagora");
    scrivi_file(casa / "Pelagora" / "scheda simulata.json", scenario);
    const fs::path cartella = punto / ("rec " + std::to_string(stallo));
    fs::remove_all(cartella);
    const fs::path uscita = casa / "uscita.txt";
    fs::remove(uscita);
    // Ten seconds on either side of the stall.
    const int secondi = stallo + 20;

    const pid_t pid = avvia_registrazione_figlio(programma, casa, porte, cartella, secondi, uscita);
    std::atomic<bool> finito{false};
    std::atomic<long> picco{-1};
    std::thread campiona([&] {
        while (!finito) {
            picco = std::max(picco.load(), campo_kb(pid, "VmRSS"));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    // The recording's clock starts with its start line.
    const auto limite = orologio::now() + std::chrono::minutes(5);
    while (leggi_file(uscita).find("start at ") == std::string::npos && orologio::now() < limite)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const long long prima = persi_finora(leggi_file(uscita));
    const auto t0 = orologio::now();
    if (stallo > 0) {
        comando("fsfreeze -f '" + punto.string() + "'");
        std::this_thread::sleep_until(t0 + std::chrono::seconds(stallo));
        comando("fsfreeze -u '" + punto.string() + "'");
        e.gelo_s = std::chrono::duration<double>(orologio::now() - t0).count();
    }
    // Status lines come once a second: a second's margin on either side.
    std::this_thread::sleep_until(t0 + std::chrono::milliseconds(static_cast<int>(e.gelo_s * 1000) + 6000));
    const long long dopo = persi_finora(leggi_file(uscita));
    int stato = 0;
    waitpid(pid, &stato, 0);
    finito = true;
    campiona.join();
    e.picco_kb = picco;
    const std::string testo = leggi_file(uscita);
    e.riuscita = WIFEXITED(stato) && WEXITSTATUS(stato) == 0;
    std::istringstream righe(testo);
    for (std::string r; std::getline(righe, r);)
        if (r.rfind("write-behind: ", 0) == 0) e.riga_riserva = r;
    std::istringstream in(leggi_file(cartella / "rapporto.txt"));
    for (std::string riga; std::getline(in, riga);) {
        const size_t q = riga.find(" dropped in queue ");
        if (q == std::string::npos) continue;
        e.persi.push_back(std::stoll(riga.substr(q + 18)));
        if (riga.find("| ERROR") != std::string::npos) e.riuscita = false;
    }
    if (static_cast<int>(e.persi.size()) != n) e.riuscita = false;
    long long totale = 0;
    for (long long p : e.persi) totale += p;
    e.persi_stallo = dopo - prima;
    e.persi_altrove = totale - e.persi_stallo;
    if (!e.riuscita) std::printf("%s\n", testo.c_str());
    fs::remove_all(cartella);
    return e;
}

}  // namespace

int main(int argc, char** argv) {
    if (geteuid() != 0) {
        std::printf("bench_stallo needs root (loop device, mount, fsfreeze): skipped\n");
        return 0;
    }
    const unsigned nuclei = static_cast<unsigned>(piattaforma::processori_disponibili());
    const double uno = fps_encoder();
    const double limite = nuclei * uno / 25.0;
    const int n = argc > 1 && std::atoi(argv[1]) > 0
                      ? std::atoi(argv[1])
                      : std::max(1, static_cast<int>(std::lround(0.7 * limite)));
    const fs::path programma =
        argc > 2 ? fs::path(argv[2]) : fs::canonical("/proc/self/exe").parent_path() / "pelagora";
    std::vector<int> stalli;
    for (int i = 3; i < argc; ++i) stalli.push_back(std::atoi(argv[i]));
    if (stalli.empty()) stalli = {0, 2, 5, 10};

    char modello[] = "/var/tmp/pelagora-stallo-XXXXXX";
    const fs::path casa = mkdtemp(modello);
    {
        Volume v;
        v.file = casa / "volume.img";
        v.punto = casa / "volume";
        fs::create_directories(v.punto);
        // Room for the longest run: every track at about 24 MB/s, plus a margin.
        const int piu_lungo = *std::max_element(stalli.begin(), stalli.end()) + 20;
        const long long byte = static_cast<long long>(n) * 24'000'000LL * (piu_lungo + 10) + (2LL << 30);
        if (comando("truncate -s " + std::to_string(byte) + " '" + v.file.string() + "'") != 0 ||
            comando("mkfs.ext4 -q -F '" + v.file.string() + "'") != 0 ||
            comando("mount -o loop '" + v.file.string() + "' '" + v.punto.string() + "'") != 0) {
            std::printf("cannot make and mount a loop file system here: skipped\n");
            fs::remove_all(casa);
            return 0;
        }
        v.montato = true;

        std::printf("program %s\n", programma.c_str());
        std::printf("cores %u | one DNxHD 185 encoder %.1f fps | encode limit %.1f tracks | N = %d tracks\n",
                    nuclei, uno, limite, n);
        std::fflush(stdout);
        for (int s : stalli) {
            const Corsa e = registra(programma, casa, v.punto, n, s);
            long long somma = 0, massimo = 0, minimo = e.persi.empty() ? 0 : e.persi[0];
            for (long long p : e.persi) {
                somma += p;
                massimo = std::max(massimo, p);
                minimo = std::min(minimo, p);
            }
            std::printf(
                "stall %2d s (frozen %.1f s): %s, dropped per track min %lld max %lld total %lld (%lld "
                "from the freeze to 5 s after the thaw, %lld elsewhere) | peak resident %.0f MB (%.0f MB "
                "per track)\n",
                s, e.gelo_s, e.riuscita ? "recorded" : "FAILED", minimo, massimo, somma, e.persi_stallo,
                e.persi_altrove, e.picco_kb / 1024.0, e.picco_kb / 1024.0 / n);
            if (!e.riga_riserva.empty()) std::printf("    %s\n", e.riga_riserva.c_str());
            std::fflush(stdout);
        }
    }
    fs::remove_all(casa);
    return 0;
}
