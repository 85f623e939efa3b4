// The simulated card, in real time: pacing, timecode, picture, tone, signal,
// scripted faults and refusals, and its scenario file.
#include "capture/scheda_simulata.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "capture/driver_predefinito.h"
#include "capture/orologio.h"
#include "capture/porte.h"
#include "capture/quadro_prova.h"
#include "common/json.h"
#include "support/conta_allocazioni.h"
#include "support/processo.h"

namespace {

// What one delivered frame looked like, reduced to plain values inside the callback, so a test can
// examine it after the card has taken its buffers back.
struct Visto {
    uint32_t flag = 0;
    int64_t hw_us = 0, stream_us = 0, arrivo_us = 0;
    // Timecode as a frame count at 25 frames a second; -1 stands for a frame that carried none.
    int32_t tc = -1;
    bool audio = false;
    long campioni = 0;
    int32_t picco1 = 0;
    bool canali_uguali = false;
    int passaggi_zero[2] = {0, 0};  // channels 1 and 3
    // Luma read at the centre of the place where the moving square should be for this frame's
    // capture time; 235 means it is there.
    uint8_t luma_quadrato = 0;
    long larghezza = 0;
    // The card thread's allocation counter as it stood in this callback. Two frames with the same
    // value had no allocation between them.
    int64_t allocazioni = 0;
};

// Records what every frame looked like, into room reserved beforehand.
struct Registratore : CallbackIngresso {
    // Guards visti and formati, which the card's thread fills while the test reads. The fields
    // from input to canali need no lock, because cattura sets them before StartStreams.
    std::mutex m;
    std::vector<Visto> visti;
    std::vector<std::string> formati;
    InputDispositivo* input = nullptr;
    QuadroProva geometria;
    int64_t origine_us = 0;
    int canali = 0;

    // Room is reserved up front so that recording a frame does not allocate on the card's thread,
    // which would spoil the allocation count kept in Visto.
    Registratore() {
        visti.reserve(1000);
        formati.reserve(10);
    }

    CodiceScheda VideoInputFormatChanged(uint32_t, const ModoVisualizzazione* modo, uint32_t) override {
        std::string n;
        modo->GetName(n);
        std::lock_guard<std::mutex> l(m);
        formati.push_back(n);
        return scheda_ok;
    }

    CodiceScheda VideoInputFrameArrived(FotogrammaVideo* f, PacchettoAudio* a) override {
        Visto v;
        v.arrivo_us = adesso_us();
        v.flag = f->GetFlags();
        int64_t durata = 0;
        // The first argument is the time scale: with 1000000 units a second the times come back in
        // microseconds, and a frame at 25 a second lasts 40000.
        f->GetHardwareReferenceTimestamp(1000000, v.hw_us, durata);
        f->GetStreamTime(1000000, v.stream_us, durata);
        const TimecodeScheda* tc = nullptr;
        if (f->GetTimecode(timecode_rp188_qualsiasi, tc) == scheda_ok && tc) {
            uint8_t h = 0, mi = 0, s = 0, fr = 0;
            tc->GetComponents(h, mi, s, fr);
            // For example 10:00:00:00 becomes 36000 seconds times 25, which is 900000.
            v.tc = ((h * 60 + mi) * 60 + s) * 25 + fr;
        }
        v.larghezza = f->GetWidth();
        const void* byte = nullptr;
        BufferVideo* b = f->buffer_video();
        if (b && b->StartAccess(accesso_lettura) == scheda_ok && b->GetBytes(byte) == scheda_ok) {
            // The square's position follows the frame number counted from the card's origin, not
            // from the start of this stream, so the number is derived from the hardware time.
            const int64_t g = (v.hw_us - origine_us) / 40000;
            const int x = geometria.x_quadrato(g) + geometria.lato_quadrato() / 2;
            const int y = geometria.y_quadrato() + geometria.lato_quadrato() / 2;
            // In 8-bit 4:2:2 a pixel takes two bytes, chroma first, so the luma of pixel x is at
            // byte 2x + 1 of its row.
            v.luma_quadrato =
                static_cast<const uint8_t*>(byte)[size_t(y) * f->GetRowBytes() + size_t(x) * 2 + 1];
            b->EndAccess(accesso_lettura);
        }
        if (a && a->GetBytes(byte) == scheda_ok) {
            // Samples are interleaved 32-bit integers: sample s of channel k, counted from 0, is
            // at s * canali + k.
            const int32_t* c = static_cast<const int32_t*>(byte);
            v.audio = true;
            v.campioni = a->GetSampleFrameCount();
            v.canali_uguali = true;
            for (long s = 0; s < v.campioni; ++s) {
                v.picco1 = std::max(v.picco1, std::abs(c[s * canali]));
                v.canali_uguali = v.canali_uguali && c[s * canali] == c[s * canali + 1];
                // k = 0 and 1 select channels 1 and 3; the second condition skips channel 3 on a
                // stereo input, where the index would run into the next sample. A change of sign
                // between neighbouring samples counts as one crossing.
                for (int k = 0; k < 2 && 2 * k < canali; ++k)
                    if (s > 0 && (c[(s - 1) * canali + 2 * k] < 0) != (c[s * canali + 2 * k] < 0))
                        ++v.passaggi_zero[k];
            }
        }
        uint32_t coda = 0;
        if (input) input->GetAvailableVideoFrameCount(coda);
        // Read before push_back, so the value covers the work done up to this point.
        v.allocazioni = allocazioni_thread;
        std::lock_guard<std::mutex> l(m);
        // Frames past the reserved 1000, about 40 seconds at 25 a second, are dropped rather than
        // letting the vector grow and allocate.
        if (visti.size() < visti.capacity()) visti.push_back(v);
        return scheda_ok;
    }

