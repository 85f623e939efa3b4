// How fast the page server answers while four simulated inputs record:
// "/stato", "/miniatura" and "/livelli" asked one after another as the page
// would, each timed from connect to the last byte; then the thumbnail JPEG
// encode alone, beside the ffmpeg tool encoding the same 320x180 picture.
//
//   bench_pagina_server [seconds of recording before measuring, 3 by default]
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "capture/driver_predefinito.h"
#include "capture/ingresso.h"
#include "capture/orologio.h"
#include "capture/porte.h"
#include "common/json.h"
#include "markers/marcatore.h"
#include "platform/connessione_tcp.h"
#include "recording/registrazione.h"
#include "web/miniature.h"
#include "web/pagina_console.h"
#include "web/parametri.h"

namespace fs = std::filesystem;
using orologio = std::chrono::steady_clock;

namespace {

double ms_da(orologio::time_point t0) {
    return std::chrono::duration<double, std::milli>(orologio::now() - t0).count();
}

// One request; the time to the last byte in ms, negative when it failed.
double chiedi(int porta, const std::string& bersaglio, size_t& byte) {
    const auto t0 = orologio::now();
    piattaforma::ConnessioneTcp c;
    if (!c.connetti("127.0.0.1", porta, 2000, 5000)) return -1;
    if (!c.invia("GET " + bersaglio + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")) return -1;
    std::string r;
    char buf[16384];
    // No Content-Length is parsed: the answer ends when ricevi returns zero or less, so the time
    // includes the wait for the server to finish with the connection.
    for (long n; (n = c.ricevi(buf, sizeof buf)) > 0;) r.append(buf, static_cast<size_t>(n));
    // The size counts the status line and headers as well as the body. It is set before the status
    // check, so a reply other than 200 still updates it, while a failed connect or send leaves the
    // caller's earlier value.
    byte = r.size();
    if (r.rfind("HTTP/1.1 200 OK", 0) != 0) return -1;
    return ms_da(t0);
}

// Sends the requests strictly in sequence through chiedi, with a 20 ms pause after each. Failures
// are counted but kept out of the timings, so the percentiles describe successful answers only,
// and the size printed is that of the last reply received.
void misura(int porta, const char* nome, const std::string& bersaglio, int volte) {
    std::vector<double> t;
    size_t byte = 0;
    int falliti = 0;
    for (int i = 0; i < volte; ++i) {
        // The counter makes each target different and joins with whichever separator fits:
        // "/stato" becomes "/stato?t=0", "/miniatura?n=0" becomes "/miniatura?n=0&t=0".
        const double ms = chiedi(
            porta,
            bersaglio + (bersaglio.find('?') == std::string::npos ? "?" : "&") + "t=" + std::to_string(i),
            byte);
        if (ms < 0)
            ++falliti;
        else
            t.push_back(ms);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::sort(t.begin(), t.end());
    if (t.empty()) {
        std::printf("%-12s all %d requests failed\n", nome, volte);
        return;
    }
    // The indexes need the sorted, non-empty vector ensured above. With 200 successes the median
    // is t[100] and the p95 is t[190]; size * 95 / 100 stays below size, so even a single timing
    // is in range.
    std::printf("%-12s median %6.2f ms  p95 %6.2f ms  max %6.2f ms  (%zu bytes, %d requests, %d failed)\n",
                nome, t[t.size() / 2], t[t.size() * 95 / 100], t.back(), byte, volte, falliti);
}

// Our encoder on a stored 320x180 picture, and the ffmpeg tool encoding the
// same picture as many times (its start-up time measured and taken off).
void misura_jpeg() {
    // Planar 4:2:2: chroma has half the width but the full height, 57600 luma bytes and 28800 for
    // each chroma plane.
    std::vector<uint8_t> y(320 * 180), cb(160 * 180), cr(160 * 180);
    // Luma is a horizontal ramp, 0 at column 0 and 255 at column 319, the same in each row.
    for (size_t i = 0; i < y.size(); ++i) y[i] = static_cast<uint8_t>((i % 320) * 255 / 319);
    for (size_t i = 0; i < cb.size(); ++i) {
        // Cb changes by row, from 64 up to 191 at row 127, then starts again at 64; Cr falls along
        // the row from 192 to 113.
        cb[i] = static_cast<uint8_t>(64 + (i / 160) % 128);
        cr[i] = static_cast<uint8_t>(192 - (i % 160) / 2);
    }
    const int volte = 500;
    size_t byte = 0;
    const auto t0 = orologio::now();
    for (int i = 0; i < volte; ++i) byte = codifica_jpeg(y, cb, cr, 320, 180).size();
    const double nostro_ms = ms_da(t0) / volte;

    const fs::path raw = fs::temp_directory_path() / "pelagora_bench_jpeg.yuv";
    // The planes are appended in the order Y, Cb, Cr, which is how rawvideo reads yuvj422p; the
    // file holds exactly one picture of 115200 bytes.
    std::string quadro(reinterpret_cast<const char*>(y.data()), y.size());
    quadro.append(reinterpret_cast<const char*>(cb.data()), cb.size());
    quadro.append(reinterpret_cast<const char*>(cr.data()), cr.size());
    scrivi_file(raw, quadro);
    // Times a whole run of the tool over n pictures. -stream_loop counts the repeats after the
    // first pass, hence n - 1. A non-zero exit gives -1, which leaves the comparison out of the
    // printed line.
    auto ffmpeg_ms = [&](int n) {
        const std::string comando =
            std::string(FFMPEG_EXE) + " -v error -f rawvideo -pix_fmt yuvj422p -s 320x180 -stream_loop " +
            std::to_string(n - 1) + " -i '" + raw.string() + "' -c:v mjpeg -q:v 4 -f null - 2>/dev/null";
        const auto t = orologio::now();
        return std::system(comando.c_str()) == 0 ? ms_da(t) : -1.0;
    };
    const double uno = ffmpeg_ms(1);
    // One picture more than volte, so that subtracting the single-picture run leaves exactly 500
    // encodes: runs of 60 ms and 310 ms would give 250 / 500 = 0.5 ms each.
    const double molti = ffmpeg_ms(volte + 1);
    fs::remove(raw);
    std::printf("JPEG encode  ours %.3f ms per picture (%zu bytes)", nostro_ms, byte);
    if (uno > 0 && molti > 0) {
        const double loro = (molti - uno) / volte;
        std::printf("; ffmpeg -c:v mjpeg -q:v 4 %.3f ms per picture; ratio ours/ffmpeg %.2f", loro,
                    loro > 0 ? nostro_ms / loro : 0.0);
    }
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    const int secondi = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    std::string avviso;
    const std::unique_ptr<DriverCattura> driver = crea_driver(avviso);
    const std::vector<Porta> porte = elenca_porte(*driver);
    FormatoTraccia formato;  // 1080p25, DNxHD 185, 2 channels

    // One clock is shared by the inputs and the recording. Declared before them, it is destroyed
    // after them.
    Orologio tempo(formato.fps);
    std::vector<std::unique_ptr<Ingresso>> ingressi;
    for (const Porta& p : porte) {
        if (!p.ingresso || ingressi.size() == 4) continue;
        auto i = std::make_unique<Ingresso>(p.dispositivo, p.nome, tempo);
        std::string errore;
        // The streams are started only if the open succeeded; whichever step fails leaves its
        // message in errore.
        if (!i->apri(modo_decklink("1080p25"), formato.canali_audio, errore) || !i->avvia_flussi(errore)) {
            std::printf("%s\n", errore.c_str());
            return 1;
        }
        ingressi.push_back(std::move(i));
    }
    // Plain pointers to objects that ingressi owns, in the same order, so they are valid only
    // while ingressi keeps its elements.
    std::vector<Ingresso*> puntatori;
    std::vector<Miniature*> miniature;
    for (auto& i : ingressi) {
        puntatori.push_back(i.get());
        miniature.push_back(&i->miniature());
    }

    const fs::path cartella =
        fs::temp_directory_path() / ("pelagora_bench_pagina_" + std::to_string(::getpid()));
    Marcatore marcatore("", formato.fps, [] { return int32_t{-1}; });
    int codice = 0;
    {
        // This block ends the recording's life before the inputs are closed and the folder is
        // removed below.
        Registrazione r(puntatori, tempo, &marcatore);
        Registrazione::Parametri p;
        p.cartella = cartella.string();
        p.formato = formato;
        p.forza = true;
        std::string errore;
        if (!r.avvia(p, errore)) {
            std::printf("%s\n", errore.c_str());
            codice = 1;
        } else {
            // Both callbacks are in place before ascolta opens the port. They capture r and other
            // locals by reference, so the server has to stop before this block ends.
            marcatore.stato = [&] {
                StatoConsole s;
                s.inizio = r.inizio();
                s.timecode = r.timecode_corrente();
                s.persi = r.persi_totali();
                s.marker = marcatore.conteggio();
                std::vector<VoceIngresso> v;
                for (Ingresso* i : puntatori) v.push_back({i->nome(), i->segnale(), i->ultimo_tc()});
                return stato_registrazione(s, v, formato.fps);
            };
            // The console routes plus the levels document of the interactive host.
            marcatore.gestore = [&](const std::string& percorso, const std::string& query, std::string& corpo,
                                    std::string& tipo) {
                if (percorso == "/livelli") {
                    std::vector<std::vector<float>> storie;
                    const size_t da = indice_livelli(query);
                    for (Ingresso* i : puntatori) storie.push_back(i->livelli(da));
                    corpo = documento_livelli(storie);
                    return true;
                }
                return gestore_console(percorso, query, corpo, tipo, miniature);
            };
            int porta = 0;
            // Tries ports 18811 to 18899 and stops at the first that can be listened on, so a port
            // already taken doesn't end the run.
            for (int prova = 18811; prova < 18900 && porta == 0; ++prova)
                if (marcatore.ascolta(prova, errore)) porta = prova;
            std::this_thread::sleep_for(std::chrono::seconds(secondi));
            std::printf("%zu inputs recording at DNxHD %d, server on port %d\n", ingressi.size(),
                        formato.mbit, porta);
            misura(porta, "/stato", "/stato", 200);
            misura(porta, "/miniatura", "/miniatura?n=0", 200);
            misura(porta, "/livelli", "/livelli?da=0", 200);
            {
                // The same status asked while 200 connections sit idle (the
                // crowd is opened afresh every half second, as the server
                // drops each at its head's deadline) and a client drips its
                // head a byte every 0.9 s.
                std::atomic<bool> basta{false};
                std::atomic<size_t> aperte{0};
                std::thread folla([&] {
                    while (!basta) {
                        // Declared inside the loop, so each round's connections are closed before
                        // the next round opens its own.
                        std::vector<std::unique_ptr<piattaforma::ConnessioneTcp>> mute;
                        for (int k = 0; k < 200; ++k) {
                            auto c = std::make_unique<piattaforma::ConnessioneTcp>();
                            if (c->connetti("127.0.0.1", porta, 2000, 1000)) mute.push_back(std::move(c));
                        }
                        // Published only after all 200 attempts, so the wait below ends with a
                        // whole round opened.
                        aperte = mute.size();
                        // The half second is slept in 100 ms steps so that basta is noticed soon
                        // and the join isn't held up.
                        for (int t = 0; t < 5 && !basta; ++t)
                            std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    }
                });
                std::thread lento([&] {
                    while (!basta) {
                        piattaforma::ConnessioneTcp c;
                        if (!c.connetti("127.0.0.1", porta, 2000, 1000)) break;
                        // No line end is ever sent, so the head stays incomplete. A failed send,
                        // or 40 bytes (about 36 s), leads to a new connection.
                        for (int b = 0; b < 40 && !basta && c.invia("G"); ++b)
                            for (int t = 0; t < 9 && !basta; ++t)
                                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    }
                });
                while (aperte == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
                std::printf("with %zu idle connections and a dripping client:\n", aperte.load());
                misura(porta, "/stato", "/stato", 200);
                // Both threads use locals of this block by reference and must be joined before it
                // closes; destroying a joinable std::thread would terminate the program.
                basta = true;
                folla.join();
                lento.join();
            }
            std::printf("dropped frames during the measurement: %lld\n",
                        static_cast<long long>(r.persi_totali()));
            // The server stops first, so that no request reads the recording while it is being
            // closed.
            marcatore.ferma_server();
            r.ferma_registrazione();
        }
    }
    for (auto& i : ingressi) i->chiudi();
    std::error_code e;
    // The error_code overload keeps a failed removal from throwing and losing the JPEG figures.
    fs::remove_all(cartella, e);
    // Runs once the inputs are closed, so recording doesn't compete with the encoders for the
    // processor. It also runs when the recording failed to start; codice still reports that.
    misura_jpeg();
    return codice;
}
