// The input: opening and closing against a scripted driver, and the frame
// callback's stamping, metering and series, with frames built by hand.
#include "capture/ingresso.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "support/scheda_scritta.h"
#include "tracks/traccia.h"

#include "support/conta_allocazioni.h"

namespace {

// A fresh bench per test: a 25 fps clock, a scripted device and the input, which shares the clock
// with the test instead of copying it. Member order matters: the initialiser of ingresso uses the
// two members above it, and destruction in reverse order removes the input before its clock.
struct Banco {
    Orologio orologio{25};
    std::shared_ptr<DispositivoScritto> dispositivo = std::make_shared<DispositivoScritto>("Card (1)");
    Ingresso ingresso{dispositivo, "Card (1)", orologio};
    // Dereferences without a check, so it must not be called after a test has reset the device's
    // input, as the "output only" row below does.
    InputScritto& input() { return *dispositivo->ingresso; }
};

// For tracks that are attached just to switch the level history on; fields not set here keep the
// defaults of FormatoTraccia.
FormatoTraccia formato_piccolo() {
    FormatoTraccia f;
    f.larghezza = 64;
    f.altezza = 36;
    return f;
}

}  // namespace

// A row makes apri stop at one step and compares the whole message. The steps run in this order:
// find the input, ask whether the format is supported, enable video, enable audio.
TEST(IngressoApri, RefusalsNameThePortAndTheReason) {
    const struct {
        const char* caso;
        bool senza_input;
        // The result code of the support question, separate from its answer in supportato. In the
        // "unanswered question" row the code is scheda_errore and the answer false, yet apri goes
        // on to EnableVideoInput, so the message carries 0x80000009 from that call and not a
        // format refusal.
        CodiceScheda supporto;
        bool supportato;
        CodiceScheda video;
        CodiceScheda audio;
        IdModo modo;
        int canali;
        const char* errore;
    } casi[] = {
        {"output only", true, scheda_ok, true, scheda_ok, scheda_ok, modo_hd1080p25, 2,
         "Card (1): not an input"},
        {"no UHD", false, scheda_ok, false, scheda_ok, scheda_ok, modo_4k2160p25, 2,
         "Card (1): does not capture UHD 2160p25 (a 12G-SDI or HDMI 2.0 input is needed)"},
        {"no HD", false, scheda_ok, false, scheda_ok, scheda_ok, modo_hd1080p25, 2,
         "Card (1): does not capture this format"},
        {"in use", false, scheda_ok, true, scheda_accesso_negato, scheda_ok, modo_hd1080p25, 2,
         "Card (1): EnableVideoInput refused (0x80070005), input in use?"},
        {"unanswered question, then in use", false, scheda_errore, false, 0x80000009, scheda_ok,
         modo_4k2160p25, 2, "Card (1): EnableVideoInput refused (0x80000009), input in use?"},
        {"audio", false, scheda_ok, true, scheda_ok, scheda_argomento_non_valido, modo_hd1080p25, 16,
         "Card (1): 16-channel audio refused"},
    };
    for (const auto& c : casi) {
        SCOPED_TRACE(c.caso);
        Banco b;
        if (c.senza_input)
            b.dispositivo->ingresso.reset();
        else {
            b.input().esito_supporto = c.supporto;
            b.input().supportato = c.supportato;
            b.input().esito_video = c.video;
            b.input().esito_audio = c.audio;
        }
        std::string errore;
        EXPECT_FALSE(b.ingresso.apri(c.modo, c.canali, errore));
        EXPECT_EQ(errore, c.errore);
    }
}

TEST(IngressoApri, AudioRefusedLeavesVideoOnUntilClosed) {
    Banco b;
    b.input().esito_audio = scheda_errore;
    std::string errore;
    EXPECT_FALSE(b.ingresso.apri(modo_hd1080p25, 8, errore));
    EXPECT_EQ(b.ingresso.canali(), 0);
    b.ingresso.chiudi();
    // After refused audio apri returns with video still enabled, and chiudi undoes it. The list
    // has no DisableAudioInput, since audio was not enabled, but it does have SetCallback(null),
    // although no callback had been set.
    EXPECT_EQ(b.input().chiamate,
              (std::vector<std::string>{"DoesSupportVideoMode", "EnableVideoInput", "EnableAudioInput",
                                        "SetCallback(null)", "DisableVideoInput"}));
}