    // Returns a copy made under the lock, so the caller can go through it while frames keep
    // arriving.
    std::vector<Visto> copia() {
        std::lock_guard<std::mutex> l(m);
        return visti;
    }
};

// Walks a new iterator up to port i, counted from 0, and returns null when the card has fewer
// ports. Two calls for the same port open it twice, which the refusal test relies on.
std::shared_ptr<Dispositivo> porta(SchedaSimulata& s, size_t i) {
    auto it = s.crea_iteratore();
    std::shared_ptr<Dispositivo> d;
    for (size_t k = 0; k <= i; ++k)
        if (it->Next(d) != scheda_ok) return nullptr;
    return d;
}

// Runs one input until at least `minimo` frames arrived and returns them.
std::vector<Visto> cattura(SchedaSimulata& s, size_t i, int canali, size_t minimo, Registratore& r,
                           IdModo modo = modo_hd1080p25, uint32_t flag = ingresso_senza_flag) {
    auto d = porta(s, i);
    InputDispositivo* in = d->input();
    EXPECT_EQ(in->EnableVideoInput(modo, formato_8bit_yuv, flag), scheda_ok);
    // With 0 channels audio is not enabled at all, and the frames then come without an audio
    // packet.
    if (canali > 0) EXPECT_EQ(in->EnableAudioInput(48000, 32, canali), scheda_ok);
    // These fields must be filled before StartStreams, because the callback reads them without a
    // lock from the first frame on. The geometry has to match the mode, or the square would be
    // looked for in the wrong place.
    r.input = in;
    r.canali = canali;
    r.origine_us = s.origine_us();
    r.geometria.prepara(modo == modo_4k2160p25 ? 3840 : 1920, modo == modo_4k2160p25 ? 2160 : 1080, 1);
    EXPECT_EQ(in->SetCallback(&r), scheda_ok);
    EXPECT_EQ(in->StartStreams(), scheda_ok);
    // Counted, not timed: a busy machine delivers the same frames later.
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (r.copia().size() < minimo && std::chrono::steady_clock::now() < limite)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(in->StopStreams(), scheda_ok);
    const size_t visti = r.copia().size();
    // The wait is longer than one 40 ms frame period, so a stream that kept running would deliver
    // at least one more frame and change the count.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(r.copia().size(), visti) << "a frame arrived after StopStreams";
    // The callback is detached before the caller's recorder can go out of scope, and disabling the
    // video input frees the port for the next opening.
    in->SetCallback(nullptr);
    in->DisableAudioInput();
    in->DisableVideoInput();
    return r.copia();
}

// Reads a scenario that must be valid; a mistake in the text fails the test with the parser's own
// message.
ScenarioScheda scenario(const std::string& testo) {
    ScenarioScheda s;
    std::string errore;
    EXPECT_TRUE(leggi_scenario(testo, s, errore)) << errore;
    return s;
}

}  // namespace

