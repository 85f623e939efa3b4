// How many simulated inputs this machine records in DNxHD 185 without
// dropping a frame, beside the machine's encode limit measured in the same
// run: cores × one encoder's frames per second ÷ 25. One encoder's speed is
// measured on our own track encoder and, side by side, on the ffmpeg tool;
// then, on a clean and on a noisy picture, beside the unpatched FFmpeg.
// Each try runs the real program for the given seconds (60 by default) and
// samples its resident memory halfway.
//
//   bench_registrazione_n [seconds] [first N]
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/confronto_encoder.h"
#include "checks/prove.h"
#include "common/json.h"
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
    if (!e.apri("", f, 0, errore)) {
        std::printf("encoder: %s\n", errore.c_str());
        return 0;
    }
    const std::vector<uint8_t> img = immagine_prova(f.larghezza, f.altezza, 1);
    const int n = 100;
    const auto t0 = orologio::now();
    for (int i = 0; i < n; ++i) e.scrivi(img.data(), f.larghezza * 2, nullptr, errore);
    e.chiudi(errore);
    return n / std::chrono::duration<double>(orologio::now() - t0).count();
}

// The same with the ffmpeg tool, on the same picture: one thread, 4:2:2, 185 Mbit/s.
double fps_ffmpeg(const fs::path& cartella) {
    const fs::path quadro = cartella / "quadro.uyvy";
    const std::vector<uint8_t> img = immagine_prova(1920, 1080, 1);
    scrivi_file(quadro, std::string(img.begin(), img.end()));
    const std::string comando =
        std::string(FFMPEG_EXE) +
        " -v error -f rawvideo -pix_fmt uyvy422 -s 1920x1080 -r 25 -stream_loop 99 -i '" + quadro.string() +
        "' -pix_fmt yuv422p -c:v dnxhd -b:v 185M -threads 1 -f null - 2>/dev/null";
    const auto t0 = orologio::now();
    const int esito = std::system(comando.c_str());
    const double secondi = std::chrono::duration<double>(orologio::now() - t0).count();
    fs::remove(quadro);
    return esito == 0 ? 100 / secondi : 0;
}

long rss_kb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string riga;
    while (std::getline(in, riga)) {
        if (riga.rfind("VmRSS:", 0) == 0) return std::stol(riga.substr(6));
    }
    return -1;
}

struct Prova {
    bool riuscita = false;
    long long persi = 0;
    bool fine_mancata = false;
    long rss_kb = -1;
};

// Records n inputs for `secondi` with the real program.
Prova registra(const fs::path& programma, const fs::path& casa, int n, int secondi) {
    Prova p;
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
    const fs::path cartella = casa / ("rec " + std::to_string(n));
    fs::remove_all(cartella);
    const fs::path uscita = casa / "uscita.txt";

    const pid_t pid = fork();
    if (pid == 0) {
        setenv("HOME", casa.c_str(), 1);
        unsetenv("USERPROFILE");
        const int fd = open(uscita.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        dup2(fd, 2);
        const int nulla = open("/dev/null", O_RDONLY);
        dup2(nulla, 0);
        const std::string s = std::to_string(secondi);
        execl(programma.c_str(), "pelagora", "--porte", porte.c_str(), "--cartella", cartella.c_str(),
              "--mbit", "185", "--secondi", s.c_str(), "--forza", "--porta-marker", "0",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    std::this_thread::sleep_for(std::chrono::seconds(secondi / 2 + 2));
    p.rss_kb = rss_kb(pid);
    int stato = 0;
    waitpid(pid, &stato, 0);
    const std::string testo = leggi_file(uscita);
    p.riuscita = WIFEXITED(stato) && WEXITSTATUS(stato) == 0;
    p.fine_mancata = testo.find("not all tracks reached it") != std::string::npos;
    std::istringstream in(leggi_file(cartella / "rapporto.txt"));
    std::string riga;
    int righe = 0;
    while (std::getline(in, riga)) {
        const size_t q = riga.find(" dropped in queue ");
        if (q == std::string::npos) continue;
        ++righe;
        p.persi += std::stoll(riga.substr(q + 18));
        if (riga.find("| ERROR") != std::string::npos) p.riuscita = false;
    }
    if (righe != n) p.riuscita = false;
    fs::remove_all(cartella);
    return p;
}

}  // namespace

int main(int argc, char** argv) {
    const int secondi = argc > 1 ? std::atoi(argv[1]) : 60;
    const fs::path programma = fs::canonical("/proc/self/exe").parent_path() / "pelagora";
    const unsigned nuclei = std::thread::hardware_concurrency();
    char modello[] = "/tmp/pelagora-bench-XXXXXX";
    const fs::path casa = mkdtemp(modello);
    const double uno = fps_encoder();
    const double ff = fps_ffmpeg(casa);
    const double limite = nuclei * uno / 25.0;
    std::printf("cores %u | one DNxHD 185 encoder: ours %.1f fps, ffmpeg %.1f fps (ratio %.2f)\n", nuclei,
                uno, ff, ff > 0 ? uno / ff : 0.0);
    std::printf("encode limit: %.1f tracks (cores x fps / 25)\n", limite);
    std::printf("the encoder beside the unpatched FFmpeg of the same source:\n");
    confronto::stampa_confronto_in_processo(casa.string(), 100, 2);
    confronto::stampa_confronto(casa.string(), 100, 2);

    int n = argc > 2 ? std::atoi(argv[2]) : std::max(1, static_cast<int>(std::floor(limite)));
    int migliore = 0;
    int peggiore_con_perdite = 0;
    while (n >= 1 && n <= 64) {
        const Prova p = registra(programma, casa, n, secondi);
        const bool pulita = p.riuscita && p.persi == 0 && !p.fine_mancata;
        std::printf("N %2d: %s, dropped %lld%s, resident %.1f MB (%.1f MB per track)\n", n,
                    p.riuscita ? "recorded" : "FAILED", p.persi, p.fine_mancata ? ", end not reached" : "",
                    p.rss_kb / 1024.0, p.rss_kb / 1024.0 / n);
        std::fflush(stdout);
        if (pulita) {
            migliore = n;
            if (peggiore_con_perdite && n + 1 >= peggiore_con_perdite) break;
            ++n;
        } else {
            peggiore_con_perdite = n;
            if (migliore && n - 1 <= migliore) break;
            --n;
        }
    }
    fs::remove_all(casa);
    std::printf("largest N without dropped frames: %d of a limit of %.1f (%.0f%%)\n", migliore, limite,
                limite > 0 ? 100.0 * migliore / limite : 0.0);
    return 0;
}
