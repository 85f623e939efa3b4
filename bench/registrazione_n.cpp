// How many simulated inputs this machine records in DNxHD 185 without
// dropping a frame, on the clean pattern and on pictures with camera noise 8,
// beside the machine's encode limit measured in the same run on the same
// pictures: cores × one ffmpeg encoder's frames per second ÷ 25 (our own
// track encoder's speed is shown beside it). The ffmpeg tool converts and
// reads in threads of its own, so its frames per second are counted per
// second of processor time it used, not of the clock: that is what one core
// does. Each try runs the real program for the given seconds (60 by default)
// and samples its resident memory a few seconds after the start, halfway and
// near the end; the largest N is found by halving the range.
// Then one encoder beside the unpatched FFmpeg of the same source.
//
// The question is the processor's, not the drive's: 30 tracks of DNxHD 185
// write 700 MB/s. So the recording goes to a tmpfs (/dev/shm) whose files
// the bench empties as they grow (the program writes each block at its own
// position, so an emptied file only becomes sparse); without /dev/shm it
// goes to /tmp and the drive may set the limit.
//
// Another build of the program (an older one, say) can be measured in its
// place, with the same bench and pictures.
//
//   bench_registrazione_n [seconds] [first N, 0: from the limit] [program] [other program] [its first N]
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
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
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/confronto_encoder.h"
#include "bench/registrazione_figlio.h"
#include "capture/quadro_prova.h"
#include "checks/prove.h"
#include "common/json.h"
#include "platform/sistema.h"
#include "tracks/file_traccia.h"
#include "tracks/formati.h"

namespace fs = std::filesystem;
using orologio = std::chrono::steady_clock;

