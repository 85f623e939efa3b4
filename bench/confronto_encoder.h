// Shared by the write and the track-count benchmarks: the DNxHD encoder of
// our FFmpeg build (with its faster coefficient walk) beside the same FFmpeg
// built without our patches, on a clean and on a noisy picture, in the same
// run. Frames per second are given by the wall clock and per second of CPU
// time: on a shared machine the second is the steadier figure.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "checks/prove.h"
#include "tracks/file_traccia.h"

namespace confronto {

struct Velocita {
    double fps = 0;      // frames / wall-clock seconds
    double fps_cpu = 0;  // frames / CPU seconds (all threads)
};

inline double carico_medio() {
    double c[3] = {0, 0, 0};
    return getloadavg(c, 3) > 0 ? c[0] : -1;
}

// The ffmpeg tool of the unpatched build of the same source, kept in the
// build cache (built on first use); PELAGORA_FFMPEG_UNPATCHED_EXE overrides.
inline std::string ffmpeg_non_patchato() {
    if (const char* e = std::getenv("PELAGORA_FFMPEG_UNPATCHED_EXE")) return e;
    const std::string comando = "PELAGORA_FFMPEG_UNPATCHED=1 PELAGORA_FORCE_FFMPEG_BUILD=1 bash '" +
                                std::string(SOURCE_DIR) + "/tools/build-ffmpeg.sh' 2>/dev/null";
    std::string prefisso;
    if (FILE* p = popen(comando.c_str(), "r")) {
        char riga[4096];
        while (std::fgets(riga, sizeof riga, p)) prefisso = riga;
        pclose(p);
    }
    while (!prefisso.empty() && (prefisso.back() == '\n' || prefisso.back() == '\r')) prefisso.pop_back();
    return prefisso.empty() ? std::string() : prefisso + "/bin/ffmpeg";
}

// The checks' CPU-test picture (gradients and bars) with the given noise
// gain, written once as planar 4:2:2 for the ffmpeg tool: the encoder's own
// format, so the tool converts nothing and only the encoder is compared.
inline std::string scrivi_quadro(const std::string& cartella, int guadagno) {
    constexpr int w = 1920, h = 1080;
    const std::vector<uint8_t> img = immagine_prova(w, h, guadagno);
    std::vector<uint8_t> planare(static_cast<size_t>(w) * h * 2);
    uint8_t* const piani[3] = {planare.data(), planare.data() + w * h, planare.data() + w * h + w / 2 * h};
    const int passi[3] = {w, w / 2, w / 2};
    spacchetta_422(img.data(), w * 2, w, h, piani, passi);
    const std::string file = cartella + "/quadro" + std::to_string(guadagno) + ".yuv";
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(planare.data()), static_cast<std::streamsize>(planare.size()));
    return file;
}

// `ffmpeg` encoding `fotogrammi` frames of the picture in DNxHD 185 with
// `fili` slice threads, to nothing.
inline Velocita misura_ffmpeg(const std::string& ffmpeg, const std::string& quadro, int fotogrammi,
                              int fili) {
    const std::string giri = std::to_string(fotogrammi - 1), f = std::to_string(fili);
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        execl(ffmpeg.c_str(), "ffmpeg", "-nostdin", "-v", "error", "-f", "rawvideo", "-pix_fmt", "yuv422p",
              "-s", "1920x1080", "-r", "25", "-stream_loop", giri.c_str(), "-i", quadro.c_str(), "-pix_fmt",
              "yuv422p", "-c:v", "dnxhd", "-b:v", "185M", "-threads", f.c_str(), "-thread_type", "slice",
              "-f", "null", "-", static_cast<char*>(nullptr));
        _exit(127);
    }
    int stato = 0;
    rusage uso{};
    if (pid < 0 || wait4(pid, &stato, 0, &uso) != pid || !WIFEXITED(stato) || WEXITSTATUS(stato) != 0)
        return {};
    const double muro = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu =
        uso.ru_utime.tv_sec + uso.ru_stime.tv_sec + (uso.ru_utime.tv_usec + uso.ru_stime.tv_usec) / 1e6;
    return {fotogrammi / muro, cpu > 0 ? fotogrammi / cpu : 0};
}

