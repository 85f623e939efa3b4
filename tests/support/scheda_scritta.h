// A capture driver whose every answer the test writes: devices with chosen
// attributes and refusals, and frames built by hand and handed straight to a
// callback. No threads, no timing.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "capture/scheda.h"

// An input that obeys the test: the calls that configure, start or stop it add their name to
// chiamate in the order they come, then return the result the test put in the matching field. The
// queue count and the mode iterator are answered without being logged, so polling them does not
// disturb a comparison of the call order.
struct InputScritto : InputDispositivo {
    CodiceScheda esito_supporto = scheda_ok;  // result of DoesSupportVideoMode itself
    // Handed out through the reference argument, apart from esito_supporto, so a test can script
    // both a query that fails and one that succeeds with the answer "not supported".
    bool supportato = true;
    CodiceScheda esito_video = scheda_ok;
    CodiceScheda esito_audio = scheda_ok;
    CodiceScheda esito_avvio = scheda_ok;
    // Stays as the test sets it; nothing here counts it down.
    uint32_t in_coda = 0;
    // What the recorder asked.
    std::vector<std::string> chiamate;
    // This and canali keep the value of the latest call, even when the scripted result refuses it.
    uint32_t flag_video = 0;
    uint32_t canali = 0;
    // Not owned. A test delivers its frames through this pointer, which is null before SetCallback
    // and after it is called with null.
    CallbackIngresso* callback = nullptr;

    CodiceScheda DoesSupportVideoMode(uint32_t, IdModo, uint32_t, uint32_t, uint32_t, bool& s) override {
        chiamate.push_back("DoesSupportVideoMode");
        s = supportato;
        return esito_supporto;
    }
    CodiceScheda EnableVideoInput(IdModo, uint32_t, uint32_t flag) override {
        chiamate.push_back("EnableVideoInput");
        flag_video = flag;
        return esito_video;
    }
    CodiceScheda DisableVideoInput() override {
        chiamate.push_back("DisableVideoInput");
        return scheda_ok;
    }
    CodiceScheda EnableAudioInput(uint32_t, uint32_t, uint32_t c) override {
        chiamate.push_back("EnableAudioInput");
        canali = c;
        return esito_audio;
    }
    CodiceScheda DisableAudioInput() override {
        chiamate.push_back("DisableAudioInput");
        return scheda_ok;
    }
    CodiceScheda SetCallback(CallbackIngresso* c) override {
        // Clearing the callback gets a name of its own, so a test can check when it happens
        // relative to StopStreams.
        chiamate.push_back(c ? "SetCallback" : "SetCallback(null)");
        callback = c;
        return scheda_ok;
    }
    CodiceScheda StartStreams() override {
        chiamate.push_back("StartStreams");
        return esito_avvio;
    }
    CodiceScheda StopStreams() override {
        chiamate.push_back("StopStreams");
        return scheda_ok;
    }
    CodiceScheda GetAvailableVideoFrameCount(uint32_t& n) override {
        n = in_coda;
        return scheda_ok;
    }
    CodiceScheda GetDisplayModeIterator(std::unique_ptr<IteratoreModi>& it) override {
        // The caller's pointer is emptied as well, so no iterator from an earlier call is left in
        // it.
        it.reset();
        return scheda_non_implementato;
    }
};

// Serves as the device and as its own attribute table, so the pointer from attributi is valid only
// as long as the device. The same holds for the pointer from input, which stays owned by ingresso;
// a test that resets ingresso gets a device whose input is null.
struct DispositivoScritto : Dispositivo, AttributiProfilo {
    std::string nome;
    bool con_attributi = true;
    int64_t vios = supporta_cattura;
    int64_t vicn = connessione_sdi;
    bool infd = true;
    std::unique_ptr<InputScritto> ingresso = std::make_unique<InputScritto>();

    explicit DispositivoScritto(std::string n) : nome(std::move(n)) {}
    CodiceScheda GetDisplayName(std::string& n) override {
        n = nome;
        return scheda_ok;
    }
    CodiceScheda GetModelName(std::string& n) override {
        n = "Scripted";
        return scheda_ok;
    }
    AttributiProfilo* attributi() override { return con_attributi ? this : nullptr; }
    InputDispositivo* input() override { return ingresso.get(); }
    // An identifier other than these two is refused and v is left untouched, so the caller must
    // look at the result before using the value.
    CodiceScheda GetInt(uint32_t id, int64_t& v) override {
        if (id == attributo_supporto_video)
            v = vios;
        else if (id == attributo_connessioni_ingresso)
            v = vicn;
        else
            return scheda_non_implementato;
        return scheda_ok;
    }
    CodiceScheda GetFlag(uint32_t id, bool& v) override {
        if (id != attributo_rileva_formato) return scheda_non_implementato;
        v = infd;
        return scheda_ok;
    }
};

struct DriverScritto : DriverCattura {
    // False makes crea_iteratore return null. That differs from an empty dispositivi, which gives
    // an iterator whose first Next returns scheda_falso.
    bool presente = true;
    std::vector<std::shared_ptr<Dispositivo>> dispositivi;

