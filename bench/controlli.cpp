// Figures of the pre-recording tests on this machine: the drive paced and at
// full speed as the checks drive it, and the CPU test's encode rate beside
// ffmpeg encoding the same picture with the same codec and threads.
//   bench_controlli [folder]   (default: a fresh folder under the temp folder)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "checks/prove.h"

namespace fs = std::filesystem;

namespace {

// Frames per second ffmpeg encodes `fotogrammi` frames of the raw picture in.
double ffmpeg_fps(const fs::path& grezzo, const FormatoTraccia& f, int fotogrammi) {
    const std::string comando =
        std::string("'") + FFMPEG_EXE + "' -v error -f rawvideo -pix_fmt uyvy422 -s " +
        std::to_string(f.larghezza) + "x" + std::to_string(f.altezza) + " -r 25 -stream_loop -1 -i '" +
        grezzo.string() + "' -frames:v " + std::to_string(fotogrammi) + " -c:v dnxhd -b:v " +
        std::to_string(f.mbit) + "M -pix_fmt yuv422p -threads " + std::to_string(f.thread) + " -f null -";
    const auto inizio = std::chrono::steady_clock::now();
    if (std::system(comando.c_str()) != 0) return 0;
    return fotogrammi / std::chrono::duration<double>(std::chrono::steady_clock::now() - inizio).count();
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path cartella =
        argc > 1 ? fs::path(argv[1])
                 : fs::temp_directory_path() / ("pelagora-bench-" + std::to_string(getpid()));
    std::error_code ec;
    fs::create_directories(cartella, ec);
    if (ec) {
        std::printf("cannot create %s: %s\n", cartella.c_str(), ec.message().c_str());
        return 1;
    }
    const FormatoTraccia f;  // 1080p25, DNxHD 185, 2 channels with a WAV
    std::printf("folder %s\n", cartella.c_str());

    std::string errore;
    const fs::path prova = crea_cartella_prova(cartella, errore);
    if (prova.empty()) {
        std::printf("%s\n", errore.c_str());
        return 1;
    }
    const MisuraDisco cadenzata = prova_disco(prova, 10, blocco_scrittura(f), f.fps * 1.3, 5, UINT64_MAX);
    rimuovi_cartella_prova(prova);
    std::printf("drive paced, 10 files at %.0f MB/s for 5 s: maximum lag %.0f ms, slowest write %.0f ms%s\n",
                flusso_traccia(f) * 10 * 1.3 / 1e6, cadenzata.ritardo_max_s * 1000,
                cadenzata.scrittura_max_ms,
                cadenzata.errore.empty() ? "" : (" (" + cadenzata.errore + ")").c_str());
    const double velocita = velocita_disco(cartella.string(), 10, f, 5, 20000000000ull);
    std::printf("drive at full speed, 10 files for 5 s: %.0f MB/s (%.1f times 10 tracks)\n", velocita / 1e6,
                velocita / (flusso_traccia(f) * 10));

    for (int guadagno : {2, 8}) {
        const double nostro = prova_codifica(1, f, 5, guadagno);
        const fs::path grezzo = cartella / "immagine.uyvy";
        const auto img = immagine_prova(f.larghezza, f.altezza, guadagno);
        std::ofstream(grezzo, std::ios::binary)
            .write(reinterpret_cast<const char*>(img.data()), static_cast<std::streamsize>(img.size()));
        const double riferimento = ffmpeg_fps(grezzo, f, 125);
        fs::remove(grezzo, ec);
        std::printf("CPU, 1 encoder, gain %d: %.1f fps; ffmpeg %.1f fps; ratio %.2f\n", guadagno, nostro,
                    riferimento, riferimento > 0 ? nostro / riferimento : 0);
    }
    if (argc <= 1) fs::remove_all(cartella, ec);
    return 0;
}
