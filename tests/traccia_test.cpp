// The track writer: frames placed by timecode into real files, the decisions
// read back from the diagnostics file and the counters.
#include "tracks/traccia.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "common/timecode.h"
#include "support/processo.h"

namespace fs = std::filesystem;

namespace {

constexpr int fps = 25;

int32_t tc(int h, int m, int s, int f) { return ((h * 60 + m) * 60 + s) * fps + f; }

FormatoTraccia formato(int canali = 2) {
    FormatoTraccia f;
    f.mbit = 36;
    f.canali_audio = canali;
    f.wav = true;
    return f;
}

struct Fotogramma {
    int32_t tc = -1;
    bool immagine = true;
    bool dal_segnale = true;  // false: the timecode came from the shared clock
};

// Hands the frames over as a card would, never faster than the writer frees
// cells (so nothing is dropped unless a case wants it).
void consegna(Traccia& t, const std::vector<Fotogramma>& fotogrammi) {
    std::vector<uint8_t> img(1920 * 1080 * 2);
    std::vector<int32_t> audio(1920 * 2, 0x12345600);
    for (size_t k = 0; k < fotogrammi.size(); ++k) {
        std::fill(img.begin(), img.end(), static_cast<uint8_t>(30 + k));
        while (t.celle_libere() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        InfoFotogramma info;
        info.segnale = true;
        info.tc = fotogrammi[k].tc;
        info.tc_dal_segnale = fotogrammi[k].dal_segnale;
        info.audio = 1920;
        t.accoda(fotogrammi[k].immagine ? img.data() : nullptr, 3840, audio.data(), info);
    }
}

std::vector<std::string> righe(const std::string& file) {
    std::ifstream in(file);
    std::vector<std::string> r;
    for (std::string riga; std::getline(in, riga);) r.push_back(riga);
    return r;
}

// The decision column of every frame line.
std::vector<std::string> esiti(const std::string& csv) {
    std::vector<std::string> e;
    const auto r = righe(csv);
    for (size_t i = 1; i < r.size(); ++i) e.push_back(r[i].substr(r[i].rfind(';') + 1));
    return e;
}

std::vector<Fotogramma> serie(int32_t da, int quanti) {
    std::vector<Fotogramma> v;
    for (int i = 0; i < quanti; ++i) v.push_back({somma_tc(da, i, fps), true});
    return v;
}

// The same frames stamped by the shared clock instead of the signal.
std::vector<Fotogramma> dall_orologio(std::vector<Fotogramma> v) {
    for (Fotogramma& f : v) f.dal_segnale = false;
    return v;
}

std::vector<Fotogramma> unisci(std::vector<Fotogramma> a, const std::vector<Fotogramma>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Video frames and audio samples in a MOV, counted by decoding it.
std::pair<int, int64_t> contenuto(const std::string& mov) {
    const auto r = esegui_processo(FFPROBE_EXE,
                                   {"-v", "error", "-count_packets", "-show_entries",
                                    "stream=codec_type,nb_read_packets,duration_ts", "-of", "csv=p=0", mov});
    std::istringstream in(r.uscita);
    std::pair<int, int64_t> esito{-1, -1};
    for (std::string riga; std::getline(in, riga);) {
        if (riga.rfind("video,", 0) == 0) esito.first = std::atoi(riga.c_str() + riga.rfind(',') + 1);
        if (riga.rfind("audio,", 0) == 0) esito.second = std::atoll(riga.c_str() + 6);
    }
    return esito;
}

struct Caso {
    const char* nome;
    int32_t inizio;
    int32_t fine;  // -1: no end
    std::vector<Fotogramma> fotogrammi;
    std::vector<std::string> esiti;
    Contatori attesi;  // scritti, riempiti, neri, scartati, salti
    bool finito;
    int nel_file;  // video frames in the MOV
};

TEST(Traccia, PlacesFramesByTimecode) {
    const int32_t dieci = tc(10, 0, 0, 0);
    auto contatori = [](int64_t scritti, int64_t riempiti, int64_t neri, int64_t scartati, int64_t salti) {
        Contatori c;
        c.scritti = scritti;
        c.riempiti = riempiti;
        c.neri = neri;
        c.scartati = scartati;
        c.salti = salti;
        return c;
    };
    const std::vector<Caso> casi = {
        {"start edge",
         dieci,
         -1,
         serie(tc(9, 59, 59, 20), 10),
         {"prima_della_partenza", "prima_della_partenza", "prima_della_partenza", "prima_della_partenza",
          "prima_della_partenza", "scritto", "scritto", "scritto", "scritto", "scritto"},
         contatori(5, 0, 0, 0, 0),
         false,
         5},
        {"fill +3",
         dieci,
         -1,
         unisci(serie(dieci, 10), serie(dieci + 13, 2)),
         {"scritto", "scritto", "scritto", "scritto", "scritto", "scritto", "scritto", "scritto", "scritto",
          "scritto", "scritto +3", "scritto"},
         contatori(12, 3, 0, 0, 0),
         false,
         15},
        {"late frame",
         dieci,
         -1,
         unisci(serie(dieci, 3), {{dieci - 5 * fps, true}, {dieci + 3, true}}),
         {"scritto", "scritto", "scritto", "scartato", "scritto"},
         contatori(4, 0, 0, 1, 0),
         false,
         4},
        {"jump",
         dieci,
         -1,
         unisci(serie(dieci, 2), serie(dieci + 20 * fps, 2)),
         {"scritto", "scritto", "salto", "scritto"},
         contatori(4, 0, 0, 0, 1),
         false,
         4},
        // A clock timecode only moves on with time: eleven seconds without
        // frames are eleven seconds of fill, never a jump.
        {"clock gap longer than the jump threshold",
         dieci,
         -1,
         dall_orologio(unisci(serie(dieci, 2), serie(dieci + 11 * fps, 2))),
         {"scritto", "scritto", "scritto +273", "scritto"},
         contatori(4, 273, 0, 0, 0),
         false,
         277},
        {"clock gap cut at the end",
         dieci,
         dieci + 20,
         dall_orologio(unisci(serie(dieci, 2), serie(dieci + 11 * fps, 2))),
         {"scritto", "scritto", "dopo_la_fine +18", "dopo_la_fine"},
         contatori(2, 18, 0, 0, 0),
         true,
         20},
        {"clock frame late by more than the threshold",
         dieci,
         -1,
         dall_orologio(unisci(serie(dieci, 2), {{dieci - 11 * fps, true}, {dieci + 2, true}})),
         {"scritto", "scritto", "scartato", "scritto"},
         contatori(3, 0, 0, 1, 0),
         false,
         3},
        {"no timecode, no picture",
         dieci,
         -1,
         {{dieci, true}, {-1, true}, {dieci + 1, false}, {dieci + 2, true}},
         {"scritto", "senza_tc", "scritto", "scritto"},
         contatori(3, 0, 1, 0, 0),
         false,
         3},
        {"fill before the first picture is black",
         dieci,
         -1,
         {{dieci + 2, true}, {dieci + 3, true}},
         {"scritto +2", "scritto"},
         contatori(2, 2, 0, 0, 0),
         false,
         4},
        // Expected 10:04:59:23 with the end at 10:05:00:00: a frame 10:05:00:02
        // brings exactly the two missing fills and ends the track.
        {"end with fill",
         tc(10, 4, 59, 20),
         tc(10, 5, 0, 0),
         unisci(serie(tc(10, 4, 59, 20), 3), {{tc(10, 5, 0, 2), true}, {tc(10, 5, 0, 3), true}}),
         {"scritto", "scritto", "scritto", "dopo_la_fine +2", "dopo_la_fine"},
         contatori(3, 2, 0, 0, 0),
         true,
         5},
        {"end edge",
         dieci,
         dieci + 3,
         serie(dieci, 6),
         {"scritto", "scritto", "scritto", "dopo_la_fine", "dopo_la_fine", "dopo_la_fine"},
         contatori(3, 0, 0, 0, 0),
         true,
         3},
        {"midnight",
         tc(23, 59, 59, 20),
         somma_tc(tc(23, 59, 59, 20), 10, fps),
         serie(tc(23, 59, 59, 20), 12),
         {"scritto", "scritto", "scritto", "scritto", "scritto", "scritto", "scritto", "scritto", "scritto",
          "scritto", "dopo_la_fine", "dopo_la_fine"},
         contatori(10, 0, 0, 0, 0),
         true,
         10},
    };
    for (const Caso& c : casi) {
        SCOPED_TRACE(c.nome);
        CartellaTemporanea cartella;
        Traccia t("T", cartella.percorso, formato(), 4);
        t.fine = c.fine;
        std::string errore;
        ASSERT_TRUE(t.parti(c.inizio, errore)) << errore;
        consegna(t, c.fotogrammi);
        t.ferma();
        EXPECT_EQ(t.errore(), "");
        EXPECT_EQ(esiti(cartella.percorso + "/T.csv"), c.esiti);
        const Contatori n = t.contatori();
        EXPECT_EQ(n.ricevuti, static_cast<int64_t>(c.fotogrammi.size()));
        EXPECT_EQ(n.scritti, c.attesi.scritti);
        EXPECT_EQ(n.riempiti, c.attesi.riempiti);
        EXPECT_EQ(n.neri, c.attesi.neri);
        EXPECT_EQ(n.scartati, c.attesi.scartati);
        EXPECT_EQ(n.salti, c.attesi.salti);
        EXPECT_EQ(n.persi, 0);
        EXPECT_EQ(t.finito.load(), c.finito);
        const auto [video, audio] = contenuto(cartella.percorso + "/T.mov");
        EXPECT_EQ(video, c.nel_file);
        EXPECT_EQ(audio, c.nel_file * 1920LL);  // every picture, fills included, carries its audio
    }
}

TEST(Traccia, DiagnosticsLine) {
    CartellaTemporanea cartella;
    Traccia t("Cam 1", cartella.percorso, formato(0));
    std::string errore;
    ASSERT_TRUE(t.parti(tc(10, 0, 0, 0), errore)) << errore;
    std::vector<uint8_t> img(1920 * 1080 * 2, 90);
    InfoFotogramma info;
    info.segnale = true;
    info.tc = tc(10, 0, 0, 0);
    info.tc_dal_segnale = true;
    info.stream_us = 1000;
    info.hw_us = 2000;
    info.arrivo_us = 2500;
    info.coda_scheda = 3;
    info.audio = 1920;
    t.accoda(img.data(), 3840, nullptr, info);
    info.tc = -1;
    info.tc_dal_segnale = false;
    info.arrivo_us = 1500;  // arrived "before" the card's time: a negative delay is printed as such
    t.accoda(nullptr, 0, nullptr, info);
    t.ferma();
    const auto r = righe(cartella.percorso + "/Cam 1.csv");
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0], "tc;segnale;tc_dal_segnale;stream_us;hw_us;ritardo_us;coda_scheda;audio;esito");
    EXPECT_EQ(r[1], "10:00:00:00;1;1;1000;2000;500;3;1920;scritto");
    EXPECT_EQ(r[2], ";0;0;1000;2000;-500;3;1920;senza_tc");
    EXPECT_EQ(t.contatori().ritardo_max_us, 500);
    EXPECT_TRUE(fs::exists(cartella.percorso + "/Cam 1.mov"));
    EXPECT_FALSE(fs::exists(cartella.percorso + "/Cam 1.wav"));
}

// 26 frames while the writer is held: the 25 cells take 25, one is dropped
// and the capture side never waited.
TEST(Traccia, FullQueueDropsAndCounts) {
    CartellaTemporanea cartella;
    Traccia t("T", cartella.percorso, formato());
    std::string errore;
    ASSERT_TRUE(t.parti(tc(1, 0, 0, 0), errore)) << errore;
    t.trattieni(true);
    std::vector<uint8_t> img(1920 * 1080 * 2, 50);
    const auto inizio = std::chrono::steady_clock::now();
    for (int i = 0; i < 26; ++i) {
        InfoFotogramma info;
        info.segnale = true;
        info.tc = tc(1, 0, 0, i);
        t.accoda(img.data(), 3840, nullptr, info);
    }
    const auto durata = std::chrono::steady_clock::now() - inizio;
    Contatori c = t.contatori();
    EXPECT_EQ(c.ricevuti, 26);
    EXPECT_EQ(c.persi, 1);
    EXPECT_EQ(c.coda_max, 25u);
    EXPECT_EQ(c.scritti, 0);
    EXPECT_LT(durata, std::chrono::seconds(2));
    t.ferma();  // drains the held queue
    c = t.contatori();
    EXPECT_EQ(c.scritti, 25);
    EXPECT_EQ(c.riempiti, 0);
    EXPECT_EQ(t.celle_libere(), 25);
}

// Two tracks of the same input, one of them with late, doubled and missing
// frames, end on the same frame with the same audio.
TEST(Traccia, JitterDoesNotChangeTheLength) {
    CartellaTemporanea cartella;
    const int32_t inizio = tc(12, 0, 0, 0);
    Traccia a("A", cartella.percorso, formato(), 4);
    Traccia b("B", cartella.percorso, formato(), 4);
    a.fine = inizio + 30;
    b.fine = inizio + 30;
    std::string errore;
    ASSERT_TRUE(a.parti(inizio, errore)) << errore;
    ASSERT_TRUE(b.parti(inizio, errore)) << errore;
    std::vector<Fotogramma> regolare = serie(inizio - 3, 40), irregolare;
    for (size_t i = 0; i < regolare.size(); ++i) {
        if (i % 7 == 3) continue;  // lost on the way
        irregolare.push_back(regolare[i]);
        if (i % 5 == 0) irregolare.push_back(regolare[i]);  // delivered twice
    }
    std::thread ta([&] { consegna(a, regolare); });
    std::thread tb([&] { consegna(b, irregolare); });
    ta.join();
    tb.join();
    a.ferma();
    b.ferma();
    EXPECT_TRUE(a.finito);
    EXPECT_TRUE(b.finito);
    const auto ca = contenuto(cartella.percorso + "/A.mov");
    const auto cb = contenuto(cartella.percorso + "/B.mov");
    EXPECT_EQ(ca.first, 30);
    EXPECT_EQ(cb.first, 30);
    EXPECT_EQ(ca.second, 30 * 1920);
    EXPECT_EQ(cb.second, 30 * 1920);
    EXPECT_GT(b.contatori().riempiti, 0);
    EXPECT_GT(b.contatori().scartati, 0);
}

TEST(Traccia, FramesArrivingWhileTheFilesOpenAreKept) {
    // The card keeps delivering while the encoder and the files open; the
    // first frames from the start timecode on must be the real ones, not
    // fills. The opening is held back until the card has handed over three
    // frames before the start and ten from it, however fast the files open.
    CartellaTemporanea cartella;
    Traccia t("T", cartella.percorso, formato());
    const int32_t inizio = tc(10, 0, 0, 0);
    std::vector<uint8_t> img(1920 * 1080 * 2, 90);
    int k = 0;
    auto consegna_fino_a = [&](int fino) {
        for (; k < fino; ++k) {
            InfoFotogramma info;
            info.segnale = true;
            info.tc = somma_tc(inizio, k - 3, fps);
            info.tc_dal_segnale = true;
            t.accoda(img.data(), 1920 * 2, nullptr, info);
        }
    };
    t.durante_apertura([&] { consegna_fino_a(13); });
    std::string errore;
    ASSERT_TRUE(t.parti(inizio, errore)) << errore;
    consegna(t, serie(somma_tc(inizio, 10, fps), 5));
    t.ferma();
    const Contatori c = t.contatori();
    EXPECT_EQ(c.ricevuti, 18);
    EXPECT_EQ(c.riempiti, 0);
    EXPECT_EQ(c.persi, 0);
    EXPECT_EQ(c.scritti, 15);
    std::vector<std::string> attesi(3, "prima_della_partenza");
    attesi.resize(18, "scritto");
    EXPECT_EQ(esiti((fs::path(cartella.percorso) / "T.csv").string()), attesi);
    EXPECT_EQ(contenuto((fs::path(cartella.percorso) / "T.mov").string()).first, 15);
}

TEST(Traccia, FailedStartLeavesNothingRunning) {
    CartellaTemporanea cartella;
    Traccia t("T", cartella.percorso + "/manca", formato());
    std::string errore;
    EXPECT_FALSE(t.parti(0, errore));
    EXPECT_EQ(errore, "file " + (fs::path(cartella.percorso) / "manca" / "T").string() +
                          ".mov: No such file or directory");
    InfoFotogramma info;
    info.tc = 0;
    t.accoda(nullptr, 0, nullptr, info);  // ignored: not running
    EXPECT_EQ(t.contatori().ricevuti, 0);
    t.ferma();
    t.ferma();
}

}  // namespace

