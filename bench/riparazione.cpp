// Throughput of the repair of one interrupted track (MOV and WAV) against
// `ffmpeg -c copy` of the same interrupted files, in the same run. The track
// is written through FileTraccia by a child process that is then killed, so
// the files are exactly what a power cut leaves. The repair reads every file
// twice more than a plain copy (probe before, verification after); ffmpeg's
// time includes starting its two processes.
//
// Usage: bench_riparazione [seconds of recording, default 10]
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "repair/ripara_cartella.h"
#include "tracks/file_traccia.h"

namespace fs = std::filesystem;

namespace {

// Writes `fotogrammi` frames of one DNxHD 36 track with stereo audio and a
// WAV, then dies without closing anything.
[[noreturn]] void registra_e_muori(const fs::path& base, int fotogrammi) {
    FormatoTraccia f;
    f.mbit = 36;
    f.canali_audio = 2;
    f.wav = true;
    FileTraccia t;
    std::string errore;
    if (!t.apri(base.string(), f, 10 * 3600 * 25, errore)) {
        std::fprintf(stderr, "%s\n", errore.c_str());
        _exit(3);
    }
    const int riga = f.larghezza * 2;
    std::vector<uint8_t> immagine(static_cast<size_t>(riga) * f.altezza);
    std::vector<int32_t> audio(1920u * 2);
    for (int k = 0; k < fotogrammi; ++k) {
        for (size_t i = 0; i < immagine.size(); ++i)
            immagine[i] = static_cast<uint8_t>(16 + (i * 7 + k * 13) % 220);
        for (size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<int32_t>((k * 3840 + i) << 12);
        if (!t.scrivi(immagine.data(), riga, audio.data(), errore)) _exit(4);
    }
    raise(SIGKILL);
    _exit(5);
}

double secondi_da(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

int esegui(const std::string& comando) { return std::system(comando.c_str()); }

}  // namespace

int main(int argc, char** argv) {
    const int secondi = argc > 1 ? std::max(2, std::atoi(argv[1])) : 10;
    const fs::path radice =
        fs::temp_directory_path() / ("pelagora_bench_riparazione_" + std::to_string(getpid()));
    const fs::path originale = radice / "originale";
    fs::create_directories(originale);

    // Half a fragment more than the seconds asked, so the tail is cut short.
    const pid_t figlio = fork();
    if (figlio == 0) registra_e_muori(originale / "cam1", secondi * 25 + 12);
    int stato = 0;
    waitpid(figlio, &stato, 0);
    if (!WIFSIGNALED(stato)) {
        std::printf("the recording child did not die as planned (status %d)\n", stato);
        return 1;
    }
    const uintmax_t byte = fs::file_size(originale / "cam1.mov") + fs::file_size(originale / "cam1.wav");
    const double mb = static_cast<double>(byte) / 1e6;

    // ffmpeg copying the same two files, each into a new file.
    const fs::path copia = radice / "ffmpeg";
    fs::create_directories(copia);
    const auto t_ffmpeg = std::chrono::steady_clock::now();
    const std::string ffmpeg = std::string("'") + FFMPEG_EXE + "' -v quiet -y -i '";
    const int c1 = esegui(ffmpeg + (originale / "cam1.mov").string() + "' -map 0:v -map 0:a -c copy '" +
                          (copia / "cam1.mov").string() + "'");
    const int c2 = esegui(ffmpeg + (originale / "cam1.wav").string() + "' -c copy '" +
                          (copia / "cam1.wav").string() + "'");
    const double s_ffmpeg = secondi_da(t_ffmpeg);

    // The repair of a copy of the same folder (it moves the originals aside).
    const fs::path riparata = radice / "riparata";
    fs::copy(originale, riparata);
    std::fflush(stdout);
    std::string errore;
    const auto t_ripara = std::chrono::steady_clock::now();
    const int esito = ripara_cartella(riparata, 25, errore);
    const double s_ripara = secondi_da(t_ripara);

    std::printf("interrupted track: %d s of DNxHD 36 1080p25 + stereo WAV, %.1f MB\n", secondi, mb);
    std::printf("repair (probe, rewrite, verify): %.3f s, %.0f MB/s, result %d%s%s\n", s_ripara,
                mb / s_ripara, esito, errore.empty() ? "" : ", ", errore.c_str());
    std::printf("ffmpeg -c copy of the same files:  %.3f s, %.0f MB/s%s\n", s_ffmpeg, mb / s_ffmpeg,
                c1 == 0 && c2 == 0 ? "" : " (ffmpeg failed)");
    std::printf("repair / ffmpeg throughput: %.2f\n", s_ffmpeg / s_ripara);
    std::error_code ec;
    fs::remove_all(radice, ec);
    return esito >= 0 && errore.empty() ? 0 : 1;
}
