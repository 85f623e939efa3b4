// One table of capture cases run against both drivers behind the seam: the
// simulated card and the DeckLink adapter on the fake driver library. Each
// case describes one port once; it is turned into the simulated card's
// scenario and into the fake library's script, and both must give the same
// answers: the same refusal texts, the same frames with the same timecodes,
// stream times and audio, the same format-change event, StopStreams that
// waits for a callback in progress, and every object given back. The Windows
// build runs the same table on its own adapter, through COM, against the
// fake driver made an in-process COM server.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture/driver_decklink.h"
#include "capture/ingresso.h"
#include "capture/orologio.h"
#include "capture/porte.h"
#include "capture/scheda_simulata.h"
#include "support/decklink_finto.h"

namespace {


// Generous hang guard: a loaded machine may be slow, never this slow.
constexpr auto limite = std::chrono::seconds(30);

// One port, as both drivers are told it.
struct PortaCaso {
    // The defaults describe a port that accepts everything, so a case in the table changes just
    // the fields it is about.
    bool ingresso = true;
    int64_t connessioni = connessione_sdi;
    bool uhd = true;
    int canali_max = 16;
    bool rileva_formato = true;
    bool in_uso = false;                 // EnableVideoInput refused with 0x80070005
    int32_t tc = -1;                     // first embedded timecode, one more each frame
    bool fonte = true;                   // frames carry an input source
    int64_t perso_da = -1, perso_n = 0;  // frames [da, da+n) without a source
    // Frame index at which the incoming signal turns into cambio_modo; -1 means no change, and
    // cambio_modo is then ignored by both builders below.
    int64_t cambio_a = -1;
    IdModo cambio_modo = modo_hd1080p25;
};

// Gives the mode code that the fake library's script uses in its "cambio" option. Any mode without
// a line of its own comes out as Hp25, so a case that changes to a further mode needs one added
// here.
const char* nome_modo(IdModo m) {
    if (m == modo_hd1080i50) return "Hi50";
    if (m == modo_4k2160p25) return "4k25";
    return "Hp25";
}

// Turns a frame count at 25 frames per second into hh:mm:ss:ff. For 2159999, 2159999 / 25 is 86399
// seconds with 24 frames over, which gives 23:59:59:24. The hours are not wrapped at 24, so the
// caller passes a count below one day.
std::string tc_testo(int32_t tc) {
    char t[16];
    std::snprintf(t, sizeof t, "%02d:%02d:%02d:%02d", tc / 25 / 3600, tc / 25 / 60 % 60, tc / 25 % 60,
                  tc % 25);
    return t;
}

// Must describe the same port as scenario_simulato: a field added to PortaCaso has to be passed on
// in both, or the two drivers run different cases under one title. The first case ends in
// "audio_max=16,tc=10:00:00:00".
std::string script_finto(const std::string& nome, const PortaCaso& p) {
    std::string s = nome + "|Fake|" + (p.ingresso ? "1" : "2") + "|" + std::to_string(p.connessioni) + "|" +
                    std::to_string(interfaccia_pcie) + "|" + (p.rileva_formato ? "1" : "0") + "|1|";
    // Written for every port, so that each optional entry after it can start with its own comma.
    s += "audio_max=" + std::to_string(p.canali_max);
    if (!p.uhd) s += ",uhd=0";
    if (p.in_uso) s += ",rifiuta=80070005";
    if (p.tc >= 0) s += ",tc=" + tc_testo(p.tc);
    if (!p.fonte) s += ",fonte=0";
    // First frame and number of frames: perso_da 1 with perso_n 2 gives "senza_fonte=1:2", that is
    // frames 1 and 2.
    if (p.perso_da >= 0) s += ",senza_fonte=" + std::to_string(p.perso_da) + ":" + std::to_string(p.perso_n);
    if (p.cambio_a >= 0) s += ",cambio=" + std::to_string(p.cambio_a) + ":" + nome_modo(p.cambio_modo);
    return s;
}

// The counterpart of script_finto, filling the simulated card's structures directly instead of
// going through text. The loss of signal and the format change become events, added only when
// their start frame is not negative.
ScenarioScheda scenario_simulato(const std::string& nome, const PortaCaso& p) {
    ScenarioScheda s;
    PortaSimulata ps;
    ps.nome = nome;
    ps.ingresso = p.ingresso;
    ps.connessioni = p.connessioni;
    ps.uhd = p.uhd;
    ps.canali_audio = p.canali_max;
    ps.rileva_formato = p.rileva_formato;
    ps.in_uso = p.in_uso;
    // Without a timecode in the case, the port keeps the timecode setting PortaSimulata starts
    // with.
    if (p.tc >= 0) {
        ps.timecode = TimecodeSimulato::fisso;
        ps.tc_inizio = p.tc;
    }
    ps.segnale = p.fonte;
    if (p.perso_da >= 0) {
        EventoSimulato e;
        e.tipo = TipoEvento::segnale_perso;
        e.da = p.perso_da;
        e.n = p.perso_n;
        ps.eventi.push_back(e);
    }
    if (p.cambio_a >= 0) {
        EventoSimulato e;
        e.tipo = TipoEvento::cambio_formato;
        e.da = p.cambio_a;
        e.modo = p.cambio_modo;
        ps.eventi.push_back(e);
    }
    s.porte.push_back(ps);
    return s;
}

// What one delivered frame looked like through the seam.
struct Visto {
    // The starting values stand for "not delivered", so a driver call that fails or is skipped
    // shows up as a mismatch in the checks.
    bool fonte = false;
    int32_t tc = -1;
    CodiceScheda esito_tc = 0;
    int64_t stream_us = -1, durata_us = -1, hw_us = -1;
    long larghezza = 0, altezza = 0, riga = 0;
    // Set once the first and last byte of the picture have been read; it stays false for a frame
    // without a source, whose buffer is not opened.
    bool byte = false;
    bool audio = false;
    long campioni = 0;
    int64_t tempo_audio = -1;  // at 48 kHz
    int32_t primo_campione = 0;
};

// A callback that writes down every call, and can hold one call a while so
// that StopStreams meets a callback in progress.
class Registro : public CallbackIngresso {
  public:
    // Read by the callback without the lock, like trattieni_al, so both must be set before the
    // streams start. With 0 the audio samples are not touched.
    int canali = 0;
    int trattieni_al = -1;  // the frame whose callback waits until released