// The callback is in place before StartStreams, and the streams stop before it is removed and the
// inputs are disabled. With 0 channels both EnableAudioInput and its matching DisableAudioInput
// are left out.
TEST(IngressoApri, OpensStartsAndClosesInOrder) {
    const struct {
        int canali;
        bool infd;
        std::vector<std::string> chiamate;
        uint32_t flag;
    } casi[] = {
        {8,
         true,
         {"DoesSupportVideoMode", "EnableVideoInput", "EnableAudioInput", "SetCallback", "StartStreams",
          "StopStreams", "SetCallback(null)", "DisableAudioInput", "DisableVideoInput"},
         ingresso_rileva_formato},
        {0,
         false,  // preview without audio, on a card without format detection
         {"DoesSupportVideoMode", "EnableVideoInput", "SetCallback", "StartStreams", "StopStreams",
          "SetCallback(null)", "DisableVideoInput"},
         ingresso_senza_flag},
    };
    for (const auto& c : casi) {
        Banco b;
        b.dispositivo->infd = c.infd;
        std::string errore;
        ASSERT_TRUE(b.ingresso.apri(modo_hd1080p25, c.canali, errore)) << errore;
        EXPECT_EQ(b.input().callback, &b.ingresso);
        EXPECT_EQ(b.ingresso.canali(), c.canali);
        ASSERT_TRUE(b.ingresso.avvia_flussi(errore)) << errore;
        b.ingresso.chiudi();
        b.ingresso.chiudi();  // a second close does nothing
        // The whole record of calls is compared, so a call made by the second chiudi would show up
        // here as an extra entry.
        EXPECT_EQ(b.input().chiamate, c.chiamate);
        EXPECT_EQ(b.input().flag_video, c.flag);
        EXPECT_EQ(b.input().canali, uint32_t(c.canali));
        EXPECT_EQ(b.ingresso.canali(), 0);
    }
}

// A refused start is reported by avvia_flussi, after apri has already succeeded.
TEST(IngressoApri, StartRefused) {
    Banco b;
    b.input().esito_avvio = scheda_errore;
    std::string errore;
    ASSERT_TRUE(b.ingresso.apri(modo_hd1080p25, 2, errore));
    EXPECT_FALSE(b.ingresso.avvia_flussi(errore));
    EXPECT_EQ(errore, "Card (1): StartStreams refused");
}

// The input holds a share in its device, so the weak pointer survives d.reset(). Once i is gone
// the device must go too, which a cycle of shared pointers between them would prevent.
TEST(IngressoApri, TheInputKeepsItsDeviceAlive) {
    Orologio o(25);
    std::weak_ptr<Dispositivo> debole;
    {
        auto d = std::make_shared<DispositivoScritto>("X");
        debole = d;
        Ingresso i(d, "X", o);
        d.reset();
        EXPECT_FALSE(debole.expired());
    }
    EXPECT_TRUE(debole.expired());
}

TEST(IngressoCallback, TimecodeFromTheSignalSetsTheClock) {
    Banco b;
    FotogrammaScritto f;
    f.timecode(10, 0, 0, 0);
    f.hw_us = 5'000'000;
    b.ingresso.VideoInputFrameArrived(&f, nullptr);
    // Timecodes are frames since midnight: 10:00:00:00 at 25 fps is 10 × 3600 × 25 = 900000.
    EXPECT_EQ(b.ingresso.ultimo_tc(), 900000);
    EXPECT_TRUE(b.ingresso.tc_dal_segnale());
    EXPECT_TRUE(b.ingresso.segnale());
    EXPECT_EQ(b.ingresso.fotogrammi(), 1);
    // The reference pairs a frame number with its hardware time in microseconds; stamps for frames
    // without timecode are worked out from this pair.
    EXPECT_EQ(b.orologio.riferimento(), std::make_pair(int32_t(900000), int64_t(5'000'000)));
}

TEST(IngressoCallback, ADelayMovesTheTimecodeBackAndLeavesTheClockAlone) {
    Banco b;
    b.ingresso.imposta_ritardo(3);
    FotogrammaScritto f;
    f.timecode(10, 0, 0, 0);
    b.ingresso.VideoInputFrameArrived(&f, nullptr);
    EXPECT_EQ(b.ingresso.ultimo_tc(), 899997);
    EXPECT_FALSE(b.orologio.valido());
    f.timecode(0, 0, 0, 1);  // across midnight
    b.ingresso.VideoInputFrameArrived(&f, nullptr);
    // Frame 1 less a delay of 3 is -2, which wraps round the day of 24 × 3600 × 25 = 2160000
    // frames. Left negative, it would fall among values like -1, which means no timecode.
    EXPECT_EQ(b.ingresso.ultimo_tc(), 2160000 - 2);
}