TEST(SchedaSimulata, DeliversTwentyFiveFramesASecondWithTimeOfDayTimecode) {
    SchedaSimulata s(scenario_predefinito());
    Registratore r;
    // Taken before the input is opened, so the check after the loop can tell that the first frame
    // was captured after the start.
    const int64_t inizio = adesso_us();
    const auto v = cattura(s, 0, 8, 25, r);
    ASSERT_GE(v.size(), 25u);
    for (size_t i = 0; i < v.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(v[i].flag & fotogramma_senza_sorgente, 0u);
        // Stream time counts from 0 at the start of the stream, whereas the hardware time below
        // lies on the card's own 40 ms grid.
        EXPECT_EQ(v[i].stream_us, int64_t(i) * 40000);
        EXPECT_EQ((v[i].hw_us - s.origine_us()) % 40000, 0);
        // The embedded timecode is the time of day of the frame's capture.
        EXPECT_EQ(v[i].tc, (s.tc_origine() + (v[i].hw_us - s.origine_us()) / 40000) % 2160000);
        EXPECT_GE(v[i].arrivo_us, v[i].hw_us) << "paced on the clock: never before its capture time";
        EXPECT_EQ(v[i].larghezza, 1920);
        EXPECT_EQ(v[i].luma_quadrato, 235) << "the moving square is where its frame puts it";
        EXPECT_TRUE(v[i].audio);
        // 48000 samples a second over 25 frames gives 1920 per frame.
        EXPECT_EQ(v[i].campioni, 1920);
        EXPECT_TRUE(v[i].canali_uguali);
        // Input 1: 1000 Hz on channels 1-2, 1100 Hz on 3-4: 40 and 44 cycles per frame.
        EXPECT_NEAR(v[i].passaggi_zero[0], 80, 1);
        // A cycle crosses zero twice, so 44 cycles give 88 crossings. One that falls between two
        // packets is not seen, hence the tolerance of one.
        EXPECT_NEAR(v[i].passaggi_zero[1], 88, 1);
        // The peak is an eighth of the 32-bit full scale, about -18 dB.
        EXPECT_NEAR(v[i].picco1 / 2147483648.0, 0.125, 0.001);
        if (i > 0) {
            EXPECT_EQ(v[i].hw_us - v[i - 1].hw_us, 40000);
            EXPECT_EQ(v[i].tc, v[i - 1].tc + 1);
        }
        // The first three frames may still allocate while things warm up; from the fourth on the
        // counter must stay where the third left it.
        if (i >= 3) EXPECT_EQ(v[i].allocazioni, v[2].allocazioni) << "allocation on the card's thread";
    }
    EXPECT_GE(v.front().hw_us, inizio) << "no frame from before the start";
}

TEST(SchedaSimulata, InputsWithoutTimecodeShareTheCardsFrameGrid) {
    SchedaSimulata s(scenario_predefinito());
    Registratore r;
    // Index 3 is the fourth input, which has no timecode in the default scenario; it runs here in
    // 2160p with two channels.
    const auto v = cattura(s, 3, 2, 5, r, modo_4k2160p25);
    ASSERT_GE(v.size(), 5u);
    for (const Visto& x : v) {
        EXPECT_EQ(x.tc, -1);
        EXPECT_EQ((x.hw_us - s.origine_us()) % 40000, 0);
        EXPECT_EQ(x.larghezza, 3840);
        EXPECT_EQ(x.luma_quadrato, 235);
        EXPECT_NEAR(x.passaggi_zero[0], 320, 1);  // input 4: 4000 Hz
    }
}

TEST(SchedaSimulata, ScriptedFaultsHappenOnTheirFrames) {
    // The "da" values are frame numbers of the stream, counted from 0, and not positions in the
    // list of delivered frames; the two part once frames go missing or are repeated.
    SchedaSimulata s(scenario(R"({"porte":[{"nome":"Faulty","timecode":"10:00:00:00","eventi":[
        {"evento":"ritardo","da":2,"n":120},
        {"evento":"segnale_perso","da":5,"n":3},
        {"evento":"mancanti","da":10,"n":2},
        {"evento":"duplicati","da":13,"n":2},
        {"evento":"salto_timecode","da":15,"n":100},
        {"evento":"timecode_ritardato","da":17,"n":3},
        {"evento":"cambio_formato","da":1,"modo":"2160p25"}]}]})"));
    Registratore r;
    const auto v = cattura(s, 0, 2, 19, r, modo_hd1080p25, ingresso_rileva_formato);
    ASSERT_GE(v.size(), 19u);
    std::vector<int64_t> k;
    for (const Visto& x : v) k.push_back(x.stream_us / 40000);
    // Frames 10 and 11 are missing, and 13 appears three times: once for itself and twice as a
    // duplicate. That leaves 19 deliveries up to frame 18.
    const std::vector<int64_t> ordine = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 13, 13, 13, 14, 15, 16, 17, 18};
    // Compares just the first 19 frames, since more may arrive before the stream stops; the size
    // check above ensures that k is long enough for it.
    ASSERT_TRUE(std::equal(ordine.begin(), ordine.end(), k.begin()));
    // The start is 900000 plus the frame number, and -1 while the signal is lost. From frame 15
    // the jump adds 100, giving 900115; from frame 17 the timecode also runs 3 frames behind, so
    // 900117 becomes 900114.
    const std::vector<int32_t> tc = {900000, 900001, 900002, 900003, 900004, -1,     -1,
                                     -1,     900008, 900009, 900012, 900013, 900013, 900013,
                                     900014, 900115, 900116, 900114, 900115};
    for (size_t i = 0; i < tc.size(); ++i) EXPECT_EQ(v[i].tc, tc[i]) << "frame " << k[i];
    // The event's 120 is in milliseconds: the frame keeps its capture time and arrives at least
    // 120000 microseconds after it.
    EXPECT_GE(v[2].arrivo_us - v[2].hw_us, 120000) << "the late frame";
    // Up to here no frame is missing or repeated, so positions 5 to 7 are also frames 5 to 7.
    for (size_t i = 5; i < 8; ++i) {
        EXPECT_EQ(v[i].flag & fotogramma_senza_sorgente, fotogramma_senza_sorgente);
        EXPECT_TRUE(v[i].audio) << "audio still arrives without a signal";
        EXPECT_EQ(v[i].picco1, 0) << "silence";
    }
    EXPECT_EQ(v[8].flag, 0u);
    // The change is scripted on frame 1 and must be announced once; format detection was requested
    // through the flag passed to cattura.
    EXPECT_EQ(r.formati, std::vector<std::string>{"2160p25"});
}