inline double cpu_processo() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

// The recorder's own encoder (FileTraccia without files: unpack + encode),
// DNxHD 185 with `fili` slice threads. Nothing else may run in the process.
inline Velocita misura_registratore(int guadagno, int fotogrammi, int fili) {
    FormatoTraccia formato;
    formato.mbit = 185;
    formato.thread = fili;
    const std::vector<uint8_t> img = immagine_prova(formato.larghezza, formato.altezza, guadagno);
    FileTraccia t;
    std::string errore;
    if (!t.apri("", formato, 0, errore)) {
        std::fprintf(stderr, "encoder: %s\n", errore.c_str());
        return {};
    }
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = cpu_processo();
    bool ok = true;
    for (int i = 0; ok && i < fotogrammi; ++i)
        ok = t.scrivi(img.data(), formato.larghezza * 2, nullptr, errore);
    const double cpu = cpu_processo() - c0;
    const double muro = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ok = t.chiudi(errore) && ok;
    if (!ok) {
        std::fprintf(stderr, "encoder: %s\n", errore.c_str());
        return {};
    }
    return {fotogrammi / muro, cpu > 0 ? fotogrammi / cpu : 0};
}

// Prints, for a clean (gain 2) and a noisy (gain 8) picture and for 1 and 4
// threads, the recorder's encoder, our ffmpeg and the unpatched ffmpeg, each
// the best of `giri` rounds taken in turns; returns false when a side failed.
inline bool stampa_confronto(const std::string& cartella, int fotogrammi, int giri) {
    const std::string non_patchato = ffmpeg_non_patchato();
    if (non_patchato.empty()) {
        std::printf("  unpatched ffmpeg not available: no comparison\n");
        return false;
    }
    std::printf("  patched ffmpeg   %s\n  unpatched ffmpeg %s\n", FFMPEG_EXE, non_patchato.c_str());
    std::printf("  DNxHD 185 1920x1080, %d frames, best of %d; fps wall / fps per CPU second\n", fotogrammi,
                giri);
    bool ok = true;
    for (int guadagno : {2, 8}) {
        const std::string quadro = scrivi_quadro(cartella, guadagno);
        for (int fili : {1, 4}) {
            Velocita r, p, u;
            for (int g = 0; g < giri; ++g) {
                auto meglio = [](Velocita& a, const Velocita& b) {
                    a.fps = std::max(a.fps, b.fps);
                    a.fps_cpu = std::max(a.fps_cpu, b.fps_cpu);
                };
                meglio(r, misura_registratore(guadagno, fotogrammi, fili));
                meglio(p, misura_ffmpeg(FFMPEG_EXE, quadro, fotogrammi, fili));
                meglio(u, misura_ffmpeg(non_patchato, quadro, fotogrammi, fili));
            }
            ok = ok && r.fps > 0 && p.fps > 0 && u.fps > 0;
            std::printf(
                "  %-13s %d thread%s: recorder %6.1f / %6.1f   our ffmpeg %6.1f / %6.1f   unpatched %6.1f / "
                "%6.1f"
                "   speed-up %.2fx wall, %.2fx CPU   (load %.1f)\n",
                guadagno == 2 ? "clean (gain 2)" : "noise 8", fili, fili > 1 ? "s" : " ", r.fps, r.fps_cpu,
                p.fps, p.fps_cpu, u.fps, u.fps_cpu, u.fps > 0 ? p.fps / u.fps : 0.0,
                u.fps_cpu > 0 ? p.fps_cpu / u.fps_cpu : 0.0, carico_medio());
            std::fflush(stdout);
        }
        std::remove(quadro.c_str());
    }
    return ok;
}