// A carries timecode and sets the shared clock; B has none and derives its frame from that clock
// and its own hardware time. A is called first in each round, so B finds a reference even at k =
// 0.
TEST(IngressoCallback, AnInputWithoutTimecodeTakesTheClockAtItsOwnTime) {
    Orologio orologio(25);
    auto da = std::make_shared<DispositivoScritto>("A");
    auto db = std::make_shared<DispositivoScritto>("B");
    Ingresso a(da, "A", orologio), b(db, "B", orologio);
    FotogrammaScritto fa, fb;
    for (int k = 0; k < 50; ++k) {
        fa.timecode(10, 0, k / 25, k % 25);
        fa.hw_us = 1'000'000 + k * 40'000;
        // B is 0, 7 or 14 ms later than A, less than half of the 40 ms frame, so it must land on
        // the same frame number.
        fb.hw_us = fa.hw_us + 7'000 * (k % 3);  // the same moment, give or take a few ms
        a.VideoInputFrameArrived(&fa, nullptr);
        b.VideoInputFrameArrived(&fb, nullptr);
        ASSERT_EQ(b.ultimo_tc(), a.ultimo_tc()) << k;
        EXPECT_FALSE(b.tc_dal_segnale());
    }
    // Missing frames do not stop the clock: it runs on the hardware time.
    fb.hw_us += 2'000'000;
    b.VideoInputFrameArrived(&fb, nullptr);
    // 2,000,000 µs at 40,000 µs a frame is 50 frames; the 7 ms that B still carries from k = 49
    // adds none.
    EXPECT_EQ(b.ultimo_tc(), a.ultimo_tc() + 50);
}

TEST(IngressoCallback, NoTimecodeAnywhereGivesMinusOne) {
    Banco b;
    FotogrammaScritto f;
    b.ingresso.VideoInputFrameArrived(&f, nullptr);
    EXPECT_EQ(b.ingresso.ultimo_tc(), -1);
    // A delay has to leave -1 as it is: subtracting 3 and wrapping would turn a missing timecode
    // into a time just before midnight.
    b.ingresso.imposta_ritardo(3);
    b.ingresso.VideoInputFrameArrived(&f, nullptr);
    EXPECT_EQ(b.ingresso.ultimo_tc(), -1) << "no delay applied to nothing";
}

TEST(IngressoCallback, WithoutSignalThePictureIsNotTouchedAndTheTimecodeComesFromTheClock) {
    Banco b;
    // Frame 1000 at time 0 is the reference, so a frame at 400,000 µs is 400,000 / 40,000 = 10
    // frames on, hence 1010. apri is called after this and must not disturb the reference.
    b.orologio.imposta(1000, 0);
    FotogrammaScritto f;
    f.flag = fotogramma_senza_sorgente;
    f.timecode(10, 0, 0, 0);  // ignored without a signal
    f.hw_us = 400'000;
    PacchettoScritto a(2, 1920);
    // Full scale is 2^31, so 2^30 measures 0.5.
    a.campioni[0] = 1 << 30;
    b.dispositivo->ingresso->esito_audio = scheda_ok;
    std::string errore;
    ASSERT_TRUE(b.ingresso.apri(modo_hd1080p25, 2, errore));
    b.ingresso.VideoInputFrameArrived(&f, &a);
    EXPECT_FALSE(b.ingresso.segnale());
    EXPECT_EQ(b.ingresso.ultimo_tc(), 1010);
    EXPECT_FALSE(b.ingresso.tc_dal_segnale());
    EXPECT_EQ(f.accessi_aperti, 0);
    EXPECT_FLOAT_EQ(b.ingresso.picco(1), 0.5f) << "the audio is still measured";
}

TEST(IngressoCallback, OnlyChannelsOneAndTwoAreMetered) {
    Banco b;
    std::string errore;
    ASSERT_TRUE(b.ingresso.apri(modo_hd1080p25, 16, errore));
    PacchettoScritto a(16, 1920);
    // Samples are interleaved: the index is 16 × sample + channel - 1, while picco counts channels
    // from 1. The sign is dropped, and 2^29 / 2^31 = 0.25.
    a.campioni[16 * 5 + 0] = -(1 << 29);  // channel 1: a quarter, negative
    a.campioni[16 * 7 + 1] = INT32_MIN;   // channel 2: the most negative value counts as full scale
    a.campioni[16 * 9 + 2] = INT32_MAX;   // channel 3: not metered
    FotogrammaScritto f;
    b.ingresso.VideoInputFrameArrived(&f, &a);
    EXPECT_FLOAT_EQ(b.ingresso.picco(1), 0.25f);
    // INT32_MIN cannot be negated in 32 bits; the tolerance accepts a value clamped to INT32_MAX
    // as well as exactly 1.
    EXPECT_NEAR(b.ingresso.picco(2), 1.0f, 1e-6);
    EXPECT_EQ(b.ingresso.picco(3), 0.0f);
    EXPECT_EQ(b.ingresso.picco(0), 0.0f);
}