    // A null mode is still recorded, with an empty name, so the number of changes stays right
    // whatever the driver passes.
    CodiceScheda VideoInputFormatChanged(uint32_t eventi, const ModoVisualizzazione* modo,
                                         uint32_t) override {
        std::string nome;
        if (modo) modo->GetName(nome);
        std::lock_guard<std::mutex> l(m_);
        cambi_.push_back({eventi, nome});
        return scheda_ok;
    }
    // Either pointer may be null. Everything is gathered in a local Visto first and the lock is
    // taken just to store it, so the test can read the list while a frame is being examined. Every
    // call adds one entry, which is what makes an entry's position its frame number.
    CodiceScheda VideoInputFrameArrived(FotogrammaVideo* f, PacchettoAudio* a) override {
        Visto v;
        if (f) {
            v.fonte = (f->GetFlags() & fotogramma_senza_sorgente) == 0;
            const TimecodeScheda* t = nullptr;
            v.esito_tc = f->GetTimecode(timecode_rp188_qualsiasi, t);
            uint8_t h = 0, mi = 0, s = 0, fr = 0;
            // The inverse of tc_testo: 10:00:00:00 becomes ((10 * 60 + 0) * 60 + 0) * 25 + 0 =
            // 900000. If any step fails, tc stays -1.
            if (v.esito_tc == scheda_ok && t && riuscito(t->GetComponents(h, mi, s, fr)))
                v.tc = ((h * 60 + mi) * 60 + s) * 25 + fr;
            // The time scale of 1000000 asks for microseconds, so a frame at 25 per second lasts
            // 40000.
            f->GetStreamTime(1000000, v.stream_us, v.durata_us);
            int64_t d = 0;
            f->GetHardwareReferenceTimestamp(1000000, v.hw_us, d);
            v.larghezza = f->GetWidth();
            v.altezza = f->GetHeight();
            v.riga = f->GetRowBytes();
            if (v.fonte) {
                if (BufferVideo* b = f->buffer_video()) {
                    const void* p = nullptr;
                    if (riuscito(b->StartAccess(accesso_lettura)) && riuscito(b->GetBytes(p)) && p) {
                        // Touch the whole picture: a wrong size shows under the sanitizers.
                        const uint8_t* q = static_cast<const uint8_t*>(p);
                        // The last byte sits at row bytes times height minus one, 3840 * 1080 - 1
                        // = 4147199 for HD. The sum of two unsigned bytes cannot be negative, so
                        // the flag says that both reads took place, not what they found.
                        v.byte = q[0] + q[size_t(v.riga) * v.altezza - 1] >= 0;
                    }
                    b->EndAccess(accesso_lettura);
                }
            }
        }
        if (a) {
            v.audio = true;
            v.campioni = a->GetSampleFrameCount();
            a->GetPacketTime(48000, v.tempo_audio);
            const void* p = nullptr;
            if (riuscito(a->GetBytes(p)) && p && canali > 0) {
                const int32_t* c = static_cast<const int32_t*>(p);
                // Reads both ends of the packet, as is done for the picture: with 1920 sample
                // frames of 2 channels the last index is 3839.
                v.primo_campione = c[0] | c[size_t(v.campioni) * canali - 1];
            }
        }
        int numero;
        {
            std::lock_guard<std::mutex> l(m_);
            visti_.push_back(v);
            numero = int(visti_.size()) - 1;
            // Set under the same lock as the push, so whoever sees dentro_ true also finds this
            // frame in the list.
            if (numero == trattieni_al) dentro_ = true;
        }
        cv_.notify_all();
        if (numero == trattieni_al) {
            // Held until the test has called StopStreams, or a while at most:
            // the driver must not return from StopStreams meanwhile.
            std::unique_lock<std::mutex> l(m_);
            // The wait gives up the mutex, which lets rilascia and the readers in. A release that
            // came earlier is not lost, because the flag is tested before sleeping.
            cv_.wait_for(l, std::chrono::milliseconds(300), [this] { return rilasciato_; });
            // Cleared under the lock as the last act before returning, so dentro() being true
            // means that the callback has not finished.
            dentro_ = false;
        }
        return scheda_ok;
    }

