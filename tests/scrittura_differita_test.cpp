// The write-behind between the track writers and the drive: a destination
// that stalls (a gate held shut on the tracks' I/O threads) longer than the
// cells can hold costs no frame while the reserve lasts; a spent reserve
// falls back to dropping and counting frames with memory bounded; write
// errors on the I/O thread reach the track; a kill during a stall loses only
// what the stall held back.
#include "tracks/scrittura_differita.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "repair/ripara_cartella.h"
#include "support/registrazioni.h"
#include "tracks/traccia.h"

namespace fs = std::filesystem;

namespace {

constexpr int32_t dieci_ore = 10 * 3600 * 25;
constexpr const char* variabile_figlio = "PELAGORA_STALLO_FIGLIO";
// The largest block one flush of a muxer's I/O buffer hands over.
constexpr uint64_t blocco_massimo = 1 << 20;

// A destination that stalls: while shut, every write of the tracks waits.
class Cancello {
  public:
    std::function<void()> funzione() {
        return [this] {
            std::unique_lock<std::mutex> l(m_);
            aperto_.wait(l, [this] { return !chiuso_; });
        };
    }
    void chiudi() {
        std::lock_guard<std::mutex> l(m_);
        chiuso_ = true;
    }
    void apri() {
        {
            std::lock_guard<std::mutex> l(m_);
            chiuso_ = false;
        }
        aperto_.notify_all();
    }