// Two pages polling the levels see the same values: a read takes nothing
// away. A peak stays for one block of eight frames after the block it fell
// in, then silence reads as silence.
TEST(IngressoCallback, ReadingTheLevelsChangesNothingAndAPeakFadesAfterTwoBlocks) {
    Banco b;
    std::string errore;
    ASSERT_TRUE(b.ingresso.apri(modo_hd1080p25, 2, errore));
    PacchettoScritto forte(2, 1920);
    forte.campioni[2 * 5] = 1 << 29;  // channel 1: a quarter
    PacchettoScritto muto(2, 1920);
    FotogrammaScritto f;
    b.ingresso.VideoInputFrameArrived(&f, &forte);
    for (int lettore = 0; lettore < 3; ++lettore) EXPECT_FLOAT_EQ(b.ingresso.picco(1), 0.25f) << lettore;
    // Counts the frames after which the peak was still readable, the loud one included. If silence
    // is first read after the ninth frame, the loop breaks with 8.
    int fotogrammi = 1;
    for (; fotogrammi < 16; ++fotogrammi) {
        b.ingresso.VideoInputFrameArrived(&f, &muto);
        if (b.ingresso.picco(1) == 0.0f) break;
    }
    EXPECT_GE(fotogrammi, 8) << "the peak is held at least a whole block";
    EXPECT_LE(fotogrammi, 16) << "and at most two";
    // This is what catches a peak that does not fade: the loop then runs out at 16, which the
    // limit above accepts.
    EXPECT_EQ(b.ingresso.picco(1), 0.0f);
}

TEST(IngressoCallback, LevelHistoryGrowsOneValuePerTwelveFramesWhileATrackIsAttached) {
    Banco b;
    std::string errore;
    ASSERT_TRUE(b.ingresso.apri(modo_hd1080p25, 2, errore));
    FotogrammaScritto f;
    PacchettoScritto a(2, 1920);
    auto frame = [&](int32_t picco) {
        a.campioni[0] = picco;
        b.ingresso.VideoInputFrameArrived(&f, &a);
    };
    // Thirty frames hold more than two groups of twelve, so a history running without a track
    // would show.
    for (int i = 0; i < 30; ++i) frame(1 << 20);
    EXPECT_TRUE(b.ingresso.livelli().empty()) << "no history without a track";

    Traccia t("t", "/nonexistent", formato_piccolo());
    b.ingresso.collega(t);
    // Frames 0–11, 12–23 and 24–35 give one value each. Frame 13 is in the second group, so l[1]
    // is 2^30 / 2^31 = 0.5; the other groups give 2^28 / 2^31 = 0.125.
    for (int i = 0; i < 36; ++i) frame(i == 13 ? (1 << 30) : (1 << 28));
    const std::vector<float> l = b.ingresso.livelli();
    ASSERT_EQ(l.size(), 3u);
    EXPECT_FLOAT_EQ(l[0], 0.125f);
    EXPECT_FLOAT_EQ(l[1], 0.5f) << "the loudest of its twelve frames";
    EXPECT_FLOAT_EQ(l[2], 0.125f);
    // The argument is the index of the first value wanted, so a reader that already holds n values
    // can pass n and get just the newer ones.
    EXPECT_EQ(b.ingresso.livelli(2).size(), 1u);
    EXPECT_TRUE(b.ingresso.livelli(3).empty());

    b.ingresso.scollega_tutte();
    for (int i = 0; i < 24; ++i) frame(1 << 28);
    EXPECT_EQ(b.ingresso.livelli().size(), 3u) << "kept, but no longer growing";
    // Attaching a track while none is attached clears the history. t2 below joins while t is still
    // attached, so the value made in between stays.
    b.ingresso.collega(t);
    EXPECT_TRUE(b.ingresso.livelli().empty()) << "a new first track starts a new history";
    Traccia t2("t2", "/nonexistent", formato_piccolo());
    for (int i = 0; i < 12; ++i) frame(1 << 28);
    b.ingresso.collega(t2);
    EXPECT_EQ(b.ingresso.livelli().size(), 1u) << "a second track keeps it";
}