    std::unique_ptr<IteratoreDispositivi> crea_iteratore() override {
        struct It : IteratoreDispositivi {
            std::vector<std::shared_ptr<Dispositivo>> d;
            size_t i = 0;
            CodiceScheda Next(std::shared_ptr<Dispositivo>& x) override {
                if (i >= d.size()) return scheda_falso;
                x = d[i++];
                return scheda_ok;
            }
        };
        if (!presente) return nullptr;
        auto it = std::make_unique<It>();
        // The iterator copies the list, so later changes to dispositivi do not move it, but the
        // shared pointers still lead to the same device objects.
        it->d = dispositivi;
        return it;
    }
    std::unique_ptr<InfoApi> crea_info_api() override { return nullptr; }
};

struct TimecodeScritto : TimecodeScheda {
    uint8_t h = 0, m = 0, s = 0, f = 0;
    CodiceScheda GetComponents(uint8_t& a, uint8_t& b, uint8_t& c, uint8_t& d) const override {
        a = h, b = m, c = s, d = f;
        return scheda_ok;
    }
};

// A frame built by the test: a picture of the given size filled with one
// luma value, an optional embedded timecode, times in µs.
struct FotogrammaScritto : FotogrammaVideo, BufferVideo {
    uint32_t flag = 0;
    long larghezza = 64, altezza = 36;
    std::vector<uint8_t> immagine;
    int64_t stream_us = 0, hw_us = 0;
    bool con_timecode = false;
    TimecodeScritto tc;
    // False makes buffer_video return null, a frame without reachable pixels.
    bool con_buffer = true;
    // Goes up in StartAccess and down in EndAccess: 0 after use means the calls were paired, a
    // positive number that an access was left open.
    int accessi_aperti = 0;

    // Two bytes per pixel, chroma first and luma second; chroma 128 is neutral, so the picture is
    // a flat grey. The default 64 by 36 takes 4608 bytes. The buffer is sized only here, so
    // changing larghezza or altezza afterwards must go with a resize of immagine.
    FotogrammaScritto(long l = 64, long a = 36, uint8_t luma = 100) : larghezza(l), altezza(a) {
        immagine.resize(size_t(l) * a * 2);
        for (size_t i = 0; i < immagine.size(); i += 2) {
            immagine[i] = 128;
            immagine[i + 1] = luma;
        }
    }
    // Also switches con_timecode on; without this call GetTimecode returns scheda_falso and a null
    // pointer.
    void timecode(int h, int m, int s, int f) {
        con_timecode = true;
        tc.h = uint8_t(h), tc.m = uint8_t(m), tc.s = uint8_t(s), tc.f = uint8_t(f);
    }

    uint32_t GetFlags() const override { return flag; }
    long GetWidth() const override { return larghezza; }
    long GetHeight() const override { return altezza; }
    long GetRowBytes() const override { return larghezza * 2; }
    CodiceScheda GetStreamTime(int64_t, int64_t& t, int64_t& d) override {
        // The time scale argument is not read: the values are µs whatever the caller asks for. The
        // duration of 40000 µs is one frame at 25 fps.
        t = stream_us, d = 40000;
        return scheda_ok;
    }
    CodiceScheda GetHardwareReferenceTimestamp(int64_t, int64_t& t, int64_t& d) override {
        t = hw_us, d = 40000;
        return scheda_ok;
    }
    CodiceScheda GetTimecode(uint32_t, const TimecodeScheda*& t) override {
        // Points into this frame, so it must not be kept after the frame is gone.
        t = con_timecode ? &tc : nullptr;
        return con_timecode ? scheda_ok : scheda_falso;
    }
    BufferVideo* buffer_video() override { return con_buffer ? this : nullptr; }
    CodiceScheda StartAccess(uint32_t) override {
        ++accessi_aperti;
        return scheda_ok;
    }
    CodiceScheda GetBytes(const void*& b) override {
        b = immagine.data();
        return scheda_ok;
    }
    CodiceScheda EndAccess(uint32_t) override {
        --accessi_aperti;
        return scheda_ok;
    }
};

// Interleaved 32-bit samples, `canali` per sample frame.
struct PacchettoScritto : PacchettoAudio {
    std::vector<int32_t> campioni;
    long fotogrammi = 0;
    // Starts as silence: 2 channels and 1920 sample frames make 3840 zeros. fotogrammi counts
    // sample frames, not single samples.
    PacchettoScritto(int canali, long n) : campioni(size_t(canali) * n, 0), fotogrammi(n) {}
    CodiceScheda GetBytes(const void*& b) override {
        b = campioni.data();
        return scheda_ok;
    }
    long GetSampleFrameCount() const override { return fotogrammi; }
    CodiceScheda GetPacketTime(int64_t, int64_t& tempo) override {
        // Every packet claims time 0, so packets cannot be told apart by their time.
        tempo = 0;
        return scheda_ok;
    }
};