namespace {

// One second of the simulated card's pictures, clean or with camera noise.
std::vector<std::vector<uint8_t>> quadri(int rumore) {
    QuadroProva q;
    q.prepara(1920, 1080, 1, rumore);
    std::vector<std::vector<uint8_t>> v;
    for (int k = 0; k < 25; ++k) {
        q.aggiorna(k, 10 * 3600 * 25 + k);
        v.emplace_back(q.byte(), q.byte() + size_t(q.riga_byte()) * q.altezza());
    }
    return v;
}

// Frames per second of one single-threaded DNxHD 185 encoder of ours.
double fps_encoder(const std::vector<std::vector<uint8_t>>& img) {
    FormatoTraccia f;
    f.mbit = 185;
    f.thread = 1;
    FileTraccia e;
    std::string errore;
    if (!e.apri("", f, 0, errore)) {
        std::printf("encoder: %s\n", errore.c_str());
        return 0;
    }
    const int n = 100;
    const auto t0 = orologio::now();
    for (int i = 0; i < n; ++i)
        e.scrivi(img[size_t(i) % img.size()].data(), f.larghezza * 2, nullptr, errore);
    e.chiudi(errore);
    return n / std::chrono::duration<double>(orologio::now() - t0).count();
}

// The same with an ffmpeg tool, on the same pictures: one thread, 4:2:2, 185 Mbit/s.
double fps_ffmpeg(const std::string& ffmpeg, const fs::path& cartella,
                  const std::vector<std::vector<uint8_t>>& img) {
    const fs::path quadro = cartella / "quadro.uyvy";
    std::string dati;
    for (const auto& f : img) dati.append(f.begin(), f.end());
    scrivi_file(quadro, dati);
    const std::string comando =
        "'" + ffmpeg + "'" + " -v error -f rawvideo -pix_fmt uyvy422 -s 1920x1080 -r 25 -stream_loop 3 -i '" +
        quadro.string() + "' -pix_fmt yuv422p -c:v dnxhd -b:v 185M -threads 1 -f null - 2>/dev/null";
    rusage prima{};
    getrusage(RUSAGE_CHILDREN, &prima);
    const int esito = std::system(comando.c_str());
    rusage dopo{};
    getrusage(RUSAGE_CHILDREN, &dopo);
    const auto secondi = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    const double cpu = secondi(dopo.ru_utime) - secondi(prima.ru_utime) + secondi(dopo.ru_stime) -
                       secondi(prima.ru_stime);
    fs::remove(quadro);
    return esito == 0 && cpu > 0 ? 4.0 * double(img.size()) / cpu : 0;
}

// Empties the recording's large files every 100 ms while it runs.
class Svuota {
public:
    explicit Svuota(fs::path cartella) : cartella_(std::move(cartella)), filo_([this] { gira(); }) {}
    ~Svuota() {
        fine_ = true;
        filo_.join();
    }

private:
    void gira() {
        while (!fine_) {
            std::error_code ec;
            for (fs::recursive_directory_iterator i(cartella_, ec), e; !ec && i != e; i.increment(ec)) {
                std::error_code ec2;
                if (i->is_regular_file(ec2) && i->file_size(ec2) > (8u << 20)) truncate(i->path().c_str(), 0);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    fs::path cartella_;
    std::atomic<bool> fine_{false};
    std::thread filo_;
};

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
    long rss_kb = -1;         // halfway
    long rss_inizio_kb = -1;  // a few seconds after the start
    long rss_fine_kb = -1;    // a few seconds before the end
};

// Records n inputs for `secondi` with the real program.
Prova registra(const fs::path& programma, const fs::path& casa, const fs::path& destinazione, int n, int secondi,
               int rumore) {
    Prova p;
    std::string scenario = "{\"porte\": [";
    std::string porte;
    for (int i = 1; i <= n; ++i) {
        scenario += std::string(i > 1 ? "," : "") + "{\"nome\": \"Bench (" + std::to_string(i) +
                    ")\", \"timecode\": \"" + (i == 1 ? "ora" : "nessuno") +
                    "\", \"rumore\": " + std::to_string(rumore) + "}";
        porte += (i > 1 ? ";" : "") + std::string("(") + std::to_string(i) + ")";
    }
    scenario += "]}";
    fs::create_directories(casa / "Pelagora");
    scrivi_file(casa / "Pelagora" / "scheda simulata.json", scenario);
    const fs::path cartella = destinazione / ("rec " + std::to_string(n));
    fs::remove_all(cartella);
    const fs::path uscita = casa / "uscita.txt";

    const pid_t pid = avvia_registrazione_figlio(programma, casa, porte, cartella, secondi, uscita);
    std::unique_ptr<Svuota> svuota;
    if (destinazione != casa) svuota = std::make_unique<Svuota>(cartella);
    // The recording starts about two seconds after the program.
    const auto partenza = orologio::now();
    const int inizio_s = std::min(8, secondi / 2);
    std::this_thread::sleep_for(std::chrono::seconds(inizio_s));
    p.rss_inizio_kb = rss_kb(pid);
    std::this_thread::sleep_until(partenza + std::chrono::seconds(secondi / 2 + 2));
    p.rss_kb = rss_kb(pid);
    std::this_thread::sleep_until(partenza + std::chrono::seconds(std::max(secondi, inizio_s + 1)));
    p.rss_fine_kb = rss_kb(pid);
    int stato = 0;
    waitpid(pid, &stato, 0);
    svuota.reset();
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

// The largest N the program records for `secondi` without a dropped frame,
// from a first try of `primo`; the range is halved from try to try.
int piu_tracce(const fs::path& programma, const fs::path& casa, const fs::path& destinazione, int secondi,
               int rumore, int primo, double limite) {
    // The largest clean N lies in [buona, cattiva): halve until they meet.
    // The top of the range is a guess until a try there drops frames:
    // while every try is clean it is raised.
    int buona = 0, cattiva = std::max(2, static_cast<int>(std::ceil(limite)) + 2);
    bool cattiva_provata = false;
    int n = primo;
    for (;;) {
        if (cattiva - buona <= 1) {
            if (cattiva_provata || cattiva >= 64) break;
            cattiva = std::min(64, cattiva + std::max(2, cattiva / 4));
            n = cattiva - 1;
        }
        n = std::clamp(n, buona + 1, cattiva - 1);
        const Prova p = registra(programma, casa, destinazione, n, secondi, rumore);
        const bool pulita = p.riuscita && p.persi == 0 && !p.fine_mancata;
        double carico[3] = {0, 0, 0};
        getloadavg(carico, 3);
        std::printf(
            "N %2d: %s, dropped %lld%s, resident %.1f MB (%.1f MB per track); start %.1f MB, end %.1f "
            "MB; "
            "load %.1f\n",
            n, p.riuscita ? "recorded" : "FAILED", p.persi, p.fine_mancata ? ", end not reached" : "",
            p.rss_kb / 1024.0, p.rss_kb / 1024.0 / n, p.rss_inizio_kb / 1024.0, p.rss_fine_kb / 1024.0,
            carico[0]);
        std::fflush(stdout);
        if (pulita) {
            buona = n;
        } else {
            cattiva = n;
            cattiva_provata = true;
        }
        n = (buona + cattiva) / 2;
    }
    return buona;
}

}  // namespace

int main(int argc, char** argv) {
    const int secondi = argc > 1 ? std::atoi(argv[1]) : 60;
    const fs::path programma =
        argc > 3 ? fs::path(argv[3]) : fs::canonical("/proc/self/exe").parent_path() / "pelagora";
    // Another build (one on stock FFmpeg, say) counted in the same run on the same pictures.
    const fs::path altro = argc > 4 ? fs::path(argv[4]) : fs::path();
    const unsigned nuclei = static_cast<unsigned>(piattaforma::processori_disponibili());
    char modello[] = "/tmp/pelagora-bench-XXXXXX";
    const fs::path casa = mkdtemp(modello);
    fs::path destinazione = casa;
    char modello_shm[] = "/dev/shm/pelagora-bench-XXXXXX";
    if (fs::is_directory("/dev/shm") && mkdtemp(modello_shm)) destinazione = modello_shm;
    double carico[3] = {0, 0, 0};
    getloadavg(carico, 3);
    std::printf("machine: %u cores, load average %.2f %.2f %.2f; %d s a try\n", nuclei, carico[0], carico[1],
                carico[2], secondi);
    std::printf("program %s\n", programma.c_str());
    std::printf("recording into %s%s\n", destinazione.c_str(),
                destinazione == casa ? " (on the drive: its speed may set the limit)" : ", emptied as it grows");
    std::printf("the encoder beside the unpatched FFmpeg of the same source:\n");
    confronto::stampa_confronto_in_processo(casa.string(), 100, 2);
    confronto::stampa_confronto(casa.string(), 100, 2);

    const std::string non_patchato = confronto::ffmpeg_non_patchato();

    struct Esito {
        int rumore;
        double limite;
        double limite_stock;
        int migliore;
        int migliore_altro;  // -1: no other program
    };
    std::vector<Esito> esiti;
    for (const int rumore : {0, 8}) {
        const auto img = quadri(rumore);
        const double uno = fps_encoder(img);
        const double ff = fps_ffmpeg(FFMPEG_EXE, casa, img);
        const double ff_stock = non_patchato.empty() ? 0 : fps_ffmpeg(non_patchato, casa, img);
        const double limite = nuclei * ff / 25.0;
        const double limite_stock = nuclei * ff_stock / 25.0;
        std::printf("\n%s: one DNxHD 185 encoder: ffmpeg %.1f fps, ours %.1f fps (ratio %.2f)\n",
                    rumore ? "camera noise 8" : "clean pattern", ff, uno, ff > 0 ? uno / ff : 0.0);
        std::printf("encode limit: %.1f tracks (cores x ffmpeg fps / 25)\n", limite);
        if (ff_stock > 0)
            std::printf(
                "unpatched ffmpeg: %.1f fps per CPU second, so a recorder on stock FFmpeg: about %.1f "
                "tracks\n",
                ff_stock, limite_stock);

        const int primo = argc > 2 && std::atoi(argv[2]) > 0
                              ? std::atoi(argv[2])
                              : std::max(1, static_cast<int>(std::floor(0.9 * limite)));
        const int migliore = piu_tracce(programma, casa, destinazione, secondi, rumore, primo, limite);
        int migliore_altro = -1;
        if (!altro.empty()) {
            std::printf("the other program, %s:\n", altro.c_str());
            const int primo_altro =
                argc > 5 && std::atoi(argv[5]) > 0
                    ? std::atoi(argv[5])
                    : std::max(1, static_cast<int>(std::floor(0.9 * limite_stock)));
            migliore_altro = piu_tracce(altro, casa, destinazione, secondi, rumore, primo_altro, limite);
        }
        esiti.push_back({rumore, limite, limite_stock, migliore, migliore_altro});
    }
    fs::remove_all(casa);
    if (destinazione != casa) fs::remove_all(destinazione);
    std::printf("\n");
    for (const Esito& e : esiti) {
        std::printf("%s: largest N without dropped frames: %d of a limit of %.1f (%.0f%%)",
                    e.rumore ? "camera noise 8" : "clean pattern", e.migliore, e.limite,
                    e.limite > 0 ? 100.0 * e.migliore / e.limite : 0.0);
        if (e.limite_stock > 0)
            std::printf("; on stock FFmpeg about %.1f (%.2fx)", e.limite_stock, e.migliore / e.limite_stock);
        if (e.migliore_altro >= 0)
            std::printf("; the other program %d (%.2fx)", e.migliore_altro,
                        e.migliore_altro > 0 ? double(e.migliore) / e.migliore_altro : 0.0);
        std::printf("\n");
    }
    return 0;
}