TEST(SchedaSimulata, RefusesWhatTheCardCannotDo) {
    SchedaSimulata s(scenario(R"({"porte":[
        {"nome":"Busy","in_uso":true},
        {"nome":"HD only","uhd":false,"canali_audio":8},
        {"nome":"Out","ingresso":false},
        {"nome":"Dark","segnale":false}]})"));
    auto occupata = porta(s, 0);
    EXPECT_EQ(occupata->input()->EnableVideoInput(modo_hd1080p25, formato_8bit_yuv, 0),
              scheda_accesso_negato);

    auto hd = porta(s, 1);
    InputDispositivo* in = hd->input();
    // Starts as true so that the refusal below proves the call wrote its answer.
    bool si = true;
    // An unsupported mode is not an error: the call succeeds and the answer is in the last
    // argument.
    EXPECT_EQ(in->DoesSupportVideoMode(0, modo_4k2160p25, formato_8bit_yuv, conversione_nessuna, 0, si),
              scheda_ok);
    EXPECT_FALSE(si);
    EXPECT_EQ(in->DoesSupportVideoMode(0, modo_hd1080i50, formato_8bit_yuv, conversione_nessuna, 0, si),
              scheda_ok);
    EXPECT_TRUE(si);
    EXPECT_EQ(in->EnableVideoInput(modo_hd1080p25, formato_8bit_yuv, 0), scheda_ok);
    // The same port opened a second time is in use.
    EXPECT_EQ(porta(s, 1)->input()->EnableVideoInput(modo_hd1080p25, formato_8bit_yuv, 0),
              scheda_accesso_negato);
    // This port has 8 channels, so 16 are refused; the refusal leaves the input usable and the
    // next request for 8 succeeds.
    EXPECT_EQ(in->EnableAudioInput(48000, 32, 16), scheda_argomento_non_valido);
    EXPECT_EQ(in->EnableAudioInput(48000, 32, 8), scheda_ok);
    EXPECT_EQ(in->DisableAudioInput(), scheda_ok);
    EXPECT_EQ(in->DisableVideoInput(), scheda_ok);
    EXPECT_EQ(in->EnableVideoInput(modo_hd1080p25, formato_8bit_yuv, 0), scheda_ok)
        << "free again once disabled";
    EXPECT_EQ(in->DisableVideoInput(), scheda_ok);

    auto uscita = porta(s, 2);
    // A port without an input still exists as a device and answers for its attributes, but has no
    // input object to enable.
    EXPECT_EQ(uscita->input(), nullptr);
    int64_t vios = 0;
    EXPECT_EQ(uscita->attributi()->GetInt(attributo_supporto_video, vios), scheda_ok);
    EXPECT_EQ(vios, supporta_riproduzione);

    Registratore r;
    // A port without a signal still delivers frames at its pace, flagged as having no source. No
    // audio was enabled here, so none arrives.
    const auto v = cattura(s, 3, 0, 3, r);
    ASSERT_GE(v.size(), 3u);
    for (const Visto& x : v) {
        EXPECT_EQ(x.flag, fotogramma_senza_sorgente);
        EXPECT_EQ(x.tc, -1);
        EXPECT_FALSE(x.audio);
    }
}

TEST(SchedaSimulata, WithoutDriverThereIsNothing) {
    SchedaSimulata s(scenario(R"({"driver":false})"));
    // A missing driver shows as null from both factories, so callers must check before using
    // either.
    EXPECT_EQ(s.crea_iteratore(), nullptr);
    EXPECT_EQ(s.crea_info_api(), nullptr);
    SchedaSimulata v(scenario(R"({"versione_api":"15.3"})"));
    std::string t;
    ASSERT_NE(v.crea_info_api(), nullptr);
    EXPECT_EQ(v.crea_info_api()->GetString(info_versione, t), scheda_ok);
    EXPECT_EQ(t, "15.3");
}