// Two copies of one input: the capture side copies each frame once, into a
// cell both read; the cell comes back only when both have written it, and a
// copy that stopped no longer holds any.
TEST(Traccia, CopiesOfAnInputShareTheCapturedCell) {
    CartellaTemporanea cartella;
    Traccia a("A", cartella.percorso, formato());
    Traccia b("B", cartella.percorso, formato(), a);
    Traccia* entrambe[] = {&a, &b};
    std::string errore;
    ASSERT_TRUE(a.parti(tc(1, 0, 0, 0), errore)) << errore;
    ASSERT_TRUE(b.parti(tc(1, 0, 0, 0), errore)) << errore;
    std::vector<uint8_t> img(1920 * 1080 * 2);
    int32_t prossimo = tc(1, 0, 0, 0);
    auto consegna_a_entrambe = [&](int quanti) {
        for (int i = 0; i < quanti; ++i) {
            std::fill(img.begin(), img.end(), static_cast<uint8_t>(40 + prossimo % 100));
            InfoFotogramma info;
            info.segnale = true;
            info.tc = prossimo++;
            Traccia::accoda_tutte(entrambe, 2, img.data(), 3840, nullptr, info);
        }
    };
    auto attendi_scritti = [](Traccia& t, int64_t n) {
        const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (t.contatori().scritti < n && std::chrono::steady_clock::now() < limite)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    };

    a.trattieni(true);
    b.trattieni(true);
    consegna_a_entrambe(3);
    EXPECT_EQ(a.celle_libere(), 22) << "one cell per frame for both copies";
    EXPECT_EQ(b.celle_libere(), 22);

    a.trattieni(false);
    attendi_scritti(a, 3);
    EXPECT_EQ(a.contatori().scritti, 3);
    EXPECT_EQ(a.celle_libere(), 22) << "the other copy has not written them yet";
    b.trattieni(false);
    attendi_scritti(b, 3);
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (a.celle_libere() < 25 && std::chrono::steady_clock::now() < limite)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(a.celle_libere(), 25);

    // A held copy fills the shared cells: both lose the same frame, so the
    // copies stay alike.
    b.trattieni(true);
    a.trattieni(true);
    consegna_a_entrambe(26);
    EXPECT_EQ(a.contatori().persi, 1);
    EXPECT_EQ(b.contatori().persi, 1);
    a.trattieni(false);
    b.trattieni(false);
    attendi_scritti(a, 28);
    attendi_scritti(b, 28);

    // One copy stopped: the other goes on and gives every cell back.
    a.ferma();
    consegna_a_entrambe(2);
    attendi_scritti(b, 30);
    b.ferma();
    EXPECT_EQ(b.celle_libere(), 25);
    const Contatori ca = a.contatori();
    const Contatori cb = b.contatori();
    EXPECT_EQ(ca.ricevuti, 29);
    EXPECT_EQ(ca.scritti, 28);
    EXPECT_EQ(cb.ricevuti, 31);
    EXPECT_EQ(cb.scritti, 30);
    EXPECT_EQ(cb.riempiti, 1) << "the frame both lost, filled once the next came";
    EXPECT_EQ(contenuto(cartella.percorso + "/A.mov").first, 28);
    EXPECT_EQ(contenuto(cartella.percorso + "/B.mov").first, 31);
}