  private:
    std::mutex m_;
    std::condition_variable aperto_;
    bool chiuso_ = false;
};

FormatoTraccia formato() {
    FormatoTraccia f;
    f.mbit = 36;
    f.canali_audio = 2;
    f.wav = true;
    return f;
}

// Waits (a hang guard only) until the condition holds.
template <class F>
bool attendi(F condizione, int secondi = 120) {
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(secondi);
    while (!condizione()) {
        if (std::chrono::steady_clock::now() > limite) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

struct Immagini {
    std::vector<uint8_t> immagine = std::vector<uint8_t>(1920 * 1080 * 2);
    std::vector<int32_t> audio = std::vector<int32_t>(1920 * 2);
};

// Frame `k` of a live input: its timecode, a picture and a frame's audio.
void consegna(Traccia& t, Immagini& i, int k) {
    std::fill(i.immagine.begin(), i.immagine.end(), static_cast<uint8_t>(16 + k % 200));
    std::fill(i.audio.begin(), i.audio.end(), k << 12);
    InfoFotogramma info;
    info.segnale = true;
    info.tc = dieci_ore + k;
    info.tc_dal_segnale = true;
    info.audio = 1920;
    t.accoda(i.immagine.data(), 3840, i.audio.data(), info);
}

// Hands frames [da, a) to every track as a card would, but never faster than
// the writers free cells: only a writer that waits for the drive can make
// this wait. False when it waited past the hang guard.
bool consegna_senza_perdite(std::vector<std::unique_ptr<Traccia>>& tracce, int da, int a) {
    Immagini i;
    for (int k = da; k < a; ++k) {
        for (auto& t : tracce) {
            if (!attendi([&] { return t->celle_libere() > 0; }, 60)) return false;
            consegna(*t, i, k);
        }
    }
    return true;
}

std::vector<std::unique_ptr<Traccia>> tracce_avviate(const fs::path& cartella, int n,
                                                     const std::shared_ptr<RiservaScrittura>& riserva) {
    std::vector<std::unique_ptr<Traccia>> tracce;
    for (int i = 1; i <= n; ++i) {
        tracce.push_back(std::make_unique<Traccia>("Cam " + std::to_string(i), cartella.string(), formato()));
        tracce.back()->usa_riserva(riserva);
        std::string errore;
        EXPECT_TRUE(tracce.back()->parti(dieci_ore, errore)) << errore;
    }
    return tracce;
}

std::string leggi_tutto(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

}  // namespace

TEST(RiservaScrittura, FromTheMachinesMemoryAndTheTracks) {
    constexpr uint64_t gib = uint64_t{1} << 30;
    constexpr uint64_t mib = uint64_t{1} << 20;
    const double dnxhd_185 = 23.6e6;     // bytes a second of one track, about
    const double dnxhr_hq_uhd = 93.6e6;  // the same at 2160p25
    struct Caso {
        const char* nome;
        uint64_t totale, disponibile;
        int tracce;
        double flusso;
        uint64_t attesa;
    };
    const Caso casi[] = {
        // 16 GiB, 14 available: 2 GiB and 8 x 128 MiB kept, at most half the memory.
        {"half the memory at most", 16 * gib, 14 * gib, 8, dnxhd_185, 8 * gib},
        // 64 GiB: an eighth kept (8 GiB) and 4 x 128 MiB.
        {"an eighth kept", 64 * gib, 20 * gib, 4, dnxhr_hq_uhd, 12 * gib - 4 * 128 * mib},
        {"two minutes of data at most", 64 * gib, 60 * gib, 1, dnxhd_185,
         static_cast<uint64_t>(dnxhd_185 * 120)},
        {"nothing to spare", 4 * gib, 2 * gib, 2, dnxhd_185, 0},
        {"no tracks counts as one", 16 * gib, 14 * gib, 0, dnxhd_185, static_cast<uint64_t>(dnxhd_185 * 120)},
    };
    for (const Caso& c : casi)
        EXPECT_EQ(riserva_per_registrazione(c.totale, c.disponibile, c.tracce, c.flusso), c.attesa) << c.nome;

    // 8 GiB for 8 tracks of 23.6 MB/s: 45.5 s, plus the second of the cells.
    EXPECT_NEAR(secondi_di_stallo(8 * gib, 8, dnxhd_185, 25, 25), 8.0 * gib / (8 * dnxhd_185) + 1, 1e-9);
    EXPECT_DOUBLE_EQ(secondi_di_stallo(0, 8, dnxhd_185, 25, 25), 1.0);
}

// The muxers write headers and then seek back to fill sizes in: every block
// lands where it was meant to, in order, whatever the drive's pace.
TEST(ScritturaDifferita, BlocksLandWhereTheyBelongInOrder) {
    CartellaTemporanea cartella;
    auto riserva = std::make_shared<RiservaScrittura>(1 << 20);
    Cancello g;
    riserva->cancello(g.funzione());
    ScritturaDifferita s(riserva);
    std::string errore;
    ASSERT_TRUE(s.avvia(errore)) << errore;
    const fs::path a = fs::path(cartella.percorso) / "a.bin";
    int codice = 0;
    const int f = s.apri(a.string(), codice);
    ASSERT_GE(f, 0) << codice;
    g.chiudi();
    const auto scrivi = [&](uint64_t pos, const std::string& t) {
        return s.scrivi(f, pos, reinterpret_cast<const uint8_t*>(t.data()), t.size());
    };
    EXPECT_EQ(scrivi(0, "AAAA"), 0);
    EXPECT_EQ(scrivi(4, "BBBB"), 0);
    EXPECT_EQ(scrivi(2, "xy"), 0);  // a size filled in over a queued block
    EXPECT_EQ(scrivi(8, "C"), 0);
    EXPECT_EQ(scrivi(1, "z"), 0);
    EXPECT_EQ(riserva->in_uso(), 12u);
    EXPECT_EQ(fs::file_size(a), 0u) << "nothing passes a stalled drive";
    g.apri();
    EXPECT_EQ(s.chiudi(f), 0);
    EXPECT_EQ(leggi_tutto(a), "AzxyBBBBC");
    EXPECT_EQ(riserva->in_uso(), 0u);
    EXPECT_EQ(riserva->picco(), 12u);

    // A file that cannot be created says why at once.
    EXPECT_EQ(s.apri((fs::path(cartella.percorso) / "no" / "b.bin").string(), codice), -1);
    EXPECT_EQ(codice, ENOENT);
}

// A write that fails on the I/O thread is kept for the file, later blocks of
// that file are let go, its close says so, and other files go on.
TEST(ScritturaDifferita, AFailedWriteIsKeptAndTold) {
    CartellaTemporanea cartella;
    const fs::path pieno = fs::path(cartella.percorso) / "pieno.bin";
    fs::create_symlink("/dev/full", pieno);  // every write: no space left
    ScritturaDifferita s(std::make_shared<RiservaScrittura>(1 << 20));
    std::string errore;
    ASSERT_TRUE(s.avvia(errore)) << errore;
    int codice = 0;
    const int f = s.apri(pieno.string(), codice);
    const int g = s.apri((fs::path(cartella.percorso) / "buono.bin").string(), codice);
    ASSERT_GE(f, 0);
    ASSERT_GE(g, 0);
    const uint8_t dati[4] = {1, 2, 3, 4};
    EXPECT_EQ(s.scrivi(f, 0, dati, 4), 0);  // queued: the drive has not answered yet
    EXPECT_EQ(s.scrivi(g, 0, dati, 4), 0);
    ASSERT_TRUE(attendi([&] { return s.errore(f) != 0; }));
    EXPECT_EQ(s.errore(f), ENOSPC);
    EXPECT_EQ(s.scrivi(f, 4, dati, 4), ENOSPC);
    EXPECT_EQ(s.errore(g), 0);
    EXPECT_EQ(s.chiudi(f), ENOSPC);
    EXPECT_EQ(s.chiudi(g), 0);
    EXPECT_EQ(fs::file_size(fs::path(cartella.percorso) / "buono.bin"), 4u);
}

// Every track writes all its frames while the drive stalls for four seconds
// of frames, four times what the cells hold: they were all encoded and
// queued before the drive moved, and the files hold them all.
TEST(ScritturaDifferita, StallLongerThanTheCellsLosesNoFrame) {
    CartellaTemporanea cartella;
    auto riserva = std::make_shared<RiservaScrittura>(uint64_t{1} << 30);
    Cancello g;
    riserva->cancello(g.funzione());
    g.chiudi();  // from before the headers: nothing reaches the drive until it opens
    auto tracce = tracce_avviate(cartella.percorso, 3, riserva);
    constexpr int n = 100;
    ASSERT_TRUE(consegna_senza_perdite(tracce, 0, n)) << "a writer waited for the stalled drive";
    for (auto& t : tracce) {
        ASSERT_TRUE(attendi([&] { return t->contatori().scritti == n; })) << t->nome();
        EXPECT_EQ(fs::file_size(fs::path(cartella.percorso) / (t->nome() + ".mov")), 0u)
            << "the drive is stalled";
    }
    EXPECT_GT(riserva->in_uso(), 0u);
    g.apri();
    for (auto& t : tracce) t->ferma();
    EXPECT_EQ(riserva->in_uso(), 0u);
    for (auto& t : tracce) {
        const Contatori c = t->contatori();
        EXPECT_EQ(c.ricevuti, n) << t->nome();
        EXPECT_EQ(c.persi, 0) << t->nome();
        EXPECT_EQ(t->errore(), "") << t->nome();
        const FattiTraccia f = leggi_traccia(fs::path(cartella.percorso) / t->nome());
        EXPECT_EQ(f.fotogrammi, n) << t->nome();
        EXPECT_EQ(f.campioni_mov, n * 1920) << t->nome();
        EXPECT_EQ(f.campioni_wav, n * 1920) << t->nome();
        EXPECT_EQ(f.timecode, "10:00:00:00") << t->nome();
        // The diagnostics went the same way: a header and one line per frame.
        EXPECT_EQ(righe_con(leggi_tutto(fs::path(cartella.percorso) / (t->nome() + ".csv")), ";").size(),
                  static_cast<size_t>(n + 1))
            << t->nome();
    }
}

// With no memory to spare the track falls back to waiting for the drive:
// its cells fill, the frames that find none are dropped and counted, the
// memory held never passes one block per track, and the files are whole.
TEST(ScritturaDifferita, SpentReserveDropsAndCountsWithMemoryBounded) {
    CartellaTemporanea cartella;
    auto riserva = std::make_shared<RiservaScrittura>(0);
    Cancello g;
    riserva->cancello(g.funzione());
    auto tracce = tracce_avviate(cartella.percorso, 2, riserva);
    g.chiudi();
    constexpr int n = 100;
    Immagini i;
    for (int k = 0; k < n; ++k)
        for (auto& t : tracce) consegna(*t, i, k);  // a card waits for nobody
    for (auto& t : tracce) {
        const Contatori c = t->contatori();
        EXPECT_EQ(c.ricevuti, n) << t->nome();
        // At most the cells and the few frames the writer took before its
        // drive's queue was full.
        EXPECT_GT(c.persi, 0) << t->nome();
    }
    EXPECT_LE(riserva->picco(), tracce.size() * blocco_massimo);
    g.apri();
    for (auto& t : tracce) t->ferma();
    EXPECT_LE(riserva->picco(), tracce.size() * blocco_massimo);
    for (auto& t : tracce) {
        const Contatori c = t->contatori();
        EXPECT_EQ(t->errore(), "") << t->nome();
        EXPECT_EQ(c.scritti + c.persi, n) << t->nome();
        const FattiTraccia f = leggi_traccia(fs::path(cartella.percorso) / t->nome());
        EXPECT_EQ(f.fotogrammi, c.scritti + c.riempiti) << t->nome();
        EXPECT_EQ(f.campioni_mov, f.fotogrammi * 1920) << t->nome();
        EXPECT_EQ(f.campioni_wav, f.fotogrammi * 1920) << t->nome();
    }
}

// A destination that refuses the data (here: every write finds the drive
// full) makes the track's error, with the reason, though the writes fail on
// the I/O thread and not where the frames are written.
TEST(ScritturaDifferita, WriteErrorsOnTheIoThreadReachTheTrack) {
    struct Caso {
        const char* file;
        const char* errore;
    };
    for (const Caso& caso : {Caso{".mov", "write: No space left on device"},
                             Caso{".wav", "WAV write: No space left on device"}}) {
        SCOPED_TRACE(caso.file);
        CartellaTemporanea cartella;
        fs::create_symlink("/dev/full", fs::path(cartella.percorso) / (std::string("Cam 1") + caso.file));
        auto tracce = tracce_avviate(cartella.percorso, 1, std::make_shared<RiservaScrittura>(64 << 20));
        ASSERT_TRUE(consegna_senza_perdite(tracce, 0, 30));
        ASSERT_TRUE(attendi([&] { return !tracce[0]->errore().empty(); }));
        tracce[0]->ferma();
        const std::string e = tracce[0]->errore();
        EXPECT_NE(e.find(caso.errore), std::string::npos) << e;
        // Nothing else failed on the way: the frames were all taken, and
        // each is either in the file or counted lost after the failure.
        const Contatori c = tracce[0]->contatori();
        EXPECT_EQ(c.scritti + c.riempiti + c.persi, 30);
    }
}

// Not a test of its own: the body of the recording child of the next test.
// Two tracks write 60 frames that reach the drive; then the drive stalls
// and 50 more frames are written into memory; then it waits to be killed.
TEST(ScritturaDifferitaFiglio, RegistraEStalla) {
    const char* cartella = std::getenv(variabile_figlio);
    if (!cartella) GTEST_SKIP() << "runs only as the child of StallKilledLosesOnlyWhatItHeld";
    std::ofstream(fs::path(cartella) / marcatore_registrazione) << "recording\n";
    auto riserva = std::make_shared<RiservaScrittura>(uint64_t{1} << 30);
    Cancello g;
    riserva->cancello(g.funzione());
    auto tracce = tracce_avviate(cartella, 2, riserva);
    if (!consegna_senza_perdite(tracce, 0, 60)) std::_Exit(3);
    for (auto& t : tracce)
        if (!attendi([&] { return t->contatori().scritti == 60; })) std::_Exit(4);
    if (!attendi([&] { return riserva->in_uso() == 0; })) std::_Exit(5);
    std::printf("on the drive 60\n");
    std::fflush(stdout);
    g.chiudi();
    if (!consegna_senza_perdite(tracce, 60, 110)) std::_Exit(6);
    for (auto& t : tracce)
        if (!attendi([&] { return t->contatori().scritti == 110; })) std::_Exit(7);
    std::printf("held %llu\n", static_cast<unsigned long long>(riserva->in_uso()));
    std::fflush(stdout);
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

// Killed while the drive stalls, with 50 frames of every track held in
// memory: the repair gives both tracks the 50 frames whose fragments reached
// the drive before the stall (the open fragment, frames 50 to 59, and what
// the stall held back are all that is lost), the same length in every file.
TEST(ScritturaDifferita, StallKilledLosesOnlyWhatItHeld) {
    CartellaTemporanea radice, casa;
    const fs::path cartella = fs::path(radice.percorso) / "registrazione";
    fs::create_directories(cartella);
    const std::string se_stesso = fs::read_symlink("/proc/self/exe").string();
    const EsitoUccisione u = esegui_e_uccidi(
        se_stesso, {"--gtest_filter=ScritturaDifferitaFiglio.*"}, {{variabile_figlio, cartella.string()}},
        [](const std::string& uscita) { return uscita.find("held ") != std::string::npos; }, 300);
    ASSERT_TRUE(u.ucciso) << u.r.uscita;
    ASSERT_NE(u.r.uscita.find("on the drive 60\n"), std::string::npos) << u.r.uscita;

    const auto r = esegui_processo(PELAGORA_EXE, {"--ripara", cartella.string()},
                                   {{"HOME", casa.percorso}, {"USERPROFILE", ""}});
    EXPECT_EQ(r.codice, 0) << r.uscita;
    for (const char* t : {"Cam 1", "Cam 2"}) {
        const FattiTraccia f = leggi_traccia(cartella / t);
        EXPECT_EQ(f.fotogrammi, 50) << t << "\n" << r.uscita;
        EXPECT_EQ(f.campioni_mov, 50 * 1920) << t;
        EXPECT_EQ(f.campioni_wav, 50 * 1920) << t;
        EXPECT_EQ(f.timecode, "10:00:00:00") << t;
    }
    EXPECT_FALSE(fs::exists(cartella / marcatore_registrazione));
}

// The operator learns at the start how long a drive may stall.
TEST(ScritturaDifferita, StartLineTellsTheStallTheRecordingRidesOut) {
    CasaProva casa;
    const std::string cartella = casa.cartella("riserva");
    const RisultatoProcesso r = casa.esegui({"--porte", "(1);(2)", "--cartella", cartella, "--mbit", "36",
                                             "--porta-marker", "0", "--secondi", "1", "--forza"},
                                            "", 600);
    ASSERT_EQ(r.codice, 0) << r.uscita;
    const auto righe = righe_con(r.uscita, "write-behind: ");
    ASSERT_EQ(righe.size(), 1u) << r.uscita;
    double gb = -1, secondi = -1;
    int tracce = 0;
    ASSERT_EQ(
        std::sscanf(righe[0].c_str(),
                    "write-behind: %lf GB of memory for %d tracks: the recording rides out %lf s of drive "
                    "stall",
                    &gb, &tracce, &secondi),
        3)
        << righe[0];
    EXPECT_EQ(tracce, 2);
    EXPECT_GE(gb, 0);
    EXPECT_GE(secondi, 1) << "the cells hold a second whatever the memory";
    // Right after the start line.
    const size_t inizio = r.uscita.find("start at ");
    ASSERT_NE(inizio, std::string::npos);
    EXPECT_EQ(r.uscita.find('\n', inizio) + 1, r.uscita.find("write-behind: "));
}