// The encoder alone in-process: bench/codifica_ab.c compiled at run time
// against our FFmpeg and against the unpatched build, run in turns on the
// clean and the noisy picture with 1 and 4 threads (best of `giri`).
inline bool stampa_confronto_in_processo(const std::string& cartella, int fotogrammi, int giri) {
    const std::string non_patchato = ffmpeg_non_patchato();
    auto prefisso = [](const std::string& ffmpeg) {
        return std::filesystem::path(ffmpeg).parent_path().parent_path().string();
    };
    const std::string sorgente = std::string(SOURCE_DIR) + "/bench/codifica_ab.c";
    const std::string nostro = cartella + "/codifica_nostra", loro = cartella + "/codifica_non_patchata";
    auto compila = [&](const std::string& ffmpeg, const std::string& uscita) {
        const std::string p = prefisso(ffmpeg);
        const std::string comando = "cc -O2 -o '" + uscita + "' '" + sorgente + "' -I'" + p +
                                    "/include' -L'" + p + "/lib' -lavcodec -lavutil -lm -lpthread";
        return std::system(comando.c_str()) == 0;
    };
    if (non_patchato.empty() || !compila(FFMPEG_EXE, nostro) || !compila(non_patchato, loro)) {
        std::printf("  in-process comparison not available (no unpatched build or no C compiler)\n");
        return false;
    }
    auto comando_di = [&](const std::string& programma, int guadagno, int fili, bool senza_avx2 = false) {
        return "'" + programma + "' " + std::to_string(guadagno) + " " + std::to_string(fili) + " " +
               std::to_string(fotogrammi) + (senza_avx2 ? " senza-avx2" : "");
    };
    auto esegui = [&](const std::string& programma, int guadagno, int fili, bool senza_avx2 = false) {
        Velocita v;
        const std::string comando = comando_di(programma, guadagno, fili, senza_avx2);
        if (FILE* p = popen(comando.c_str(), "r")) {
            if (std::fscanf(p, "%lf %lf", &v.fps, &v.fps_cpu) != 2) v = {};
            pclose(p);
        }
        return v;
    };
    // Four copies with one thread each, started together; the slowest
    // copy's wall clock and the mean of their CPU rates.
    auto in_parallelo = [&](const std::string& programma, int guadagno) {
        const std::string comando = comando_di(programma, guadagno, 1);
        FILE* p[4] = {};
        for (FILE*& f : p) f = popen(comando.c_str(), "r");
        Velocita v{1e9, 0};
        int letti = 0;
        for (FILE* f : p) {
            if (!f) continue;
            Velocita una;
            if (std::fscanf(f, "%lf %lf", &una.fps, &una.fps_cpu) == 2) {
                v.fps = std::min(v.fps, una.fps);
                v.fps_cpu += una.fps_cpu;
                ++letti;
            }
            pclose(f);
        }
        return letti == 4 ? Velocita{v.fps, v.fps_cpu / 4} : Velocita{};
    };
    std::printf(
        "  encoder alone, in-process, DNxHD 185 1920x1080, %d frames, best of %d; fps wall / per CPU "
        "second\n",
        fotogrammi, giri);
    bool ok = true;
    for (int guadagno : {2, 8}) {
        double cpu_un_filo[2] = {0, 0};  // fps per CPU second with 1 thread: ours, unpatched
        for (int fili : {1, 4}) {
            // Ours also with AVX2 hidden from it (its SSE2 forms, as on a
            // processor without AVX2).
            Velocita n, s, u;
            for (int g = 0; g < giri; ++g) {
                const Velocita a = esegui(nostro, guadagno, fili), c = esegui(nostro, guadagno, fili, true),
                               b = esegui(loro, guadagno, fili);
                n = {std::max(n.fps, a.fps), std::max(n.fps_cpu, a.fps_cpu)};
                s = {std::max(s.fps, c.fps), std::max(s.fps_cpu, c.fps_cpu)};
                u = {std::max(u.fps, b.fps), std::max(u.fps_cpu, b.fps_cpu)};
            }
            ok = ok && n.fps > 0 && u.fps > 0;
            std::printf(
                "  %-14s %d thread%s: ours %6.1f / %6.1f   unpatched %6.1f / %6.1f   speed-up %.2fx wall, "
                "%.2fx CPU"
                "   (load %.1f)\n",
                guadagno == 2 ? "clean (gain 2)" : "noise 8", fili, fili > 1 ? "s" : " ", n.fps, n.fps_cpu,
                u.fps, u.fps_cpu, u.fps > 0 ? n.fps / u.fps : 0.0,
                u.fps_cpu > 0 ? n.fps_cpu / u.fps_cpu : 0.0, carico_medio());
            std::printf("  %-14s %d thread%s: ours without AVX2 %6.1f / %6.1f   speed-up %.2fx CPU\n", "", fili,
                        fili > 1 ? "s" : " ", s.fps, s.fps_cpu, u.fps_cpu > 0 ? s.fps_cpu / u.fps_cpu : 0.0);
            if (fili == 1) {
                cpu_un_filo[0] = n.fps_cpu;
                cpu_un_filo[1] = u.fps_cpu;
            } else if (n.fps_cpu > 0 && u.fps_cpu > 0) {
                // Processor time per frame with 4 threads over that with 1.
                std::printf("  %-14s CPU per frame, 4 threads / 1 thread: ours %.2f, unpatched %.2f\n", "",
                            cpu_un_filo[0] / n.fps_cpu, cpu_un_filo[1] / u.fps_cpu);
                // Four encoders of one thread each at once, on processors of
                // their own where there are: what sharing the caches and the
                // memory with three busy neighbours costs, beside what the
                // four threads of one encoder cost.
                Velocita q, qu;
                for (int g = 0; g < giri; ++g) {
                    const Velocita a = in_parallelo(nostro, guadagno), b = in_parallelo(loro, guadagno);
                    q = {std::max(q.fps, a.fps), std::max(q.fps_cpu, a.fps_cpu)};
                    qu = {std::max(qu.fps, b.fps), std::max(qu.fps_cpu, b.fps_cpu)};
                }
                if (q.fps_cpu > 0 && qu.fps_cpu > 0)
                    std::printf(
                        "  %-14s CPU per frame, 4 one-thread encoders at once / 1 alone: ours %.2f, "
                        "unpatched "
                        "%.2f\n",
                        "", cpu_un_filo[0] / q.fps_cpu, cpu_un_filo[1] / qu.fps_cpu);
            }
            std::fflush(stdout);
        }
    }
    std::remove(nostro.c_str());
    std::remove(loro.c_str());
    return ok;
}