TEST(ScenarioScheda, DefaultIsFourInputsAndAnOutput) {
    const ScenarioScheda s = scenario_predefinito();
    ASSERT_EQ(s.porte.size(), 5u);
    EXPECT_TRUE(s.driver);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(s.porte[i].nome, "Simulated Input (" + std::to_string(i + 1) + ")");
        EXPECT_TRUE(s.porte[i].ingresso);
        EXPECT_EQ(s.porte[i].canali_audio, 16);
        // Just the first input carries the time of day, so the default card covers inputs with and
        // without timecode.
        EXPECT_EQ(s.porte[i].timecode, i == 0 ? TimecodeSimulato::ora : TimecodeSimulato::nessuno);
    }
    EXPECT_EQ(s.porte[4].nome, "Simulated Output (5)");
    EXPECT_FALSE(s.porte[4].ingresso);
}

TEST(ScenarioScheda, ReadsEveryKeyAndKeepsDefaultsForTheRest) {
    // Port A lists its events before its name, and the name holds a comma, quotes and braces:
    // reading must not depend on the order of keys or be misled by punctuation inside a string.
    const ScenarioScheda s = scenario(R"({
        "versione_api": "14.2",
        "porte": [
          {"eventi": [{"evento": "segnale_perso", "da": 50, "n": 25}], "nome": "A, \"quoted\" {x}",
           "modello": "M", "connettori": "SDI and HDMI", "uhd": false, "canali_audio": 8,
           "rileva_formato": false, "timecode": "23:59:59:24", "segnale": false, "in_uso": true,
           "rumore": 20},
          {"nome": "B"}
        ]})");
    ASSERT_EQ(s.porte.size(), 2u);
    const PortaSimulata& a = s.porte[0];
    EXPECT_EQ(s.versione_api, "14.2");
    EXPECT_EQ(a.nome, "A, \"quoted\" {x}");
    EXPECT_EQ(a.modello, "M");
    EXPECT_EQ(a.connessioni, connessione_sdi | connessione_hdmi);
    EXPECT_FALSE(a.uhd);
    EXPECT_EQ(a.canali_audio, 8);
    EXPECT_FALSE(a.rileva_formato);
    EXPECT_EQ(a.timecode, TimecodeSimulato::fisso);
    // 23:59:59 is 86399 seconds; times 25 plus 24 frames gives 2159999, the last frame of a day of
    // 2160000.
    EXPECT_EQ(a.tc_inizio, 2159999);
    EXPECT_FALSE(a.segnale);
    EXPECT_TRUE(a.in_uso);
    EXPECT_EQ(a.rumore, 20);
    ASSERT_EQ(a.eventi.size(), 1u);
    EXPECT_EQ(a.eventi[0].da, 50);
    EXPECT_EQ(a.eventi[0].n, 25);
    const PortaSimulata& b = s.porte[1];
    // Port B gives a name and nothing else, so these are the defaults of a port read from a file.
    EXPECT_EQ(b.timecode, TimecodeSimulato::nessuno);
    EXPECT_TRUE(b.ingresso && b.uhd && b.segnale && !b.in_uso);
    EXPECT_EQ(b.connessioni, connessione_sdi);
    EXPECT_EQ(b.rumore, 0);
}

