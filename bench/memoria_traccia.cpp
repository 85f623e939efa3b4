// Where the resident memory of a 1080p25 DNxHD 185 track goes, measured step
// by step in this process: the track's cells (those with a picture) and pictures, the encoder and
// the files once opened, the first seconds of writing (encoder frames, the
// MOV fragment held until it is cut), a second copy of the same input
// (sharing the cells) and a track of another input.
//
// Pictures are handed over at 25 frames a second, as a card does; the
// longest queue of each track is printed with the figures (on a machine too
// loaded to keep up, the writing then holds more frames than a recording's).
//
// The encoder's slice threads are 4, those of a track on a machine with
// cores to spare; many tracks get fewer (tracks/formati.h).
//
//   bench_memoria_traccia [seconds of writing, 4] [encoder threads, 4]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "capture/quadro_prova.h"
#include "tracks/traccia.h"

namespace fs = std::filesystem;

namespace {

double rss_mb() {
    std::ifstream in("/proc/self/status");
    std::string riga;
    while (std::getline(in, riga))
        if (riga.rfind("VmRSS:", 0) == 0) return std::stod(riga.substr(6)) / 1024.0;
    return -1;
}

int fili = 4;

FormatoTraccia formato_185() {
    FormatoTraccia f;
    f.thread = fili;
    f.mbit = 185;
    f.canali_audio = 2;
    f.wav = true;
    return f;
}

// Hands `secondi` of noisy pictures to the tracks at 25 frames a second, as
// a card does, never dropping one: on a machine too slow for that pace the handing waits
// for a free cell, and the figure is then a stall's.
void scrivi(std::vector<Traccia*> tracce, QuadroProva& q, int32_t& tc, int secondi) {
    std::vector<int32_t> audio(1920 * 2, 0x100000);
    auto prossimo = std::chrono::steady_clock::now();
    for (int k = 0; k < secondi * 25; ++k) {
        std::this_thread::sleep_until(prossimo);
        prossimo += std::chrono::milliseconds(40);
        for (Traccia* t : tracce)
            while (t->celle_libere() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        q.aggiorna(tc, tc);
        InfoFotogramma info;
        info.segnale = true;
        info.tc = tc++;
        info.tc_dal_segnale = true;
        info.audio = 1920;
        Traccia::accoda_tutte(tracce.data(), tracce.size(), q.byte(), q.riga_byte(), audio.data(), info);
    }
    for (Traccia* t : tracce)
        while (t->contatori().scritti + t->contatori().riempiti < t->contatori().ricevuti)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

}  // namespace

int main(int argc, char** argv) {
    const int secondi = argc > 1 ? std::max(1, std::atoi(argv[1])) : 4;
    fili = argc > 2 ? std::clamp(std::atoi(argv[2]), 1, 16) : 4;
    std::printf("DNxHD 185 1080p25, %d encoder threads\n", fili);
    std::string modello = (fs::temp_directory_path() / "pelagora-memoria-XXXXXX").string();
    if (!mkdtemp(modello.data())) return 1;
    const std::string cartella = modello;
    QuadroProva q;
    q.prepara(1920, 1080, 1, 8);
    int32_t tc = 10 * 3600 * 25;
    std::string errore;

    double prima = rss_mb();
    std::printf("process before any track: %.1f MB\n", prima);
    auto passo = [&](const char* cosa) {
        const double ora = rss_mb();
        std::printf("  %-58s %+7.1f MB\n", cosa, ora - prima);
        prima = ora;
    };
    const double inizio = prima;

    auto a = std::make_unique<Traccia>("A", cartella, formato_185());
    passo("track made (cells with a picture, last picture, black picture)");
    std::printf("  (%d of the %d cells with a picture)\n", a->stato_celle().con_immagine,
                a->stato_celle().totali);
    // A track starts with every picture and gives back, after its first
    // window (10 s), those the queue did not need: a short window here, so
    // that the writing below shows the memory of the rest of a recording.
    a->finestra_celle(std::chrono::seconds(1));
    if (!a->parti(tc, errore)) return std::printf("%s\n", errore.c_str()), 1;
    passo("files and DNxHD encoder opened");
    scrivi({a.get()}, q, tc, secondi);
    passo("after writing (encoder frames, MOV fragment, I/O buffers)");
    const double una = rss_mb() - inizio;
    std::printf("one track: %.1f MB (longest queue %u cells, %d cells with a picture)\n", una,
                a->contatori().coda_max, a->stato_celle().con_immagine);

    auto b = std::make_unique<Traccia>("A copia 2", cartella, formato_185(), *a);
    passo("a copy of the same input made (shares the cells)");
    if (!b->parti(tc, errore)) return std::printf("%s\n", errore.c_str()), 1;
    scrivi({a.get(), b.get()}, q, tc, secondi);
    passo("the copy opened and writing");

    auto c = std::make_unique<Traccia>("B", cartella, formato_185());
    c->finestra_celle(std::chrono::seconds(1));
    passo("a track of another input made");
    if (!c->parti(tc, errore)) return std::printf("%s\n", errore.c_str()), 1;
    scrivi({c.get()}, q, tc, secondi);
    passo("that track opened and writing");
    std::printf("three tracks (two copies of one input, one more input): %.1f MB, %.1f MB a track\n",
                rss_mb() - inizio, (rss_mb() - inizio) / 3);
    std::printf("longest queues: %u, %u, %u cells\n", a->contatori().coda_max, b->contatori().coda_max,
                c->contatori().coda_max);
    a->ferma();
    b->ferma();
    c->ferma();
    fs::remove_all(cartella);
    return 0;
}
