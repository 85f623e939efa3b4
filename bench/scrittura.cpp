// The write path of one track, measured against ffmpeg doing the same work in
// the same run:
//  (a) frames per second of FileTraccia::scrivi (unpack + encode + mux + WAV)
//      on the clean pattern and with camera noise 8, for DNxHD 185 at
//      1920x1080 with two audio channels, one encoder and one per core,
//      against the ffmpeg command line encoding the same packed 4:2:2
//      pictures with the same settings into a MOV and a WAV;
//  (b) the unpack alone in GB/s against memcpy of the same bytes;
//  (c) what Traccia::accoda costs the capture thread per frame;
//  (d) the DNxHD encoder alone on a clean and on a noisy picture (gain 2
//      and 8), 1 and 4 threads: the recorder's, our ffmpeg (same build) and
//      the unpatched ffmpeg of the same source; and the resident memory of
//      one HD encoder with FFmpeg's default highest quantiser and ours.
//  (e) what drawing the simulated card's noisy picture costs its thread.
// Usage: bench_scrittura [frames for one encoder, default 250]
//        bench_scrittura encoder [frames, default 100]   (part (d) only)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/confronto_encoder.h"
#include "capture/quadro_prova.h"
#include "platform/sistema.h"
#include "tracks/file_traccia.h"
#include "tracks/traccia.h"

namespace fs = std::filesystem;
using Orologio = std::chrono::steady_clock;