TEST(ScenarioScheda, MistakesAreNamedAndChangeNothing) {
    // A message starts with where the mistake is: the port's name, its number from 1 when the name
    // is missing, or "scenario" for a key outside the ports. Events are numbered from 1 too.
    const struct {
        const char* testo;
        const char* errore;
    } casi[] = {
        {"", "not a JSON object"},
        {"[1]", "not a JSON object"},
        {R"({"porte": 3})", "\"porte\" must be an array of objects"},
        {R"({"porte": [{"nome": "A"}, 2]})", "\"porte\" must be an array of objects"},
        {R"({"porte": [{"modello": "x"}]})", "port 1: \"nome\" is missing"},
        {R"({"porte": [{"nome": "A", "uhd": "yes"}]})", "A: \"uhd\" must be true or false"},
        {R"({"porte": [{"nome": "A", "canali_audio": -2}]})",
         "A: \"canali_audio\" must be a whole number, 0 or more"},
        {R"({"porte": [{"nome": "A", "timecode": "25:00:00:00"}]})",
         "A: \"timecode\" must be \"ora\", \"nessuno\" or a start like \"10:00:00:00\""},
        {R"({"porte": [{"nome": "A", "connettori": "SDI+HDMI"}]})",
         "A: \"connettori\" must be \"SDI\", \"HDMI\", \"SDI and HDMI\" or \"\""},
        {R"({"porte": [{"nome": "A", "eventi": [{"evento": "boom"}]}]})",
         "A, event 1: unknown \"evento\" \"boom\""},
        {R"({"porte": [{"nome": "A", "eventi": [{"evento": "ritardo", "da": "x"}]}]})",
         "A, event 1, ritardo: \"da\" must be a whole number, 0 or more"},
        {R"({"porte": [{"nome": "A", "eventi": [{"evento": "cambio_formato", "modo": "720p"}]}]})",
         "A, event 1, cambio_formato: \"modo\" must be \"1080p25\", \"1080i50\" or \"2160p25\""},
        {R"({"porte": [{"nome": "A", "rumore": 21}]})", "A: \"rumore\" must be a whole number from 0 to 20"},
        {R"({"porte": [{"nome": "A", "rumore": -1}]})", "A: \"rumore\" must be a whole number, 0 or more"},
        {R"({"driver": 0})", "scenario: \"driver\" must be true or false"},
    };
    for (const auto& c : casi) {
        // Starts from the five default ports, so the count after the failed read shows that a
        // rejected text did not replace them.
        ScenarioScheda s = scenario_predefinito();
        std::string errore;
        EXPECT_FALSE(leggi_scenario(c.testo, s, errore)) << c.testo;
        EXPECT_EQ(errore, c.errore) << c.testo;
        EXPECT_EQ(s.porte.size(), 5u);
    }
}

// A scenario saved by a Windows editor starts with a UTF-8 byte-order mark.
TEST(ScenarioScheda, ByteOrderMarkIsAccepted) {
    // The brace after the third byte also ends the hex escape; a character from 0-9 or a-f in its
    // place would be taken as part of it.
    const std::string testo = "\xEF\xBB\xBF{\"porte\": [{\"nome\": \"Camera BOM\"}]}";
    ScenarioScheda s;
    std::string errore;
    ASSERT_TRUE(leggi_scenario(testo, s, errore)) << errore;
    ASSERT_EQ(s.porte.size(), 1u);
    EXPECT_EQ(s.porte[0].nome, "Camera BOM");

    // The same as the file the program reads at start.
    CartellaTemporanea casa;
    // Must be set before percorso_scenario() is called, so that the file is written, and then
    // looked for by crea_driver, under the temporary folder.
    setenv("USERPROFILE", casa.percorso.c_str(), 1);
    std::filesystem::create_directories(percorso_scenario().parent_path());
    ASSERT_TRUE(scrivi_file(percorso_scenario(), testo));
    std::string avviso;
    const std::unique_ptr<DriverCattura> driver = crea_driver(avviso);
    // The variable is process-wide and the driver has already read its scenario, so it is cleared
    // before the checks.
    unsetenv("USERPROFILE");
    EXPECT_EQ(avviso, "");
    const std::vector<Porta> porte = elenca_porte(*driver);
    ASSERT_EQ(porte.size(), 1u);
    EXPECT_EQ(porte[0].nome, "Camera BOM");
}

TEST(QuadroProva, DrawsTheTimecodeAndMovesTheSquare) {
    QuadroProva q;
    q.prepara(1920, 1080, 3);
    // Asks for the picture's bytes at each call, so it reads whatever the latest aggiorna drew.
    auto luma = [&](int x, int y) { return q.byte()[size_t(y) * q.riga_byte() + size_t(x) * 2 + 1]; };
    // Counts the pixels with luma 235 in rows y0 up to, but not including, y1.
    auto bianchi = [&](int y0, int y1) {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = 0; x < 1920; ++x) n += luma(x, y) == 235;
        return n;
    };
    q.aggiorna(10, 900000);  // 10:00:00:00
    // Kept because the old position is checked again after the square has moved on; the 2 added to
    // x lands just inside its left edge.
    const int x10 = q.x_quadrato(10);
    const int cy = q.y_quadrato() + q.lato_quadrato() / 2;
    EXPECT_EQ(luma(x10 + 2, cy), 235);
    // The timecode is drawn in the rows from 810 down and the square above them, so the two can be
    // counted apart.
    const int testo_0 = bianchi(810, 1080);
    q.aggiorna(11, 900008);  // 10:00:00:08: the last digit gains a segment
    EXPECT_NE(luma(x10 + 2, cy), 235) << "the old square is erased";
    EXPECT_EQ(luma(q.x_quadrato(11) + 2, cy), 235);
    EXPECT_GT(bianchi(810, 1080), testo_0);
    // Same square, earlier timecode: the white count must return exactly to its first value, which
    // leftover segments would prevent.
    q.aggiorna(11, 900000);
    EXPECT_EQ(bianchi(810, 1080), testo_0) << "redrawing erases the old digits";
    // Only the square is white in the bars (whose brightest bar is 180).
    EXPECT_EQ(bianchi(0, 810), q.lato_quadrato() * q.lato_quadrato());
}

