// Resident memory of one track's MOV muxer over a long event, our FFmpeg
// build beside the unpatched build of the same source: bench/mov_lungo_ab.c
// compiled at run time against each, muxing the given hours of 25 fps video
// packets with one frame's worth of audio each (the track writer's MOV
// settings) into an output that keeps nothing, so nothing reaches the disk.
// Prints, for each build, the resident memory at every simulated hour, the
// growth per track-hour, and the transient of the close (the trailer's peak
// above the memory just before it).
//
//   bench_memoria_mov [hours, 8] [audio channels, 2]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "confronto_encoder.h"

namespace fs = std::filesystem;

namespace {

struct Misura {
    long inizio = -1;
    std::vector<long> ore;  // KB after each hour
    long prima = -1, picco = -1, dopo = -1;
};

Misura esegui(const std::string& programma, double ore, int canali) {
    Misura m;
    const std::string comando = "'" + programma + "' " + std::to_string(ore) + " " + std::to_string(canali);
    FILE* p = popen(comando.c_str(), "r");
    if (!p) return m;
    char riga[256];
    while (std::fgets(riga, sizeof riga, p)) {
        long a = 0, b = 0, c = 0;
        if (std::sscanf(riga, "start %ld", &a) == 1) m.inizio = a;
        if (std::sscanf(riga, "hour %ld %ld", &a, &b) == 2) m.ore.push_back(b);
        if (std::sscanf(riga, "close %ld %ld %ld", &a, &b, &c) == 3) {
            m.prima = a;
            m.picco = b;
            m.dopo = c;
        }
    }
    if (pclose(p) != 0) m.prima = -1;
    return m;
}

}  // namespace

int main(int argc, char** argv) {
    const double ore = argc > 1 ? std::atof(argv[1]) : 8;
    const int canali = argc > 2 ? std::atoi(argv[2]) : 2;
    if (ore < 2) {
        std::fprintf(stderr, "usage: %s [hours >= 2, 8] [audio channels, 2]\n", argv[0]);
        return 2;
    }
    const std::string non_patchato = confronto::ffmpeg_non_patchato();
    const fs::path cartella = fs::temp_directory_path() / ("bench_memoria_mov_" + std::to_string(getpid()));
    fs::create_directories(cartella);
    const std::string sorgente = std::string(SOURCE_DIR) + "/bench/mov_lungo_ab.c";
    auto compila = [&](const std::string& ffmpeg, const std::string& uscita) {
        const std::string p = fs::path(ffmpeg).parent_path().parent_path().string();
        const std::string comando = "cc -O2 -o '" + uscita + "' '" + sorgente + "' -I'" + p +
                                    "/include' -L'" + p + "/lib' -lavformat -lavcodec -lavutil -lm -lpthread";
        return std::system(comando.c_str()) == 0;
    };
    const std::string nostro = (cartella / "mov_nostro").string(),
                      loro = (cartella / "mov_non_patchato").string();
    if (non_patchato.empty() || !compila(FFMPEG_EXE, nostro) || !compila(non_patchato, loro)) {
        std::printf("unpatched FFmpeg build or C compiler not available: no comparison\n");
        fs::remove_all(cartella);
        return 1;
    }
    std::printf(
        "one track's MOV (25 fps video, %d-channel 48 kHz audio, a packet each per frame), %.1f hours\n",
        canali, ore);
    std::printf("  patched   %s\n  unpatched %s\n", FFMPEG_EXE, non_patchato.c_str());
    bool ok = true;
    for (const auto& [nome, programma] : {std::pair{"patched", nostro}, std::pair{"unpatched", loro}}) {
        const Misura m = esegui(programma, ore, canali);
        if (m.prima < 0 || m.ore.size() < 2) {
            std::printf("  %-9s failed\n", nome);
            ok = false;
            continue;
        }
        std::printf("  %-9s resident MB: start %.1f", nome, m.inizio / 1024.0);
        for (size_t h = 0; h < m.ore.size(); ++h) std::printf(", %zu h %.1f", h + 1, m.ore[h] / 1024.0);
        std::printf("\n");
        // From the end of the first hour (the muxer's own buffers are in
        // place by then) to the end of the last.
        const double per_ora =
            (m.ore.back() - m.ore.front()) / 1024.0 / static_cast<double>(m.ore.size() - 1);
        std::printf(
            "  %-9s growth %.2f MB per track-hour (%.0f MB over 8 h); close: %.1f MB before, peak %.1f MB "
            "(transient +%.1f MB), %.1f MB after\n",
            nome, per_ora, per_ora * 8, m.prima / 1024.0, m.picco / 1024.0, (m.picco - m.prima) / 1024.0,
            m.dopo / 1024.0);
        std::fflush(stdout);
    }
    fs::remove_all(cartella);
    return ok ? 0 : 1;
}