namespace {

constexpr int larghezza = 1920;
constexpr int altezza = 1080;
constexpr int riga_byte = larghezza * 2;
constexpr int canali = 2;
constexpr int campioni = 1920;  // one frame at 25 fps

double secondi_da(Orologio::time_point t) {
    return std::chrono::duration<double>(Orologio::now() - t).count();
}

// The simulated card's picture, clean or with camera noise: one second of
// frames (the square moves, the timecode counts, the noise changes), cycled.
std::vector<std::vector<uint8_t>> fotogrammi_di_prova(int rumore) {
    QuadroProva q;
    q.prepara(larghezza, altezza, 1, rumore);
    std::vector<std::vector<uint8_t>> v;
    for (int k = 0; k < 25; ++k) {
        q.aggiorna(k, 10 * 3600 * 25 + k);
        v.emplace_back(q.byte(), q.byte() + static_cast<size_t>(riga_byte) * altezza);
    }
    return v;
}

std::vector<int32_t> audio_di_prova() {
    std::vector<int32_t> a(static_cast<size_t>(campioni) * canali);
    for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<int32_t>((i * 7919u) << 12);
    return a;
}

FormatoTraccia formato_185() {
    FormatoTraccia f;
    f.mbit = 185;
    f.thread = 4;
    f.canali_audio = canali;
    f.wav = true;
    return f;
}

// Writes `n` frames through one FileTraccia; false on any error.
bool scrivi_traccia(const std::string& base, int n, const std::vector<std::vector<uint8_t>>& img,
                    const std::vector<int32_t>& audio) {
    FileTraccia t;
    std::string errore;
    bool ok = t.apri(base, formato_185(), 10 * 3600 * 25, errore);
    for (int i = 0; ok && i < n; ++i)
        ok = t.scrivi(img[static_cast<size_t>(i) % img.size()].data(), riga_byte, audio.data(), errore);
    ok = t.chiudi(errore) && ok;
    if (!ok) std::fprintf(stderr, "track %s: %s\n", base.c_str(), errore.c_str());
    return ok;
}

// A 32-bit PCM WAV of `fotogrammi` frames of the test audio, for ffmpeg.
void scrivi_wav(const std::string& file, int fotogrammi, const std::vector<int32_t>& audio) {
    std::ofstream o(file, std::ios::binary);
    auto u32 = [&](uint32_t v) { o.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { o.write(reinterpret_cast<const char*>(&v), 2); };
    const uint32_t dati = static_cast<uint32_t>(audio.size() * 4) * static_cast<uint32_t>(fotogrammi);
    o.write("RIFF", 4);
    u32(36 + dati);
    o.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(canali);
    u32(48000);
    u32(48000 * canali * 4);
    u16(canali * 4);
    u16(32);
    o.write("data", 4);
    u32(dati);
    for (int i = 0; i < fotogrammi; ++i)
        o.write(reinterpret_cast<const char*>(audio.data()), static_cast<std::streamsize>(audio.size() * 4));
}

// The same work on the ffmpeg command line: the packed picture looped,
// DNxHD 185 with 4 slice threads and BT.709 tags, 24-bit audio in the
// fragmented MOV and a broadcast WAV beside it.
std::string comando_ffmpeg(const std::string& cartella, const std::string& nome, int n) {
    const std::string c = "'" + cartella + "/";
    return std::string("'") + FFMPEG_EXE +
           "' -nostdin -v error -y -f rawvideo -pix_fmt uyvy422 -s 1920x1080 -r 25 " + "-stream_loop -1 -i " +
           c + "immagine.uyvy' -i " + c + "audio.wav' -map 0:v -map 1:a -frames:v " + std::to_string(n) +
           " -c:v dnxhd -b:v 185M -pix_fmt yuv422p -threads 4 -thread_type slice -color_primaries bt709 "
           "-color_trc bt709 -colorspace bt709 -color_range tv -c:a pcm_s24le "
           "-movflags +hybrid_fragmented+frag_keyframe+default_base_moof -min_frag_duration 1000000 "
           "-timecode 10:00:00:00 " +
           c + nome + ".mov' -map 1:a -c:a pcm_s24le -write_bext 1 -rf64 auto " + c + nome + ".wav'";
}

// Runs `quanti` writers at once (threads or ffmpeg processes) and gives
// their frames per second together.
template <class Lavoro>
double in_parallelo(int quanti, int n, Lavoro lavoro) {
    std::vector<std::thread> fili;
    std::vector<char> ok(static_cast<size_t>(quanti), 0);
    const auto t0 = Orologio::now();
    for (int i = 0; i < quanti; ++i)
        fili.emplace_back([&, i] { ok[static_cast<size_t>(i)] = lavoro(i) ? 1 : 0; });
    for (auto& f : fili) f.join();
    const double s = secondi_da(t0);
    for (char x : ok)
        if (!x) return 0;
    return quanti * n / s;
}

void rimuovi_uscite(const std::string& cartella) {
    for (const auto& e : fs::directory_iterator(cartella)) {
        const auto est = e.path().extension();
        if ((est == ".mov" || est == ".wav" || est == ".csv") && e.path().filename() != "audio.wav")
            fs::remove(e.path());
    }
}

}  // namespace

int main(int argc, char** argv) {
    // "encoder" [frames]: only part (d).
    if (argc > 1 && std::string(argv[1]) == "encoder") {
        char modello[] = "/tmp/pelagora-bench-XXXXXX";
        if (!mkdtemp(modello)) return 1;
        const int n = argc > 2 ? std::max(std::atoi(argv[2]), 10) : 100;
        std::printf("(d) the DNxHD encoder alone: ours beside the unpatched FFmpeg (machine load %.1f)\n",
                    confronto::carico_medio());
        bool ok = confronto::stampa_confronto_in_processo(modello, n, 3);
        ok = confronto::stampa_confronto(modello, n, 3) && ok;
        confronto::stampa_memoria_encoder();
        fs::remove_all(modello);
        return ok ? 0 : 1;
    }
    const int n1 = argc > 1 ? std::max(std::atoi(argv[1]), 25) : 250;
    const int nucleo = piattaforma::processori_disponibili();
    const int n_core = std::max(25, n1 / 4);

    // Files go to memory when possible, so the disk does not set the pace.
    std::string modello =
        (fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path()).string() +
        "/pelagora-bench-XXXXXX";
    if (!mkdtemp(modello.data())) {
        std::perror("temporary folder");
        return 1;
    }
    const std::string cartella = modello;
    const auto audio = audio_di_prova();
    scrivi_wav(cartella + "/audio.wav", n1, audio);

    double carico[3] = {0, 0, 0};
    if (getloadavg(carico, 3) > 0) std::printf("machine: %d cores, load average %.2f\n", nucleo, carico[0]);
    std::printf("files in %s\n", cartella.c_str());

    int errori = 0;
    std::vector<std::vector<uint8_t>> img;
    // The clean pattern encodes far faster than a camera with gain: both count.
    for (const int rumore : {0, 8}) {
        img = fotogrammi_di_prova(rumore);
        {
            std::ofstream o(cartella + "/immagine.uyvy", std::ios::binary);
            for (const auto& f : img)
                o.write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
        }
        std::printf("\n(a) write path, DNxHD 185 1920x1080, 2 channels + WAV, 4 encoder threads, %s\n",
                    rumore ? "camera noise 8" : "clean pattern");
        auto ffmpeg = [&](int i, int n) {
            const int rc = std::system(comando_ffmpeg(cartella, "ffmpeg" + std::to_string(i), n).c_str());
            if (rc != 0) std::fprintf(stderr, "ffmpeg exited with %d\n", rc);
            return rc == 0;
        };
        auto nostro = [&](int i, int n) {
            return scrivi_traccia(cartella + "/traccia" + std::to_string(i), n, img, audio);
        };
        // Warm both up once (page cache, CPU clocks). The machine may be shared:
        // the two sides take turns, and the best round of each counts.
        nostro(0, 25);
        ffmpeg(0, 25);
        rimuovi_uscite(cartella);
        auto a_turno = [&](int quanti, int n, int giri, double& r, double& f) {
            r = f = 0;
            for (int g = 0; g < giri; ++g) {
                r = std::max(r, in_parallelo(quanti, n, [&](int i) { return nostro(i, n); }));
                rimuovi_uscite(cartella);
                f = std::max(f, in_parallelo(quanti, n, [&](int i) { return ffmpeg(i, n); }));
                rimuovi_uscite(cartella);
            }
            errori += r <= 0 || f <= 0;
        };

        double r1 = 0, f1 = 0;
        a_turno(1, n1, 3, r1, f1);
        std::printf(
            "  one encoder     : recorder %7.1f fps   ffmpeg %7.1f fps   ratio %.2f  (%d frames, best of "
            "3)\n",
            r1, f1, f1 > 0 ? r1 / f1 : 0.0, n1);

        // Where the time goes: the same pictures through the bare encoder
        // (unpack + encode, no files); the difference is the mux and the WAV.
        {
            FileTraccia t;
            std::string errore;
            double migliore = 0;
            for (int g = 0; g < 3; ++g) {
                bool ok = t.apri("", formato_185(), 0, errore);
                const auto t0 = Orologio::now();
                for (int i = 0; ok && i < n1; ++i)
                    ok =
                        t.scrivi(img[static_cast<size_t>(i) % img.size()].data(), riga_byte, nullptr, errore);
                ok = t.chiudi(errore) && ok;
                if (ok) migliore = std::max(migliore, n1 / secondi_da(t0));
            }
            std::printf(
                "  encoder only    : %7.1f fps (unpack + encode, no files): %.2f ms a frame, %.2f ms with "
                "files\n",
                migliore, migliore > 0 ? 1000 / migliore : 0.0, r1 > 0 ? 1000 / r1 : 0.0);
        }

        double rn = 0, fn = 0;
        a_turno(nucleo, n_core, 2, rn, fn);
        std::printf(
            "  one per core x%d: recorder %7.1f fps   ffmpeg %7.1f fps   ratio %.2f  (%d frames each, best "
            "of "
            "2)\n",
            nucleo, rn, fn, fn > 0 ? rn / fn : 0.0, n_core);
    }

    std::printf("\n(b) unpack of one packed 4:2:2 picture (%zu bytes)\n", img[0].size());
    {
        std::vector<uint8_t> y(static_cast<size_t>(larghezza) * altezza), u(y.size() / 2), v(y.size() / 2);
        std::vector<uint8_t> copia(img[0].size());
        uint8_t* const piani[3] = {y.data(), u.data(), v.data()};
        const int passi[3] = {larghezza, larghezza / 2, larghezza / 2};
        const int giri = 400;
        spacchetta_422(img[0].data(), riga_byte, larghezza, altezza, piani, passi);
        auto t0 = Orologio::now();
        for (int i = 0; i < giri; ++i)
            spacchetta_422(img[0].data(), riga_byte, larghezza, altezza, piani, passi);
        const double s_sp = secondi_da(t0);
        std::memcpy(copia.data(), img[0].data(), img[0].size());
        t0 = Orologio::now();
        for (int i = 0; i < giri; ++i) {
            std::memcpy(copia.data(), img[0].data(), img[0].size());
            asm volatile("" : : "r"(copia.data()) : "memory");
        }
        const double s_mc = secondi_da(t0);
        const double gb = static_cast<double>(img[0].size()) * giri / 1e9;
        std::printf(
            "  unpack %6.2f GB/s (%.3f ms a frame)   memcpy %6.2f GB/s (%.3f ms)   unpack/memcpy %.2f\n",
            gb / s_sp, s_sp * 1000 / giri, gb / s_mc, s_mc * 1000 / giri, s_mc / s_sp);
    }

    std::printf("\n(c) Traccia::accoda on the capture thread, 1920x1080 with 2 channels\n");
    {
        Traccia t("accoda", cartella, formato_185());
        std::string errore;
        if (!t.parti(10 * 3600 * 25, errore)) {
            std::fprintf(stderr, "track: %s\n", errore.c_str());
            return 1;
        }
        // The writer is held while 25 frames go in, so only the hand-over is timed.
        double totale_s = 0, peggiore_s = 0;
        int fatti = 0, tc = 10 * 3600 * 25;
        for (int giro = 0; giro < 8; ++giro) {
            t.trattieni(true);
            for (int i = 0; i < 25; ++i) {
                InfoFotogramma info;
                info.segnale = true;
                info.tc = tc++;
                info.audio = campioni;
                const auto t0 = Orologio::now();
                t.accoda(img[0].data(), riga_byte, audio.data(), info);
                const double s = secondi_da(t0);
                totale_s += s;
                peggiore_s = std::max(peggiore_s, s);
                ++fatti;
            }
            t.trattieni(false);
            while (t.celle_libere() < 25) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // And with no free cell: the frame is only counted as dropped.
        t.trattieni(true);
        InfoFotogramma info;
        info.segnale = true;
        info.audio = campioni;
        for (int i = 0; i < 25; ++i) {
            info.tc = tc++;
            t.accoda(img[0].data(), riga_byte, audio.data(), info);
        }
        const int giri_pieni = 10000;
        const auto t0 = Orologio::now();
        for (int i = 0; i < giri_pieni; ++i) t.accoda(img[0].data(), riga_byte, audio.data(), info);
        const double pieno_s = secondi_da(t0);
        t.trattieni(false);
        t.ferma();
        const Contatori c = t.contatori();
        std::printf(
            "  %d frames: %.3f ms a frame on average, %.3f ms the slowest (%.1f%% of a 40 ms frame)\n", fatti,
            totale_s * 1000 / fatti, peggiore_s * 1000, totale_s * 1000 / fatti / 40 * 100);
        std::printf("  queue full: %.3f us a dropped frame (%lld dropped)\n", pieno_s * 1e6 / giri_pieni,
                    static_cast<long long>(c.persi));
        if (!t.errore().empty()) std::fprintf(stderr, "track: %s\n", t.errore().c_str());
    }

    std::printf("\n(d) the DNxHD encoder alone: ours beside the unpatched FFmpeg (machine load %.1f)\n",
                confronto::carico_medio());
    errori += !confronto::stampa_confronto_in_processo(cartella, std::max(50, n1 / 2), 3);
    errori += !confronto::stampa_confronto(cartella, std::max(50, n1 / 2), 3);
    confronto::stampa_memoria_encoder();

    std::printf("\n(e) the simulated card's picture with camera noise 8, drawn on the capture thread\n");
    for (const int lato : {1080, 2160}) {
        QuadroProva q;
        q.prepara(lato * 16 / 9, lato, 1, 8);
        const int giri = 50;
        const auto t0 = Orologio::now();
        for (int k = 0; k < giri; ++k) q.aggiorna(k, k);
        const double ms = secondi_da(t0) * 1000 / giri;
        std::printf("  %dx%d: %.2f ms a frame (%.0f%% of a 40 ms frame)\n", lato * 16 / 9, lato, ms,
                    ms / 40 * 100);
    }

    std::error_code ec;
    fs::remove_all(cartella, ec);
    return errori ? 1 : 0;
}