TEST(IngressoCallback, LumaSeriesOnRequestStampedBeforeTheDelay) {
    Banco b;
    b.ingresso.imposta_ritardo(2);
    FotogrammaScritto f(640, 360, 100);
    // Points outside the 18 × 32 grid do not count.
    for (size_t i = 1; i < f.immagine.size(); i += 2) f.immagine[i] = 100;
    // Luma is the second byte of each two-byte pixel, hence the odd indices. Index 1 is pixel (0,
    // 0), off the grid, so the mean must stay 100.
    f.immagine[1] = 255;
    f.timecode(10, 0, 0, 0);
    b.ingresso.VideoInputFrameArrived(&f, nullptr);
    EXPECT_TRUE(b.ingresso.campioni_luma().empty());
    b.ingresso.campiona_luma(true);
    b.ingresso.VideoInputFrameArrived(&f, nullptr);
    // One point of the grid brighter: row 0 is at y = 360/36 = 10, column 0 at x = 640/64 = 10.
    f.immagine[(10 * 640 + 10) * 2 + 1] = 164;
    b.ingresso.VideoInputFrameArrived(&f, nullptr);
    auto c = b.ingresso.campioni_luma();
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].first, 900000);
    EXPECT_FLOAT_EQ(c[0].second, 100.0f);
    // One of 18 × 32 = 576 points rises from 100 to 164, which lifts the mean by 64 / 576, about
    // 0.11.
    EXPECT_FLOAT_EQ(c[1].second, 100.0f + 64.0f / 576.0f);
    for (int i = 0; i < 3100; ++i) b.ingresso.VideoInputFrameArrived(&f, nullptr);
    // 2 + 3100 samples were offered; the series is capped at 3000.
    EXPECT_EQ(b.ingresso.campioni_luma().size(), 3000u);
    b.ingresso.campiona_luma(false);
    b.ingresso.campiona_luma(true);
    EXPECT_TRUE(b.ingresso.campioni_luma().empty());
    // Without any timecode nothing is stored.
    FotogrammaScritto senza(640, 360, 100);
    // The delay kept the earlier timecodes from setting the clock, so this frame has neither a
    // timecode of its own nor a reference to derive one from.
    b.ingresso.VideoInputFrameArrived(&senza, nullptr);
    EXPECT_TRUE(b.ingresso.campioni_luma().empty());
}

TEST(IngressoCallback, ReportedFormatIsRemembered) {
    Banco b;
    EXPECT_EQ(b.ingresso.modo_rilevato(), "");
    struct Modo : ModoVisualizzazione {
        CodiceScheda GetName(std::string& n) const override {
            n = "2160p25";
            return scheda_ok;
        }
        IdModo GetDisplayMode() const override { return modo_4k2160p25; }
    } m;
    EXPECT_EQ(b.ingresso.VideoInputFormatChanged(1, &m, 0), scheda_ok);
    EXPECT_EQ(b.ingresso.modo_rilevato(), "2160p25");
    // A notice without a mode is accepted and leaves the last reported name in place.
    EXPECT_EQ(b.ingresso.VideoInputFormatChanged(1, nullptr, 0), scheda_ok);
    EXPECT_EQ(b.ingresso.modo_rilevato(), "2160p25");
}

TEST(IngressoCallback, StampsWithoutAllocating) {
    Banco b;
    std::string errore;
    ASSERT_TRUE(b.ingresso.apri(modo_hd1080p25, 16, errore));
    FotogrammaScritto f;
    f.timecode(10, 0, 0, 0);
    PacchettoScritto a(16, 1920);
    EXPECT_EQ(b.ingresso.VideoInputFrameArrived(nullptr, &a), scheda_ok) << "no frame: nothing";
    EXPECT_EQ(b.ingresso.fotogrammi(), 0);
    // One frame goes through before the counter is read, so allocations made once on first use are
    // not counted.
    b.ingresso.VideoInputFrameArrived(&f, &a);
    int64_t prima = allocazioni_thread;
    for (int i = 0; i < 100; ++i) b.ingresso.VideoInputFrameArrived(&f, &a);
    EXPECT_EQ(allocazioni_thread, prima);
    EXPECT_EQ(f.accessi_aperti, 0) << "every StartAccess has its EndAccess";
    // With a track attached only the level history grows (ten values here).
    Traccia t("t", "/nonexistent", formato_piccolo());
    b.ingresso.collega(t);
    prima = allocazioni_thread;
    for (int i = 0; i < 120; ++i) b.ingresso.VideoInputFrameArrived(&f, &a);
    // 120 frames make 120 / 12 = 10 values; a vector that doubles its capacity allocates at 1, 2,
    // 4, 8 and 16, five times in all.
    EXPECT_LE(allocazioni_thread - prima, 5);
    // Called after the counter has been checked, because building the returned vector may allocate
    // as well.
    EXPECT_EQ(b.ingresso.livelli().size(), 10u);
}