// Resident memory one HD encoder adds (opened, one noisy frame encoded),
// with FFmpeg's default highest quantiser and with the recorder's. Each is
// measured in a child process of its own: in one process the second group
// would reuse the pages the first one freed and seem to cost less.
inline void stampa_memoria_encoder() {
    auto rss_kb = [] {
        std::ifstream in("/proc/self/status");
        std::string riga;
        while (std::getline(in, riga))
            if (riga.rfind("VmRSS:", 0) == 0) return std::stol(riga.substr(6));
        return -1L;
    };
    FormatoTraccia formato;
    formato.mbit = 185;
    const std::vector<uint8_t> img = immagine_prova(formato.larghezza, formato.altezza, 8);
    for (int qmax : {1024, qmax_dnxhd}) {
        std::fflush(stdout);
        const pid_t pid = fork();
        if (pid < 0) {
            std::perror("fork");
            return;
        }
        if (pid > 0) {
            int stato = 0;
            waitpid(pid, &stato, 0);
            continue;
        }
        constexpr int quanti = 4;
        std::vector<FileTraccia> encoder(quanti);
        const long prima = rss_kb();
        std::string errore;
        for (auto& e : encoder) {
            e.imposta_qmax(qmax);
            if (!e.apri("", formato, 0, errore) ||
                !e.scrivi(img.data(), formato.larghezza * 2, nullptr, errore)) {
                std::fprintf(stderr, "encoder: %s\n", errore.c_str());
                std::fflush(nullptr);
                _exit(1);
            }
        }
        const long dopo = rss_kb();
        std::printf("  qmax %4d: %.1f MB resident per HD encoder (%d opened, one frame each)\n", qmax,
                    (dopo - prima) / 1024.0 / quanti, quanti);
        for (auto& e : encoder) e.chiudi(errore);
        std::fflush(nullptr);
        _exit(0);
    }
}

}  // namespace confronto
