// A track attached to an input of the simulated card writes a real file,
// frame-aligned on the card's timecode, black where the signal was lost.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "capture/ingresso.h"
#include "capture/porte.h"
#include "capture/scheda_simulata.h"
#include "support/processo.h"
#include "tracks/traccia.h"

namespace fs = std::filesystem;

TEST(TracciaDaIngresso, WritesTheFramesOfItsTimecodeRangeWithBlackForTheLostSignal) {
    ScenarioScheda scenario;
    std::string errore;
    ASSERT_TRUE(leggi_scenario(R"({"porte":[{"nome":"Cam","timecode":"10:00:00:00",
        "eventi":[{"evento":"segnale_perso","da":15,"n":5}]}]})",
                               scenario, errore))
        << errore;
    SchedaSimulata scheda(scenario);
    const std::vector<Porta> porte = elenca_porte(scheda);
    Orologio orologio(25);
    Ingresso ingresso(porte[0].dispositivo, porte[0].nome, orologio);
    ASSERT_TRUE(ingresso.apri(modo_hd1080p25, 2, errore)) << errore;

    CartellaTemporanea cartella;
    FormatoTraccia formato;
    formato.mbit = 36;
    formato.canali_audio = 2;
    Traccia traccia("Cam", cartella.percorso, formato);
    const int32_t inizio = 900005;  // 10:00:00:05
    ASSERT_TRUE(traccia.parti(inizio, errore)) << errore;
    traccia.fine = inizio + 25;
    ingresso.collega(traccia);
    ASSERT_TRUE(ingresso.avvia_flussi(errore)) << errore;
    for (int i = 0; i < 3000 && !traccia.finito; ++i)  // a hang guard of a minute
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ingresso.chiudi();
    ingresso.scollega_tutte();
    traccia.ferma();
    ASSERT_TRUE(traccia.finito);
    EXPECT_EQ(traccia.errore(), "");
    const Contatori c = traccia.contatori();
    if (c.persi == 0) {
        EXPECT_EQ(c.scritti, 25);
        EXPECT_EQ(c.neri, 5);
        EXPECT_EQ(c.riempiti, 0);
    } else {
        // A machine too busy to encode in real time dropped frames in the
        // queue; they are filled, and the range is whole all the same.
        EXPECT_EQ(c.scritti + c.riempiti, 25);
    }
    EXPECT_EQ(ingresso.livelli().size(), size_t(ingresso.fotogrammi() / 12));

    const std::string mov = (fs::path(cartella.percorso) / "Cam.mov").string();
    const auto r =
        esegui_processo(FFPROBE_EXE, {"-v", "error", "-count_frames", "-of", "flat", "-show_streams",
                                      "-show_entries", "stream_tags=timecode", mov});
    EXPECT_NE(r.uscita.find("streams.stream.0.nb_read_frames=\"25\""), std::string::npos) << r.uscita;
    EXPECT_NE(r.uscita.find("timecode=\"10:00:00:05\""), std::string::npos) << r.uscita;
    EXPECT_NE(r.uscita.find("streams.stream.1.channels=2"), std::string::npos) << r.uscita;
    EXPECT_TRUE(fs::exists(fs::path(cartella.percorso) / "Cam.wav"));
}