namespace {

// FNV-1a over a picture: a fingerprint of exactly what was drawn.
uint64_t impronta(const uint8_t* b, size_t n) {
    uint64_t h = 1469598103934665603ull;
    // The product wraps modulo 2^64, which is well defined for unsigned values. The fingerprints
    // expected below depend on both constants, so changing either one means computing them again.
    for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
    return h;
}

struct Scarto {
    int massimo = 0;         // largest |noisy - clean| over the picture
    size_t diversi = 0;      // bytes that differ from the clean picture
    bool nei_limiti = true;  // every byte within 16 … 235
};

// Compares n bytes of two pictures of the same layout, luma and chroma alike. The range check
// looks at the noisy picture alone, and one byte outside the range settles it for good.
Scarto confronta(const uint8_t* rumoroso, const uint8_t* pulito, size_t n) {
    Scarto s;
    for (size_t i = 0; i < n; ++i) {
        const int d = std::abs(int(rumoroso[i]) - int(pulito[i]));
        s.massimo = std::max(s.massimo, d);
        s.diversi += d != 0;
        s.nei_limiti = s.nei_limiti && rumoroso[i] >= 16 && rumoroso[i] <= 235;
    }
    return s;
}

}  // namespace

TEST(QuadroProva, WithoutNoiseThePictureIsTheCleanPattern) {
    // The fingerprints of the pattern as it has always been drawn: noise 0
    // must leave it bit for bit.
    QuadroProva q;
    q.prepara(1920, 1080, 2, 0);
    const size_t n = size_t(q.riga_byte()) * q.altezza();
    q.aggiorna(37, 900000);
    EXPECT_EQ(impronta(q.byte(), n), 0xb786d203cdaa6983ull);
    // The second fingerprint covers a picture drawn with -1, the value that stands for no timecode
    // elsewhere in these tests.
    q.aggiorna(38, -1);
    EXPECT_EQ(impronta(q.byte(), n), 0xe06ebc0273290733ull);
}

TEST(QuadroProva, NoiseStaysWithinItsAmplitudeAndChangesEveryFrame) {
    for (const int ampiezza : {1, 8, 20}) {
        SCOPED_TRACE(ampiezza);
        QuadroProva pulito, rumoroso;
        pulito.prepara(1920, 1080, 3);
        rumoroso.prepara(1920, 1080, 3, ampiezza);
        EXPECT_EQ(rumoroso.rumore(), ampiezza);
        const size_t n = size_t(pulito.riga_byte()) * pulito.altezza();
        std::vector<uint8_t> precedente;
        for (int64_t f = 100; f < 103; ++f) {
            // Both pictures get the same frame number and timecode, so noise is the one thing that
            // can make them differ.
            pulito.aggiorna(f, 900000 + int32_t(f));
            rumoroso.aggiorna(f, 900000 + int32_t(f));
            const Scarto s = confronta(rumoroso.byte(), pulito.byte(), n);
            // The bound must be reached as well as kept: a picture whose noise stayed below the
            // requested amplitude fails too.
            EXPECT_EQ(s.massimo, ampiezza);
            EXPECT_GT(s.diversi, n / 2) << "noise on most bytes, luma and chroma";
            EXPECT_TRUE(s.nei_limiti);
            // Luma and chroma both carry noise: look at the first line.
            int cb = 0, y = 0;
            // Four bytes hold two pixels as Cb, Y, Cr, Y; bytes 0 and 1 of a group are therefore a
            // chroma and a luma sample.
            for (int i = 0; i < pulito.riga_byte(); i += 4) {
                cb += rumoroso.byte()[i] != pulito.byte()[i];
                y += rumoroso.byte()[i + 1] != pulito.byte()[i + 1];
            }
            EXPECT_GT(cb, 0);
            EXPECT_GT(y, 0);
            if (!precedente.empty()) {
                // Same pattern drawn again, different noise: no two frames alike.
                EXPECT_NE(std::memcmp(precedente.data(), rumoroso.byte(), n), 0);
            }
            // A copy is needed because the next aggiorna redraws the picture that byte() points
            // to.
            precedente.assign(rumoroso.byte(), rumoroso.byte() + n);
        }
    }
    // Out of range amplitudes are held to 0 … 20.
    QuadroProva q;
    // 99 is held to 20 and, further down, -3 to 0; rumore() returns the value after this limit.
    q.prepara(64, 36, 1, 99);
    EXPECT_EQ(q.rumore(), QuadroProva::rumore_massimo);
    q.prepara(64, 36, 1, -3);
    EXPECT_EQ(q.rumore(), 0);
}