    // The condition runs with m_ already held, so it has to read the members directly; calling
    // visti() or dentro() from it would lock the same mutex twice. The result is false if the time
    // limit passes first.
    bool attendi(const std::function<bool()>& pronto) {
        std::unique_lock<std::mutex> l(m_);
        return cv_.wait_for(l, limite, pronto);
    }
    bool attendi_fotogrammi(size_t n) {
        return attendi([&] { return visti_.size() >= n; });
    }
    bool attendi_dentro() {
        return attendi([&] { return dentro_; });
    }
    // The flag is not reset, so one Registro can hold back one callback; a new run needs a new
    // object.
    void rilascia() {
        {
            std::lock_guard<std::mutex> l(m_);
            rilasciato_ = true;
        }
        cv_.notify_all();
    }
    bool dentro() {
        std::lock_guard<std::mutex> l(m_);
        return dentro_;
    }
    // Returns a copy made under the lock, so the caller can go through it while callbacks are
    // still adding frames.
    std::vector<Visto> visti() {
        std::lock_guard<std::mutex> l(m_);
        return visti_;
    }
    std::vector<std::pair<uint32_t, std::string>> cambi() {
        std::lock_guard<std::mutex> l(m_);
        return cambi_;
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<Visto> visti_;
    std::vector<std::pair<uint32_t, std::string>> cambi_;
    bool dentro_ = false;
    bool rilasciato_ = false;
};

// The defaults are those of a successful HD capture with two channels, and a case overrides what
// differs. The expected values apply to both drivers, with no room for a difference between them.
struct Caso {
    const char* titolo = "";
    PortaCaso porta;
    IdModo modo = modo_hd1080p25;
    int canali = 2;
    // Expected: the refusal after the port name (empty: it opens), the
    // picture size, the modes listed, the detected mode name.
    std::string rifiuto;
    long larghezza = 1920, altezza = 1080;
    std::vector<std::string> modi = {"1080p25", "1080i50", "2160p25"};
    // Empty means that no format-change event may arrive at all.
    std::string rilevato;
    // The detected mode is not the one the input was opened in.
    bool altro_formato = false;
};

// Keeps the pointer to the title without copying the text, which is why the titles are string
// literals.
Caso caso(const char* titolo) {
    Caso c;
    c.titolo = titolo;
    return c;
}

// Built on the first call and shared afterwards. Both sides go through this same list, so a case
// added here runs on both drivers.
const std::vector<Caso>& casi() {
    static const std::vector<Caso> c = [] {
        std::vector<Caso> v;
        Caso tc = caso("SDI with embedded timecode");
        tc.porta.tc = 900000;  // 10:00:00:00
        v.push_back(tc);

        Caso hdmi = caso("HDMI without timecode, 8 channels");
        hdmi.porta.connessioni = connessione_hdmi;
        hdmi.canali = 8;
        v.push_back(hdmi);

        Caso buio = caso("no input source");
        buio.porta.fonte = false;
        buio.porta.tc = 900000;
        v.push_back(buio);

        Caso perso = caso("signal lost for two frames");
        perso.porta.tc = 900000;
        // Frames 1 and 2 go dark and frame 3 has a source again. Its timecode must then be 900003:
        // the count runs on through the gap.
        perso.porta.perso_da = 1;
        perso.porta.perso_n = 2;
        v.push_back(perso);

        Caso anteprima = caso("preview without audio");
        anteprima.canali = 0;
        v.push_back(anteprima);

        Caso uhd = caso("UHD capture");
        // The count wraps at 25 * 86400 = 2160000, so the second frame is expected to carry 0.
        uhd.porta.tc = 2159999;  // 23:59:59:24: the next frame is midnight
        uhd.modo = modo_4k2160p25;
        uhd.larghezza = 3840;
        uhd.altezza = 2160;
        v.push_back(uhd);

        Caso cambio = caso("format change with detection on");
        // Frame 2 comes before frame 4, where the direct capture stops, so the event has arrived
        // by the time the results are checked. The input stays in the mode it was opened in, and
        // the expected picture size stays 1920x1080.
        cambio.porta.cambio_a = 2;
        cambio.porta.cambio_modo = modo_hd1080i50;
        cambio.rilevato = "1080i50";
        cambio.altro_formato = true;
        v.push_back(cambio);

        Caso senza = caso("format change with detection off");
        // The signal changes exactly as in the previous case, but rilevato stays empty: an input
        // opened without detection must not report it.
        senza.porta.rileva_formato = false;
        senza.porta.cambio_a = 2;
        senza.porta.cambio_modo = modo_hd1080i50;
        v.push_back(senza);

        Caso uscita = caso("output only");
        uscita.porta.ingresso = false;
        uscita.rifiuto = ": not an input";
        v.push_back(uscita);

        Caso uso = caso("in use by another program");
        uso.porta.in_uso = true;
        uso.rifiuto = ": EnableVideoInput refused (0x80070005), input in use?";
        v.push_back(uso);

        Caso no_uhd = caso("UHD on a 3G input");
        no_uhd.porta.uhd = false;
        no_uhd.modo = modo_4k2160p25;
        no_uhd.rifiuto = ": does not capture UHD 2160p25 (a 12G-SDI or HDMI 2.0 input is needed)";
        // The refusal has to agree with the list of modes: a port that refuses UHD must not offer
        // 2160p25 either.
        no_uhd.modi = {"1080p25", "1080i50"};
        v.push_back(no_uhd);

        Caso canali = caso("16 channels on an 8-channel input");
        canali.porta.canali_max = 8;
        canali.canali = 16;
        canali.rifiuto = ": 16-channel audio refused";
        v.push_back(canali);
        return v;
    }();
    return c;
}

// The driver a case runs on: built fresh for each case and each side.
struct Lato {
    const char* nome;
    std::function<std::unique_ptr<DriverCattura>(const std::string& porta, const PortaCaso&)> crea;
};

// Collects the mode names in the order the driver gives them, which the cases compare exactly.
// Without an iterator the list is empty, and that comparison then fails too.
std::vector<std::string> modi_di(InputDispositivo& in) {
    std::vector<std::string> r;
    std::unique_ptr<IteratoreModi> it;
    EXPECT_EQ(in.GetDisplayModeIterator(it), scheda_ok);
    if (!it) return r;
    std::unique_ptr<ModoVisualizzazione> m;
    while (it->Next(m) == scheda_ok && m) {
        std::string nome;
        EXPECT_EQ(m->GetName(nome), scheda_ok);
        r.push_back(nome);
    }
    return r;
}

// The seam driven directly: what the frames carry, and that StopStreams
// waits for a callback in progress.
void cattura_diretta(const Caso& c, Dispositivo& d) {
    // The input is borrowed from the device, which has to stay alive for the whole function.
    InputDispositivo* in = d.input();
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(modi_di(*in), c.modi);
    bool supportato = false;
    ASSERT_TRUE(
        riuscito(in->DoesSupportVideoMode(connessione_non_specificata, c.modo, formato_8bit_yuv,
                                          conversione_nessuna, supporto_modo_predefinito, supportato)));
    EXPECT_TRUE(supportato);
    Registro r;
    r.canali = c.canali;
    // The fifth frame, counting from 0. Once its callback is reached, the five frames checked
    // below have all been stored.
    r.trattieni_al = 4;
    ASSERT_EQ(in->EnableVideoInput(c.modo, formato_8bit_yuv,
                                   c.porta.rileva_formato ? ingresso_rileva_formato : ingresso_senza_flag),
              scheda_ok);
    if (c.canali > 0) {
        ASSERT_EQ(in->EnableAudioInput(audio_48khz, audio_campioni_32bit, uint32_t(c.canali)), scheda_ok);
    }
    ASSERT_EQ(in->SetCallback(&r), scheda_ok);
    ASSERT_EQ(in->StartStreams(), scheda_ok);

    ASSERT_TRUE(r.attendi_dentro()) << "no frame 4 arrived";
    // Frame 4's callback is running: StopStreams returns only after it.
    std::thread rilascio([&] {
        // The pause lets StopStreams begin while the callback is still held. It is well under the
        // 300 milliseconds after which the callback lets go by itself.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        r.rilascia();
    });
    EXPECT_EQ(in->StopStreams(), scheda_ok);
    EXPECT_FALSE(r.dentro()) << "StopStreams returned while a callback was running";
    // Counted right after the stop and compared again once the inputs are disabled, so a frame
    // delivered in between is noticed.
    const size_t dopo_stop = r.visti().size();
    rilascio.join();
    // The driver must let go of r before this function ends, because r is a local object.
    EXPECT_EQ(in->SetCallback(nullptr), scheda_ok);
    if (c.canali > 0) {
        EXPECT_EQ(in->DisableAudioInput(), scheda_ok);
    }
    EXPECT_EQ(in->DisableVideoInput(), scheda_ok);
    EXPECT_EQ(r.visti().size(), dopo_stop) << "a callback after StopStreams";

    const std::vector<Visto> v = r.visti();
    ASSERT_GE(v.size(), 5u);
    for (size_t k = 0; k < 5; ++k) {
        SCOPED_TRACE("frame " + std::to_string(k));
        // With the defaults, -1 and 0, the window asks for k >= -1 and k < -1 at once and so
        // excludes no frame. With 1 and 2 it covers k = 1 and k = 2.
        const bool fonte = c.porta.fonte && !(int64_t(k) >= c.porta.perso_da &&
                                              int64_t(k) < c.porta.perso_da + c.porta.perso_n);
        EXPECT_EQ(v[k].fonte, fonte);
        if (fonte && c.porta.tc >= 0) {
            EXPECT_EQ(v[k].esito_tc, scheda_ok);
            EXPECT_EQ(v[k].tc, (c.porta.tc + int32_t(k)) % (25 * 86400));
        } else {
            // A frame without a source must give no timecode even if the case defines one, as the
            // "no input source" case does.
            EXPECT_EQ(v[k].esito_tc, scheda_falso);
            EXPECT_EQ(v[k].tc, -1);
        }
        EXPECT_EQ(v[k].stream_us, int64_t(k) * 40000);
        EXPECT_EQ(v[k].durata_us, 40000);
        // Only the step between neighbouring frames is checked, as the hardware clock may start
        // from any value.
        if (k > 0) {
            EXPECT_EQ(v[k].hw_us - v[k - 1].hw_us, 40000);
        }
        EXPECT_EQ(v[k].larghezza, c.larghezza);
        EXPECT_EQ(v[k].altezza, c.altezza);
        // 8-bit YUV 4:2:2 takes two bytes per pixel: 3840 bytes a row in HD, 7680 in UHD.
        EXPECT_EQ(v[k].riga, c.larghezza * 2);
        EXPECT_EQ(v[k].byte, fonte);
        EXPECT_EQ(v[k].audio, c.canali > 0);
        if (c.canali > 0) {
            // One frame's worth of sound: 48000 / 25 = 1920, so frame 4 starts at sample 7680.
            EXPECT_EQ(v[k].campioni, 1920);
            EXPECT_EQ(v[k].tempo_audio, int64_t(k) * 1920);
        }
    }
    const auto cambi = r.cambi();
    if (c.rilevato.empty()) {
        EXPECT_TRUE(cambi.empty());
    } else {
        ASSERT_EQ(cambi.size(), 1u);
        // Masked, because the driver may report other changes in the same event.
        EXPECT_EQ(cambi[0].first & evento_modo_cambiato, evento_modo_cambiato);
        EXPECT_EQ(cambi[0].second, c.rilevato);
    }
}

// The recorder's own input on the same port: the refusal texts, and what
// its counters show.
void cattura_ingresso(const Caso& c, const Porta& p) {
    Orologio orologio(25);
    Ingresso ingresso(p.dispositivo, p.nome, orologio);
    std::string errore;
    const bool aperto = ingresso.apri(c.modo, c.canali, errore);
    if (!c.rifiuto.empty()) {
        EXPECT_FALSE(aperto);
        // The whole text is compared, port name included, as in "Port (1): not an input".
        EXPECT_EQ(errore, p.nome + c.rifiuto);
        return;
    }
    ASSERT_TRUE(aperto) << errore;
    ASSERT_TRUE(ingresso.avvia_flussi(errore)) << errore;
    const auto fine = std::chrono::steady_clock::now() + limite;
    // Four frames are enough for each case: the change at frame 2 has happened, and the signal
    // lost at frames 1 and 2 is back at frame 3.
    while (ingresso.fotogrammi() < 4 && std::chrono::steady_clock::now() < fine)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ingresso.chiudi();
    // Read after closing, when the count has stopped moving; the last timecode below is worked out
    // from it.
    const int64_t n = ingresso.fotogrammi();
    ASSERT_GE(n, 4);
    EXPECT_EQ(ingresso.segnale(), c.porta.fonte);
    EXPECT_EQ(ingresso.tc_dal_segnale(), c.porta.fonte && c.porta.tc >= 0);
    if (c.porta.fonte && c.porta.tc >= 0) {
        // The first frame carries the starting value, so the n-th carries n - 1 more. For UHD with
        // n = 4, (2159999 + 3) % 2160000 = 2.
        EXPECT_EQ(ingresso.ultimo_tc(), (c.porta.tc + n - 1) % (25 * 86400));
    }
    // The channel count goes back to 0 on closing, while the signal, timecode and format results
    // can still be read.
    EXPECT_EQ(ingresso.canali(), 0) << "closed";
    EXPECT_EQ(ingresso.modo_rilevato(), c.rilevato);
    EXPECT_EQ(ingresso.altro_formato(), c.altro_formato);
    EXPECT_EQ(ingresso.cambi_formato(), c.altro_formato ? 1 : 0);
    // Closed means no more frames.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(ingresso.fotogrammi(), n);
    // Opened again, as the preview does after a settings change.
    ASSERT_TRUE(ingresso.apri(c.modo, c.canali, errore)) << errore;
    ingresso.chiudi();
}

void esegui_caso(const Caso& c, DriverCattura& driver, std::weak_ptr<Dispositivo>& dispositivo) {
    std::vector<Porta> porte = elenca_porte(driver);
    ASSERT_EQ(porte.size(), 1u);
    const Porta& p = porte[0];
    EXPECT_EQ(p.ingresso, c.porta.ingresso);
    EXPECT_EQ(p.connettori, c.porta.connessioni == connessione_hdmi ? "HDMI" : "SDI");
    // Noted before any capture, so the caller can check that the device was given back even when a
    // check ends the capture early.
    dispositivo = p.dispositivo;
    cattura_ingresso(c, p);
    // The recorder's input has closed the port by now, so the same device can be opened again
    // directly. A refused case has nothing to capture and stops before this.
    if (c.rifiuto.empty()) cattura_diretta(c, *p.dispositivo);
}

}  // namespace

TEST(CatturaDueDriver, TheSameCasesOnTheSimulatedCardAndOnTheDeckLinkAdapter) {
    // Declared before the sides because the second one keeps a reference to it, and it is asked
    // for the count of live objects after each driver is gone.
    Finto finto;
    ASSERT_TRUE(finto.scenario && finto.vivi) << libreria_finta;
    const std::vector<Lato> lati = {
        {"simulated card",
         [](const std::string& nome, const PortaCaso& p) -> std::unique_ptr<DriverCattura> {
             return std::make_unique<SchedaSimulata>(scenario_simulato(nome, p));
         }},
        {"DeckLink adapter on the fake library",
         [&finto](const std::string& nome, const PortaCaso& p) -> std::unique_ptr<DriverCattura> {
             // The script has to be in place before the driver is opened on the next lines, so
             // that the driver finds the port of this case.
             finto.scenario(script_finto(nome, p).c_str());
             std::string errore;
             std::unique_ptr<DriverCattura> d = apri_driver_decklink(errore, libreria_finta);
             EXPECT_TRUE(d) << errore;
             return d;
         }},
    };
    for (const Caso& c : casi()) {
        for (const Lato& lato : lati) {
            SCOPED_TRACE(std::string(c.titolo) + " — " + lato.nome);
            // Kept outside the inner block, and weak so that it does not itself keep the device
            // alive. The block ends the driver's life before the two checks after it.
            std::weak_ptr<Dispositivo> dispositivo;
            {
                std::unique_ptr<DriverCattura> driver = lato.crea("Port (1)", c.porta);
                ASSERT_TRUE(driver);
                esegui_caso(c, *driver, dispositivo);
            }
            EXPECT_TRUE(dispositivo.expired()) << "the device outlived its driver and ports";
            EXPECT_EQ(finto.vivi(), 0) << "a driver object was not released";
        }
    }
}