namespace {

// The luma of one corner of every picture in a MOV, decoded by the ffmpeg tool.
std::vector<int> luma_per_fotogramma(const std::string& mov, const fs::path& cartella) {
    const std::string grezzo = (cartella / "luma.gray").string();
    const auto r = esegui_processo(FFMPEG_EXE, {"-v", "error", "-y", "-i", mov, "-vf",
                                                "crop=16:16:0:0,format=yuv422p", "-f", "rawvideo", grezzo});
    std::vector<int> luma;
    std::ifstream in(grezzo, std::ios::binary);
    std::vector<unsigned char> blocco(512);  // 16x16 luma, then 8x16 of each chroma
    while (in.read(reinterpret_cast<char*>(blocco.data()), static_cast<std::streamsize>(blocco.size()))) {
        int somma = 0;
        for (size_t i = 0; i < 256; ++i) somma += blocco[i];
        luma.push_back(somma / 256);
    }
    return luma;
}

bool attendi_che(const std::function<bool()>& vero) {
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!vero()) {
        if (std::chrono::steady_clock::now() > limite) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace

// Every cell has its picture at the start; after that only the cells a
// queue lately needed keep it. A writer that falls behind gets every cell of
// the track, without a frame lost and each frame with its own picture,
// whether the keeper had the picture ready or the capture thread took it in
// a burst; once the queue is short again for a whole window, the pictures go
// back down to the resident ones, and the next stall gets them all again.
TEST(Traccia, CellsGrowWithTheQueueAndShrinkBack) {
    CartellaTemporanea cartella;
    Traccia t("T", cartella.percorso, formato());
    StatoCelle s = t.stato_celle();
    EXPECT_EQ(s.totali, 25);
    EXPECT_EQ(s.con_immagine, 25) << "a recording starts with every picture";
    t.finestra_celle(std::chrono::milliseconds(20));
    ASSERT_TRUE(attendi_che([&] { return t.stato_celle().con_immagine == celle_residenti; }))
        << t.stato_celle().con_immagine << " cells kept their picture";
    t.finestra_celle(std::chrono::seconds(600));
    EXPECT_EQ(t.celle_libere(), 25) << "every cell can take a frame, with or without its picture";

    std::string errore;
    ASSERT_TRUE(t.parti(tc(1, 0, 0, 0), errore)) << errore;
    std::vector<uint8_t> img(1920 * 1080 * 2);
    int k = 0;
    auto consegna_una = [&] {
        std::fill(img.begin(), img.end(), static_cast<uint8_t>(40 + 4 * (k % 25)));
        InfoFotogramma info;
        info.segnale = true;
        info.tc = tc(1, 0, 0, 0) + k++;
        t.accoda(img.data(), 3840, nullptr, info);
    };

    // A writer that falls behind frame by frame: the keeper has the next
    // pictures ready before the capture thread needs them.
    t.trattieni(true);
    for (int i = 0; i < 25; ++i) {
        consegna_una();
        const int restano = 25 - (i + 1);
        ASSERT_TRUE(attendi_che([&] {
            return t.stato_celle().libere_pronte >= std::min(celle_scorta, restano);
        })) << "no picture made ready after frame "
            << i;
    }
    s = t.stato_celle();
    EXPECT_EQ(s.con_immagine, 25);
    EXPECT_EQ(s.libere_pronte, 0);
    consegna_una();  // beyond the cells: the one frame lost
    EXPECT_EQ(t.contatori().persi, 1);
    t.trattieni(false);
    ASSERT_TRUE(attendi_che([&] { return t.contatori().scritti == 25; }));

    // Unneeded for a window: back to the resident pictures.
    t.finestra_celle(std::chrono::milliseconds(20));
    ASSERT_TRUE(attendi_che([&] { return t.stato_celle().con_immagine == celle_residenti; }))
        << t.stato_celle().con_immagine << " cells kept their picture";
    EXPECT_EQ(t.stato_celle().libere_pronte, celle_residenti);
    EXPECT_EQ(t.celle_libere(), 25);

    // A stall that comes all at once (frames faster than any keeper): the
    // capture thread gives the cells their pictures itself.
    t.finestra_celle(std::chrono::seconds(600));
    t.trattieni(true);
    k = 26;  // the frame lost above is not sent again: its slot is filled
    for (int i = 0; i < 25; ++i) consegna_una();
    EXPECT_EQ(t.contatori().persi, 1) << "no frame lost while a cell was left";
    EXPECT_EQ(t.contatori().coda_max, 25u);
    t.trattieni(false);
    t.ferma();
    const Contatori c = t.contatori();
    EXPECT_EQ(c.scritti, 50);
    EXPECT_EQ(c.riempiti, 1);

    // Every frame carries its own picture: frame k is 40 + 4 (k mod 25); the
    // filled one repeats the picture before it.
    const std::vector<int> luma = luma_per_fotogramma(cartella.percorso + "/T.mov", cartella.percorso);
    ASSERT_EQ(luma.size(), 51u);
    for (int i = 0; i < 51; ++i) {
        const int atteso = 40 + 4 * ((i == 25 ? 24 : i) % 25);
        EXPECT_NEAR(luma[static_cast<size_t>(i)], atteso, 2) << "frame " << i;
    }
}

// While the keeper maps a picture every free cell stays within the capture
// thread's reach: a burst that needs all 25 cells just then loses none.
TEST(Traccia, ABurstWhileAPictureIsMappedFindsEveryCell) {
    std::mutex m;
    std::condition_variable cv;
    bool mappa_in_attesa = false;
    bool lascia_mappare = false;
    CartellaTemporanea cartella;
    Traccia t("T", cartella.percorso, formato());
    t.finestra_celle(std::chrono::milliseconds(20));
    ASSERT_TRUE(attendi_che([&] { return t.stato_celle().con_immagine == celle_residenti; }));
    t.finestra_celle(std::chrono::seconds(600));
    t.prima_di_mappare([&] {
        std::unique_lock<std::mutex> l(m);
        mappa_in_attesa = true;
        cv.notify_all();
        cv.wait(l, [&] { return lascia_mappare; });
    });
    auto lascia = [&] {
        std::lock_guard<std::mutex> l(m);
        lascia_mappare = true;
        cv.notify_all();
    };

    std::string errore;
    ASSERT_TRUE(t.parti(tc(1, 0, 0, 0), errore)) << errore;
    t.trattieni(true);
    std::vector<uint8_t> img(1920 * 1080 * 2, 80);
    auto consegna = [&](int k) {
        InfoFotogramma info;
        info.segnale = true;
        info.tc = tc(1, 0, 0, 0) + k;
        t.accoda(img.data(), 3840, nullptr, info);
    };
    // Fewer than `celle_scorta` pictures left ready: the keeper starts a
    // mapping, held here while the rest of the second arrives at once.
    const int prima_della_mappa = celle_residenti - celle_scorta + 1;
    for (int k = 0; k < prima_della_mappa; ++k) consegna(k);
    const bool in_attesa = attendi_che([&] {
        std::lock_guard<std::mutex> l(m);
        return mappa_in_attesa;
    });
    if (in_attesa)
        for (int k = prima_della_mappa; k < 25; ++k) consegna(k);
    lascia();
    ASSERT_TRUE(in_attesa) << "the keeper never mapped a picture";
    EXPECT_EQ(t.contatori().persi, 0) << "a cell was out of reach while its picture was mapped";
    EXPECT_EQ(t.contatori().coda_max, 25u);
    t.trattieni(false);
    t.ferma();
    EXPECT_EQ(t.contatori().scritti, 25);
    EXPECT_EQ(t.contatori().persi, 0);
}

// Copies of one input share the cells and so their pictures; a track of a
// few cells keeps them all.
TEST(Traccia, SharedAndSmallPoolsOfCells) {
    CartellaTemporanea cartella;
    Traccia a("A", cartella.percorso, formato());
    Traccia b("B", cartella.percorso, formato(), a);
    std::string errore;
    ASSERT_TRUE(a.parti(tc(1, 0, 0, 0), errore)) << errore;
    ASSERT_TRUE(b.parti(tc(1, 0, 0, 0), errore)) << errore;
    Traccia* entrambe[] = {&a, &b};
    std::vector<uint8_t> img(1920 * 1080 * 2, 60);
    a.trattieni(true);
    for (int i = 0; i < 12; ++i) {
        InfoFotogramma info;
        info.segnale = true;
        info.tc = tc(1, 0, 0, i);
        Traccia::accoda_tutte(entrambe, 2, img.data(), 3840, nullptr, info);
    }
    EXPECT_GE(a.stato_celle().con_immagine, 12);
    EXPECT_EQ(a.stato_celle().con_immagine, b.stato_celle().con_immagine);
    EXPECT_EQ(b.celle_libere(), 13) << "the held copy keeps the cells for both";
    a.trattieni(false);
    a.ferma();
    b.ferma();
    EXPECT_EQ(a.contatori().persi + b.contatori().persi, 0);
    EXPECT_EQ(a.contatori().scritti, 12);
    EXPECT_EQ(b.contatori().scritti, 12);

    Traccia piccola("P", cartella.percorso, formato(), 3);
    EXPECT_EQ(piccola.stato_celle().con_immagine, 3);
    piccola.finestra_celle(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(piccola.stato_celle().con_immagine, 3);
}