namespace {

// Compares every delivered picture with the clean pattern of the same frame.
struct ConfrontoRumore : CallbackIngresso {
    std::mutex m;
    // Redrawn in the callback for each readable frame and used nowhere else once the stream runs,
    // so the lock does not cover it.
    QuadroProva pulito;
    int64_t origine_us = 0;
    int32_t tc_inizio = 0;
    std::vector<Scarto> scarti;
    std::vector<uint64_t> impronte;

    CodiceScheda VideoInputFormatChanged(uint32_t, const ModoVisualizzazione*, uint32_t) override {
        return scheda_ok;
    }
    CodiceScheda VideoInputFrameArrived(FotogrammaVideo* f, PacchettoAudio*) override {
        int64_t hw = 0, stream = 0, durata = 0;
        f->GetHardwareReferenceTimestamp(1000000, hw, durata);
        f->GetStreamTime(1000000, stream, durata);
        const void* byte = nullptr;
        BufferVideo* b = f->buffer_video();
        // A frame whose picture cannot be read adds nothing to the lists, so it does not count
        // toward the frames the test waits for.
        if (!b || b->StartAccess(accesso_lettura) != scheda_ok || b->GetBytes(byte) != scheda_ok)
            return scheda_ok;
        // The two numbers have different origins: the square follows the card's frame grid, while
        // the fixed timecode starts from tc_inizio at the first frame of the stream.
        pulito.aggiorna((hw - origine_us) / 40000, tc_inizio + int32_t(stream / 40000));
        const size_t n = size_t(f->GetRowBytes()) * size_t(f->GetHeight());
        const auto* p = static_cast<const uint8_t*>(byte);
        // Comparison and fingerprint read the card's buffer directly, so both must finish before
        // EndAccess; the lock is taken afterwards and held just for the two additions.
        const Scarto s = confronta(p, pulito.byte(), n);
        const uint64_t h = impronta(p, n);
        b->EndAccess(accesso_lettura);
        std::lock_guard<std::mutex> l(m);
        scarti.push_back(s);
        impronte.push_back(h);
        return scheda_ok;
    }
    size_t visti() {
        std::lock_guard<std::mutex> l(m);
        return scarti.size();
    }
};

}  // namespace

TEST(SchedaSimulata, APortWithNoiseDeliversCameraLikePictures) {
    // Amplitude 0 checks that a delivered picture equals the drawn pattern exactly; 8 checks that
    // noise reaches the delivered picture.
    for (const int ampiezza : {0, 8}) {
        SCOPED_TRACE(ampiezza);
        SchedaSimulata s(scenario(R"({"porte":[{"nome":"Camera","timecode":"10:00:00:00","rumore":)" +
                                  std::to_string(ampiezza) + "}]}"));
        ConfrontoRumore c;
        // Origin, start timecode and clean pattern must be ready before StartStreams, since the
        // first callback already uses them; 900000 is the 10:00:00:00 of the scenario.
        c.origine_us = s.origine_us();
        c.tc_inizio = 900000;
        c.pulito.prepara(1920, 1080, 1);
        auto d = porta(s, 0);
        InputDispositivo* in = d->input();
        ASSERT_EQ(in->EnableVideoInput(modo_hd1080p25, formato_8bit_yuv, ingresso_senza_flag), scheda_ok);
        ASSERT_EQ(in->SetCallback(&c), scheda_ok);
        ASSERT_EQ(in->StartStreams(), scheda_ok);
        // The limit keeps a stream that delivers nothing from hanging the test; the size check
        // below then fails instead.
        const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (c.visti() < 4 && std::chrono::steady_clock::now() < limite)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(in->StopStreams(), scheda_ok);
        in->SetCallback(nullptr);
        in->DisableVideoInput();
        std::lock_guard<std::mutex> l(c.m);
        ASSERT_GE(c.scarti.size(), 4u);
        for (size_t i = 0; i < c.scarti.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(c.scarti[i].massimo, ampiezza);
            EXPECT_TRUE(c.scarti[i].nei_limiti);
            if (ampiezza == 0) EXPECT_EQ(c.scarti[i].diversi, 0u) << "the clean pattern, bit for bit";
            // A 1920 by 1080 picture has two bytes per pixel, so this asks for more than half of
            // its 4147200 bytes to differ.
            if (ampiezza > 0) EXPECT_GT(c.scarti[i].diversi, 1920u * 1080u);
            // Without noise the moving square and the timecode are what make consecutive pictures
            // differ.
            if (i > 0) EXPECT_NE(c.impronte[i], c.impronte[i - 1]);
        }
    }
}
