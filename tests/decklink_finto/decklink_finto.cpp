// A stand-in for libDeckLinkAPI.so: a small shared library with the same
// entry points, whose ports are scripted by the test, so the DeckLink adapter
// runs every line on a machine without a card. It lists ports, answers their
// attributes and captures: after StartStreams each input delivers frames
// (with or without a source and timecode) and audio from a thread of its own,
// as the driver does. It counts the objects it has handed out and not yet
// seen released, so a test can check that the adapter gives back every
// reference.
//
// The script is a text of ports separated by ';', each
//   name|model|vios|vicn|dbus|infd|attributes[|options]
// with vios/vicn/dbus integers, infd "1", "0" or "x" (the query fails),
// attributes "0" for a device without the attributes interface, "10.11" for
// one that offers only the older attributes interface, and options a list of
// key=value separated by ',':
//   gen=11.6|11.5.1|11.4   the input interface the device answers (11.6)
//   rifiuta=HEX            EnableVideoInput refused with this code
//   avvio=HEX              StartStreams refused with this code
//   audio_max=N            most audio channels (16); more is refused
//   uhd=0                  the 2160p25 mode is not supported
//   supporto=x             DoesSupportVideoMode itself fails
//   tc=HH:MM:SS:FF         first timecode, one more each frame (none: no timecode)
//   tc_formato=rp18|vitc|seri   the one format the timecode answers to (rp18)
//   fonte=0                no input source on any frame
//   senza_fonte=DA:N       no input source on frames [DA, DA+N)
//   cambio=K:MODE          at frame K the format change event, MODE Hp25/Hi50/4k25
//   periodo=MS             frame period (40)
//   ferma_subito=1         StopStreams returns without waiting for a callback
//                          in progress
// The script is set by decklink_finto_scenario(), or read from DECKLINK_FINTO
// when that is unset.
//
// The Windows build makes the same stand-in an in-process COM server
// (DeckLinkFinto.dll): its class factory makes the iterator and the API
// information under Desktop Video's class IDs, and regsvr32 registers it in
// HKEY_CLASSES_ROOT as Desktop Video's installer does (Wine's COM looks
// there only), so a test registers it in its own Wine prefix. Strings are then BSTRs and flags BOOLs, as the SDK's
// interface definitions have them.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <initguid.h>
#include <oleauto.h>

#include "DeckLinkAPI.h"
#define ESPORTA __declspec(dllexport)
using Testo = BSTR;
using Flag = BOOL;
#else
#include "DeckLinkAPI.h"
#include "DeckLinkAPIVideoInput_v11_4.h"
#include "DeckLinkAPIVideoInput_v11_5_1.h"
#include "DeckLinkAPI_v10_11.h"
// Keeps the entry points visible to the loader even when the library is built with hidden symbols.
#define ESPORTA __attribute__((visibility("default")))
using Testo = const char*;
using Flag = bool;
#endif

namespace {

// Objects derived from Oggetto that are alive now. It is atomic because capture threads create and
// release frames while the test reads the count.
std::atomic<int> vivi{0};

// The script of one port. Devices, attributes and inputs hold copies of it, so a new scenario
// reaches only the iterators created after it and leaves objects already handed out as they were.
struct PortaFinta {
    std::string nome, modello;
    int64_t vios = 1, vicn = 1, dbus = 0;
    std::string infd = "1";
    std::string attributi = "1";
    std::string generazione = "11.6";
    HRESULT rifiuta = S_OK;
    HRESULT avvio = S_OK;
    uint32_t audio_max = 16;
    bool uhd = true;
    bool supporto_fallisce = false;
    // The first timecode as a count of frames at 25 per second; a negative value means that frames
    // carry none.
    int tc = -1;
    BMDTimecodeFormat tc_formato = bmdTimecodeRP188Any;
    bool fonte = true;
    // These defaults describe an empty range: frame numbers start at 0, and none is both at least
    // -1 and below -1 + 0.
    int64_t senza_fonte_da = -1, senza_fonte_n = 0;
    // Frame numbers start at 0, so -1 means that the event does not come.
    int64_t cambio_a = -1;
    BMDDisplayMode cambio_modo = bmdModeHD1080p25;
    int periodo_ms = 40;
    bool ferma_subito = false;
};

// Guards the two variables below, which the test's hook writes and a new iterator reads.
std::mutex guardia;
std::string scenario_impostato;
// Tells an empty script from no script: "" set by the test means a machine without ports, while
// null goes back to the environment or the built-in ports.
bool impostato = false;

// Empty parts in the middle are kept, but nothing is returned after a final separator: "a||b"
// gives three parts, "a|" gives one and "" gives none.
std::vector<std::string> dividi(const std::string& s, char sep) {
    std::vector<std::string> r;
    std::stringstream in(s);
    std::string parte;
    while (std::getline(in, parte, sep)) r.push_back(parte);
    return r;
}

BMDDisplayMode modo_da_testo(const std::string& t) {
    if (t == "Hi50") return bmdModeHD1080i50;
    if (t == "4k25") return bmdMode4K2160p25;
    return bmdModeHD1080p25;
}

// An unknown key changes nothing, and a key given twice keeps its last value.
void opzione(PortaFinta& f, const std::string& chiave, const std::string& valore) {
    if (chiave == "gen") f.generazione = valore;
    // The code is read as unsigned because failure codes have the top bit set; the cast then makes
    // them negative, as an HRESULT failure is. The text 80004005 becomes E_FAIL.
    if (chiave == "rifiuta") f.rifiuta = HRESULT(std::strtoul(valore.c_str(), nullptr, 16));
    if (chiave == "avvio") f.avvio = HRESULT(std::strtoul(valore.c_str(), nullptr, 16));
    if (chiave == "audio_max") f.audio_max = uint32_t(std::atoi(valore.c_str()));
    if (chiave == "uhd") f.uhd = valore != "0";
    if (chiave == "supporto") f.supporto_fallisce = valore == "x";
    if (chiave == "tc") {
        int h = 0, m = 0, s = 0, fr = 0;
        // Anything but four numbers leaves the port without a timecode. For example 01:00:00:10
        // becomes ((1 * 60 + 0) * 60 + 0) * 25 + 10 = 90010.
        if (std::sscanf(valore.c_str(), "%d:%d:%d:%d", &h, &m, &s, &fr) == 4)
            f.tc = ((h * 60 + m) * 60 + s) * 25 + fr;
    }
    if (chiave == "tc_formato") {
        if (valore == "vitc") f.tc_formato = bmdTimecodeVITC;
        if (valore == "seri") f.tc_formato = bmdTimecodeSerial;
    }
    if (chiave == "fonte") f.fonte = valore != "0";
    if (chiave == "senza_fonte") {
        long long da = -1, n = 0;
        // The starting values survive a text that does not parse, and a start without a length
        // leaves n at 0, so both give an empty range.
        std::sscanf(valore.c_str(), "%lld:%lld", &da, &n);
        f.senza_fonte_da = da;
        f.senza_fonte_n = n;
    }
    if (chiave == "cambio") {
        const size_t due = valore.find(':');
        // Both the frame and the mode are needed; without the colon the event stays off.
        if (due != std::string::npos) {
            f.cambio_a = std::atoll(valore.substr(0, due).c_str());
            f.cambio_modo = modo_da_testo(valore.substr(due + 1));
        }
    }
    if (chiave == "periodo") f.periodo_ms = std::atoi(valore.c_str());
    if (chiave == "ferma_subito") f.ferma_subito = valore == "1";
}

std::vector<PortaFinta> porte_scenario() {
    std::string testo;
    {
        // The lock covers only the choice and copy of the text; the parsing below works on the
        // local copy.
        std::lock_guard<std::mutex> l(guardia);
        if (impostato) {
            testo = scenario_impostato;
        } else if (const char* e = std::getenv("DECKLINK_FINTO")) {
            testo = e;
        } else {
            // Two ports that differ where an adapter has to choose: the first captures and detects
            // the format, while the second has the capture bit clear in its vios value of 2 and
            // reports no detection.
            testo = "Fake Card (1)|Fake Card|1|1|1885561632|1|1;Fake Card (2)|Fake Card|2|0|1885561632|0|1";
        }
    }
    std::vector<PortaFinta> porte;
    for (const std::string& p : dividi(testo, ';')) {
        const std::vector<std::string> c = dividi(p, '|');
        // A port with fewer than seven fields is left out without an error. An empty last field
        // counts as missing, because dividi() does not return it.
        if (c.size() < 7) continue;
        // Starts from the defaults for each port, so options do not carry over from the port
        // before.
        PortaFinta f;
        f.nome = c[0];
        f.modello = c[1];
        f.vios = std::atoll(c[2].c_str());
        f.vicn = std::atoll(c[3].c_str());
        f.dbus = std::atoll(c[4].c_str());
        f.infd = c[5];
        f.attributi = c[6];
        if (c.size() > 7)
            for (const std::string& o : dividi(c[7], ',')) {
                const size_t uguale = o.find('=');
                if (uguale != std::string::npos) opzione(f, o.substr(0, uguale), o.substr(uguale + 1));
            }
        porte.push_back(f);
    }
    return porte;
}

// Compares the IDs byte by byte, which works whether REFIID is a plain struct or a reference:
// sizeof on a reference gives the size of the ID itself.
bool stesso(REFIID a, REFIID b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Reference counting shared by every fake object.
template <class I>
class Oggetto : public I {
  public:
    Oggetto() { ++vivi; }
    virtual ~Oggetto() { --vivi; }
    ULONG AddRef() override { return ++rif_; }
    ULONG Release() override {
        // The result is kept in a local because the object, and rif_ with it, is gone after the
        // delete.
        const ULONG r = --rif_;
        if (r == 0) delete this;
        return r;
    }
    // Most fakes are handed out directly in their final type and need no other interface.
    // Dispositivo overrides this, since its attributes and input are reached by query.
    HRESULT QueryInterface(REFIID, LPVOID* ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }

  private:
    // A new object already belongs to whoever receives it, so the code that hands one out does not
    // call AddRef.
    std::atomic<ULONG> rif_{1};
};

#ifdef _WIN32
// The caller owns the string and frees it with SysFreeString. The first conversion only measures;
// SysAllocStringLen adds room for the terminator and writes it, so an empty text still gives a
// valid empty BSTR.
BSTR copia(const std::string& s) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
    BSTR b = SysAllocStringLen(nullptr, UINT(n));
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), b, n);
    return b;
}
#else
// The caller owns the copy and releases it with free().
char* copia(const std::string& s) { return strdup(s.c_str()); }
#endif

// One body serves both the current and the 10.11 attributes interface, whose methods have the same
// signatures. It keeps its own copy of the port, so it may outlive the device that made it.
template <class I>
class Attributi final : public Oggetto<I> {
  public:
    explicit Attributi(const PortaFinta& p) : p_(p) {}
    HRESULT GetFlag(BMDDeckLinkAttributeID id, Flag* v) override {
        if (id != BMDDeckLinkSupportsInputFormatDetection) return E_INVALIDARG;
        // Lets a test tell a failed query from a plain "no"; in this case the output is left
        // untouched.
        if (p_.infd == "x") return E_FAIL;
        *v = p_.infd == "1";
        return S_OK;
    }
    HRESULT GetInt(BMDDeckLinkAttributeID id, int64_t* v) override {
        switch (id) {
            case BMDDeckLinkVideoIOSupport:
                *v = p_.vios;
                return S_OK;
            case BMDDeckLinkVideoInputConnections:
                *v = p_.vicn;
                return S_OK;
            case BMDDeckLinkDeviceInterface:
                *v = p_.dbus;
                return S_OK;
            // EnableAudioInput refuses channel counts above this same value, so the attribute and
            // the behaviour agree.
            case BMDDeckLinkMaximumAudioChannels:
                *v = p_.audio_max;
                return S_OK;
            default:
                return E_INVALIDARG;
        }
    }
    HRESULT GetFloat(BMDDeckLinkAttributeID, double*) override { return E_INVALIDARG; }
    HRESULT GetString(BMDDeckLinkAttributeID, Testo*) override { return E_INVALIDARG; }

  private:
    PortaFinta p_;
};

struct InfoModo {
    BMDDisplayMode id;
    const char* nome;
    long larghezza, altezza;
};
// The order here is the order in which the mode iterator lists them. A mode that modo_da_testo()
// can return must stay in the table, because ciclo() uses the info_modo() result for it without a
// null test.
constexpr InfoModo modi[] = {{bmdModeHD1080p25, "1080p25", 1920, 1080},
                             {bmdModeHD1080i50, "1080i50", 1920, 1080},
                             {bmdMode4K2160p25, "2160p25", 3840, 2160}};

const InfoModo* info_modo(BMDDisplayMode id) {
    for (const InfoModo& m : modi)
        if (m.id == id) return &m;
    return nullptr;
}

class ModoFinto final : public Oggetto<IDeckLinkDisplayMode> {
  public:
    explicit ModoFinto(const InfoModo& m) : m_(m) {}
    HRESULT GetName(Testo* nome) override {
        *nome = copia(m_.nome);
        return S_OK;
    }
    BMDDisplayMode GetDisplayMode() override { return m_.id; }
    long GetWidth() override { return m_.larghezza; }
    long GetHeight() override { return m_.altezza; }
    // A frame lasts 1000/25000 of a second, or 40 ms, in all three modes; 1080i50 carries its 50
    // fields in 25 frames. The scripted period changes the pace of delivery but not this answer.
    HRESULT GetFrameRate(BMDTimeValue* durata, BMDTimeScale* scala) override {
        *durata = 1000;
        *scala = 25000;
        return S_OK;
    }
    BMDFieldDominance GetFieldDominance() override {
        return m_.id == bmdModeHD1080i50 ? bmdUpperFieldFirst : bmdProgressiveFrame;
    }
    BMDDisplayModeFlags GetFlags() override { return BMDDisplayModeFlags(0); }

  private:
    InfoModo m_;
};

class IteratoreModiFinto final : public Oggetto<IDeckLinkDisplayModeIterator> {
  public:
    explicit IteratoreModiFinto(bool uhd) : uhd_(uhd) {}
    HRESULT Next(IDeckLinkDisplayMode** m) override {
        *m = nullptr;
        while (i_ < std::size(modi)) {
            const InfoModo& info = modi[i_++];
            // The test comes after the index has moved on, so a skipped mode is not met again and
            // the loop goes on to the next one.
            if (info.id == bmdMode4K2160p25 && !uhd_) continue;
            *m = new ModoFinto(info);
            return S_OK;
        }
        return S_FALSE;
    }

  private:
    bool uhd_;
    size_t i_ = 0;
};

class TimecodeFinto final : public Oggetto<IDeckLinkTimecode> {
  public:
    explicit TimecodeFinto(int tc) : tc_(tc) {}
    BMDTimecodeBCD GetBCD() override { return 0; }
    HRESULT GetComponents(uint8_t* h, uint8_t* m, uint8_t* s, uint8_t* f) override {
        // Undoes the count made by opzione(): 90010 gives 3600 seconds and 10 frames over, hence
        // 01:00:00:10.
        const int secondi = tc_ / 25;
        *h = uint8_t(secondi / 3600);
        *m = uint8_t(secondi / 60 % 60);
        *s = uint8_t(secondi % 60);
        *f = uint8_t(tc_ % 25);
        return S_OK;
    }
    HRESULT GetString(Testo* t) override {
        // Sixteen bytes are enough even for the widest uint8_t values: four times three digits,
        // three colons and the terminator.
        char testo[16];
        uint8_t h, m, s, f;
        GetComponents(&h, &m, &s, &f);
        std::snprintf(testo, sizeof testo, "%02d:%02d:%02d:%02d", h, m, s, f);
        *t = copia(testo);
        return S_OK;
    }
    BMDTimecodeFlags GetFlags() override { return BMDTimecodeFlags(0); }
    HRESULT GetTimecodeUserBits(BMDTimecodeUserBits* b) override {
        *b = 0;
        return S_OK;
    }

  private:
    int tc_;
};

// One frame, lent to the callback and released by the driver after it.
class FotogrammaFinto final : public Oggetto<IDeckLinkVideoInputFrame> {
  public:
    long larghezza = 0, altezza = 0;
    // Points into the picture held by the InputFinto and is not owned here, so a reference on the
    // frame does not keep the pixels alive.
    void* byte = nullptr;
    BMDFrameFlags flag = BMDFrameFlags(0);
    int tc = -1;
    BMDTimecodeFormat tc_formato = bmdTimecodeRP188Any;
    int64_t stream_us = 0, hw_us = 0, durata_us = 40000;

    long GetWidth() override { return larghezza; }
    long GetHeight() override { return altezza; }
    // Packed 8-bit 4:2:2 takes two bytes per pixel with no padding: 3840 bytes for a row of 1920.
    long GetRowBytes() override { return larghezza * 2; }
    BMDPixelFormat GetPixelFormat() override { return bmdFormat8BitYUV; }
    BMDFrameFlags GetFlags() override { return flag; }
    HRESULT GetBytes(void** b) override {
        *b = byte;
        return byte ? S_OK : E_FAIL;
    }
    HRESULT GetTimecode(BMDTimecodeFormat formato, IDeckLinkTimecode** t) override {
        *t = nullptr;
        // A frame answers to one timecode format only, so an adapter that asks for another gets
        // S_FALSE and has to try the next.
        if (tc < 0 || formato != tc_formato) return S_FALSE;
        *t = new TimecodeFinto(tc);
        return S_OK;
    }
    HRESULT GetAncillaryData(IDeckLinkVideoFrameAncillary** a) override {
        *a = nullptr;
        return S_FALSE;
    }
    // Multiplies before dividing so that the integer division loses as little as possible: 40000
    // microseconds at a scale of 25000 give 1000.
    HRESULT GetStreamTime(BMDTimeValue* t, BMDTimeValue* d, BMDTimeScale scala) override {
        *t = stream_us * scala / 1000000;
        *d = durata_us * scala / 1000000;
        return S_OK;
    }
    HRESULT GetHardwareReferenceTimestamp(BMDTimeScale scala, BMDTimeValue* t, BMDTimeValue* d) override {
        *t = hw_us * scala / 1000000;
        *d = durata_us * scala / 1000000;
        return S_OK;
    }
};

class PacchettoFinto final : public Oggetto<IDeckLinkAudioInputPacket> {
  public:
    // Borrowed from the InputFinto's audio block, like the pixels of a frame.
    void* byte = nullptr;
    long campioni = 0;
    int64_t tempo_us = 0;
    long GetSampleFrameCount() override { return campioni; }
    HRESULT GetBytes(void** b) override {
        *b = byte;
        return S_OK;
    }
    HRESULT GetPacketTime(BMDTimeValue* t, BMDTimeScale scala) override {
        *t = tempo_us * scala / 1000000;
        return S_OK;
    }
};

// What changes between the input generations: the callback interface the
// driver asks of the object it is given, and DoesSupportVideoMode.
template <class I>
struct Generazione;
template <>
struct Generazione<IDeckLinkInput> {
    using Callback = IDeckLinkInputCallback;
    static REFIID iid_callback() { return IID_IDeckLinkInputCallback; }
};
template <>
struct Generazione<IDeckLinkInput_v11_5_1> {
    using Callback = IDeckLinkInputCallback_v11_5_1;
    static REFIID iid_callback() { return IID_IDeckLinkInputCallback_v11_5_1; }
};
// The 11.4 input takes the same callback as 11.5.1; what sets it apart here is the shorter
// DoesSupportVideoMode.
template <>
struct Generazione<IDeckLinkInput_v11_4> {
    using Callback = IDeckLinkInputCallback_v11_5_1;
    static REFIID iid_callback() { return IID_IDeckLinkInputCallback_v11_5_1; }
};

// The capture side of one port.
template <class I>
class InputFinto final : public Oggetto<I> {
    using Callback = typename Generazione<I>::Callback;

  public:
    explicit InputFinto(const PortaFinta& p) : p_(p) {}
    // The order matters. The thread is told to stop and joined first, because destroying a
    // joinable std::thread ends the program and the loop uses the picture and audio members; only
    // then is the last callback reference dropped.
    ~InputFinto() override {
        ferma();
        if (thread_.joinable()) thread_.join();
        imposta_callback(nullptr);
    }

    // 11.5.1 and 11.6.
    HRESULT DoesSupportVideoMode(BMDVideoConnection, BMDDisplayMode modo, BMDPixelFormat pixel,
                                 BMDVideoInputConversionMode conversione, BMDSupportedVideoModeFlags,
                                 BMDDisplayMode* effettivo, Flag* supportato) {
        if (p_.supporto_fallisce) return E_FAIL;
        *supportato = supporta(modo, pixel) && conversione == bmdNoVideoInputConversion;
        // The caller may pass null when it does not want the actual mode. An unsupported request
        // reports mode 0 with S_OK, which keeps "not supported" apart from a failed query.
        if (effettivo) *effettivo = *supportato ? modo : BMDDisplayMode(0);
        return S_OK;
    }
    // 11.4.
    HRESULT DoesSupportVideoMode(BMDVideoConnection, BMDDisplayMode modo, BMDPixelFormat pixel,
                                 BMDSupportedVideoModeFlags, Flag* supportato) {
        if (p_.supporto_fallisce) return E_FAIL;
        *supportato = supporta(modo, pixel);
        return S_OK;
    }
    HRESULT GetDisplayMode(BMDDisplayMode id, IDeckLinkDisplayMode** m) override {
        const InfoModo* info = info_modo(id);
        *m = info ? new ModoFinto(*info) : nullptr;
        return info ? S_OK : E_INVALIDARG;
    }
    HRESULT GetDisplayModeIterator(IDeckLinkDisplayModeIterator** it) override {
        *it = new IteratoreModiFinto(p_.uhd);
        return S_OK;
    }
    HRESULT SetScreenPreviewCallback(IDeckLinkScreenPreviewCallback*) override { return E_NOTIMPL; }

    HRESULT EnableVideoInput(BMDDisplayMode modo, BMDPixelFormat pixel, BMDVideoInputFlags flag) override {
        // controllo_ puts the enable, disable, start and stop calls in sequence. ciclo() must not
        // take it, because StopStreams holds it while joining the thread.
        std::lock_guard<std::mutex> l(controllo_);
        if (p_.rifiuta != S_OK) return p_.rifiuta;
        // A second enable needs a disable first, and that is refused while streams run. Together
        // the two rules keep the picture from being reallocated while the capture thread is
        // sending it.
        if (video_) return E_ACCESSDENIED;
        if (!supporta(modo, pixel)) return E_INVALIDARG;
        // Matches the attribute: a port that does not report format detection, or whose query
        // fails, also refuses to enable it.
        if ((flag & bmdVideoInputEnableFormatDetection) && p_.infd != "1") return E_INVALIDARG;
        const InfoModo* m = info_modo(modo);
        larghezza_ = m->larghezza;
        altezza_ = m->altezza;
        // A grey picture whose luma is the port's position in the list.
        immagine_.assign(size_t(larghezza_) * altezza_ * 2, 0x80);
        // The bytes run Cb, Y, Cr, Y, so the odd ones are luma and get 0x60, while the even ones
        // stay at the neutral chroma 0x80.
        for (size_t i = 1; i < immagine_.size(); i += 2) immagine_[i] = 0x60;
        rileva_ = (flag & bmdVideoInputEnableFormatDetection) != 0;
        video_ = true;
        return S_OK;
    }
    HRESULT DisableVideoInput() override {
        std::lock_guard<std::mutex> l(controllo_);
        if (flussi_) return E_ACCESSDENIED;
        video_ = false;
        return S_OK;
    }
    HRESULT GetAvailableVideoFrameCount(uint32_t* n) override {
        *n = 0;
        return S_OK;
    }
    HRESULT SetVideoInputFrameMemoryAllocator(IDeckLinkMemoryAllocator*) override { return E_NOTIMPL; }

    HRESULT EnableAudioInput(BMDAudioSampleRate frequenza, BMDAudioSampleType tipo,
                             uint32_t canali) override {
        std::lock_guard<std::mutex> l(controllo_);
        // The sample block is rebuilt below, which must not happen while the capture thread is
        // handing it out.
        if (flussi_) return E_ACCESSDENIED;
        if (frequenza != bmdAudioSampleRate48kHz || tipo != bmdAudioSampleType32bitInteger)
            return E_INVALIDARG;
        if ((canali != 2 && canali != 8 && canali != 16) || canali > p_.audio_max) return E_INVALIDARG;
        canali_ = canali;
        // A square wave at 1 kHz, a quarter of full scale, on every channel.
        audio_.assign(size_t(1920) * canali, 0);
        // Half a cycle is 24 samples and a whole one 48, so at 48 kHz the tone is 1 kHz. The 1920
        // samples hold exactly 40 cycles, which lets the same block repeat from frame to frame
        // without a jump at the seam.
        for (size_t s = 0; s < 1920; ++s)
            for (uint32_t c = 0; c < canali; ++c)
                audio_[s * canali + c] = (s / 24) % 2 ? 536870912 : -536870912;
        audio_acceso_ = true;
        return S_OK;
    }
    HRESULT DisableAudioInput() override {
        std::lock_guard<std::mutex> l(controllo_);
        if (flussi_) return E_ACCESSDENIED;
        audio_acceso_ = false;
        return S_OK;
    }
    HRESULT GetAvailableAudioSampleFrameCount(uint32_t* n) override {
        *n = 0;
        return S_OK;
    }

    HRESULT StartStreams() override {
        std::lock_guard<std::mutex> l(controllo_);
        if (p_.avvio != S_OK) return p_.avvio;
        if (!video_ || flussi_) return E_ACCESSDENIED;
        // After a stop scripted not to wait, the old thread is still joinable, and assigning a new
        // thread over it would end the program. The join comes before fermo_ is cleared, or the
        // old loop could miss its stop and go on running.
        if (thread_.joinable()) thread_.join();
        {
            std::lock_guard<std::mutex> la(attesa_);
            fermo_ = false;
        }
        flussi_ = true;
        thread_ = std::thread([this] { ciclo(); });
        return S_OK;
    }
    HRESULT StopStreams() override {
        std::lock_guard<std::mutex> l(controllo_);
        // Stopping twice, or before a start, succeeds and does nothing.
        if (!flussi_) return S_OK;
        ferma();
        // The real driver waits for a callback in progress; a port scripted
        // not to shows that the adapter waits all the same.
        if (!p_.ferma_subito && thread_.joinable()) thread_.join();
        flussi_ = false;
        return S_OK;
    }
    HRESULT PauseStreams() override { return E_NOTIMPL; }
    HRESULT FlushStreams() override { return S_OK; }
    // One of these two is the generation's own slot.
    HRESULT SetCallback(IDeckLinkInputCallback* c) { return prendi(c); }
    HRESULT SetCallback(IDeckLinkInputCallback_v11_5_1* c) { return prendi(c); }
    template <class C>
    HRESULT prendi(C* c) {
        // Null removes the callback; a call already in progress goes on with the reference it
        // took.
        if (!c) {
            imposta_callback(nullptr);
            return S_OK;
        }
        // A driver asks the object for the callback generation it speaks.
        Callback* cb = nullptr;
        // On success the query gives a reference of its own, and imposta_callback() adds the one
        // this input keeps; the Release below gives back the first. On failure the earlier
        // callback stays in place.
        if (c->QueryInterface(Generazione<I>::iid_callback(), reinterpret_cast<void**>(&cb)) != S_OK || !cb)
            return E_NOINTERFACE;
        imposta_callback(cb);
        cb->Release();
        return S_OK;
    }
    HRESULT GetHardwareReferenceClock(BMDTimeScale scala, BMDTimeValue* t, BMDTimeValue* nel_fotogramma,
                                      BMDTimeValue* per_fotogramma) override {
        // Read from the same clock as the hardware time of the frames, so the difference between
        // the two is the age of a frame.
        const int64_t us = adesso_us();
        *t = us * scala / 1000000;
        *nel_fotogramma = 0;
        *per_fotogramma = p_.periodo_ms * 1000 * scala / 1000000;
        return S_OK;
    }

  private:
    // ciclo() turns these microseconds back into a steady_clock time point, so the clock here and
    // the one there must stay the same.
    static int64_t adesso_us() {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    // Asked both by DoesSupportVideoMode and by EnableVideoInput, so a mode reported as
    // unsupported is also refused.
    bool supporta(BMDDisplayMode modo, BMDPixelFormat pixel) const {
        if (pixel != bmdFormat8BitYUV || !info_modo(modo)) return false;
        return modo != bmdMode4K2160p25 || p_.uhd;
    }

    void imposta_callback(Callback* c) {
        // The new reference is taken before the old one is dropped, so setting the same object
        // again cannot destroy it in between.
        if (c) c->AddRef();
        Callback* vecchio = nullptr;
        {
            std::lock_guard<std::mutex> l(callback_mutex_);
            vecchio = callback_;
            callback_ = c;
        }
        // Done outside the lock because the last Release may run the callback's destructor, code
        // that should not run while callback_mutex_ is held.
        if (vecchio) vecchio->Release();
    }
    // A reference on the callback for one call, so removing it meanwhile is safe.
    Callback* prendi_callback() {
        std::lock_guard<std::mutex> l(callback_mutex_);
        // The reference is added under the lock; otherwise another thread could remove and release
        // the callback between reading the pointer and using it.
        if (callback_) callback_->AddRef();
        return callback_;
    }

    void ferma() {
        {
            std::lock_guard<std::mutex> l(attesa_);
            // Changed under the mutex that the loop waits with, so the loop cannot find it false
            // and then sleep through the notification. This function does not wait for the thread;
            // its callers decide whether to join.
            fermo_ = true;
        }
        attesa_cv_.notify_all();
    }

    void ciclo() {
        const int64_t periodo_us = int64_t(p_.periodo_ms) * 1000;
        const int64_t inizio = adesso_us();
        for (int64_t k = 0;; ++k) {
            // Due times are counted from the start and not from the previous frame, so delays do
            // not add up. With a period of 40 ms, frame 3 is due at 120 ms; if a callback runs
            // past that, the late frames follow at once until the pace is regained.
            const int64_t t = inizio + k * periodo_us;
            {
                std::unique_lock<std::mutex> l(attesa_);
                const std::chrono::steady_clock::time_point quando{std::chrono::microseconds(t)};
                // The stop flag is tested before each frame, even one already overdue. The lock
                // ends with this block, so ferma() can set the flag while a callback is running.
                if (attesa_cv_.wait_until(l, quando, [this] { return fermo_; })) return;
            }
            Callback* cb = prendi_callback();
            // The frame number still moves on without a callback, so a format change scripted for
            // this frame is lost and not postponed.
            if (!cb) continue;
            // The event comes only if detection was enabled, and on this same thread just before
            // frame K. The frames keep the enabled size afterwards; it is for the receiver to
            // react by enabling the new mode.
            if (rileva_ && k == p_.cambio_a) {
                ModoFinto* m = new ModoFinto(*info_modo(p_.cambio_modo));
                cb->VideoInputFormatChanged(bmdVideoInputDisplayModeChanged, m,
                                            bmdDetectedVideoInputYCbCr422);
                m->Release();
            }
            // The range is half open: senza_fonte=5:3 takes the source away from frames 5, 6 and
            // 7, and frame 8 has it again.
            const bool fonte =
                p_.fonte && !(k >= p_.senza_fonte_da && k < p_.senza_fonte_da + p_.senza_fonte_n);
            FotogrammaFinto* f = new FotogrammaFinto;
            f->larghezza = larghezza_;
            f->altezza = altezza_;
            f->byte = immagine_.data();
            f->flag = fonte ? bmdFrameFlagDefault : bmdFrameHasNoInputSource;
            // The count follows the frame number, so it also advances across frames without a
            // source. It wraps after 24 hours: 23:59:59:24 is 2159999, and the next frame gives
            // 2160000 % 2160000 = 0.
            f->tc = fonte && p_.tc >= 0 ? int((p_.tc + k) % (25 * 86400)) : -1;
            f->tc_formato = p_.tc_formato;
            f->stream_us = k * periodo_us;
            // The moment the frame was due, not the moment it is delivered, so a late callback
            // shows up as a difference from the reference clock.
            f->hw_us = t;
            f->durata_us = periodo_us;
            PacchettoFinto* a = nullptr;
            if (audio_acceso_) {
                a = new PacchettoFinto;
                a->byte = audio_.data();
                // The packet has 1920 samples, 40 ms at 48 kHz, whatever period is scripted; a
                // shorter period therefore delivers audio faster than real time.
                a->campioni = 1920;
                a->tempo_us = k * periodo_us;
            }
            // Both objects are only lent: a receiver that keeps one after returning must add its
            // own reference. The packet is null when audio is off.
            cb->VideoInputFrameArrived(f, a);
            f->Release();
            if (a) a->Release();
            cb->Release();
        }
    }

    PortaFinta p_;
    std::mutex controllo_;
    bool video_ = false, flussi_ = false, rileva_ = false;
    std::atomic<bool> audio_acceso_{false};
    uint32_t canali_ = 0;
    long larghezza_ = 0, altezza_ = 0;
    std::vector<uint8_t> immagine_;
    std::vector<int32_t> audio_;

    // Kept apart from controllo_ so that the capture thread can fetch the callback while
    // StopStreams holds that lock and waits for it.
    std::mutex callback_mutex_;
    Callback* callback_ = nullptr;

    std::thread thread_;
    std::mutex attesa_;
    std::condition_variable attesa_cv_;
    bool fermo_ = false;
};

class Dispositivo final : public Oggetto<IDeckLink> {
  public:
    explicit Dispositivo(const PortaFinta& p) : p_(p) {}
    // Each successful query makes a new object whose single reference goes to the caller. Two
    // queries for the input give two independent inputs, with separate enabled and streaming
    // states.
    HRESULT QueryInterface(REFIID iid, LPVOID* ppv) override {
        *ppv = nullptr;
        if (stesso(iid, IID_IDeckLinkProfileAttributes) && p_.attributi == "1") {
            *ppv = static_cast<IDeckLinkProfileAttributes*>(new Attributi<IDeckLinkProfileAttributes>(p_));
            return S_OK;
        }
        // The older interface is answered only by a port scripted with "10.11"; a port with "1"
        // offers just the current one, and with another value neither is found.
        if (stesso(iid, IID_IDeckLinkAttributes_v10_11) && p_.attributi == "10.11") {
            *ppv = static_cast<IDeckLinkAttributes_v10_11*>(new Attributi<IDeckLinkAttributes_v10_11>(p_));
            return S_OK;
        }
        // Bit 0 of the video support value stands for capture: 1 and 3 pass, while 2, playback
        // only, has no input interface. The attributes above are answered either way.
        if ((p_.vios & 1) == 0) return E_NOINTERFACE;
        // A port answers to the one input generation in its script, so an adapter has to ask for
        // the others in turn to find it.
        if (stesso(iid, IID_IDeckLinkInput) && p_.generazione == "11.6") {
            *ppv = static_cast<IDeckLinkInput*>(new InputFinto<IDeckLinkInput>(p_));
            return S_OK;
        }
        if (stesso(iid, IID_IDeckLinkInput_v11_5_1) && p_.generazione == "11.5.1") {
            *ppv = static_cast<IDeckLinkInput_v11_5_1*>(new InputFinto<IDeckLinkInput_v11_5_1>(p_));
            return S_OK;
        }
        if (stesso(iid, IID_IDeckLinkInput_v11_4) && p_.generazione == "11.4") {
            *ppv = static_cast<IDeckLinkInput_v11_4*>(new InputFinto<IDeckLinkInput_v11_4>(p_));
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    HRESULT GetModelName(Testo* s) override {
        *s = copia(p_.modello);
        return S_OK;
    }
    HRESULT GetDisplayName(Testo* s) override {
        *s = copia(p_.nome);
        return S_OK;
    }

  private:
    PortaFinta p_;
};

class Iteratore final : public Oggetto<IDeckLinkIterator> {
  public:
    // The script is read once, here, so the list cannot change while it is being walked.
    Iteratore() : porte_(porte_scenario()) {}
    HRESULT Next(IDeckLink** d) override {
        if (i_ >= porte_.size()) {
            *d = nullptr;
            return S_FALSE;
        }
        *d = new Dispositivo(porte_[i_++]);
        return S_OK;
    }

  private:
    std::vector<PortaFinta> porte_;
    size_t i_ = 0;
};

class Informazioni final : public Oggetto<IDeckLinkAPIInformation> {
  public:
    HRESULT GetFlag(BMDDeckLinkAPIInformationID, Flag*) override { return E_INVALIDARG; }
    HRESULT GetInt(BMDDeckLinkAPIInformationID, int64_t*) override { return E_INVALIDARG; }
    HRESULT GetFloat(BMDDeckLinkAPIInformationID, double*) override { return E_INVALIDARG; }
    HRESULT GetString(BMDDeckLinkAPIInformationID id, Testo* s) override {
        if (id != BMDDeckLinkAPIVersion) return E_INVALIDARG;
        *s = copia("11.6 (fake)");
        return S_OK;
    }
};

}  // namespace

extern "C" {
#ifndef _WIN32
// The plain C name matters because the SDK's loader code on Linux finds this function by name in
// the library. The caller owns the object returned.
ESPORTA IDeckLinkIterator* CreateDeckLinkIteratorInstance_0004() { return new Iteratore; }
ESPORTA IDeckLinkAPIInformation* CreateDeckLinkAPIInformationInstance_0001() { return new Informazioni; }
#endif
// The test's hooks.
ESPORTA void decklink_finto_scenario(const char* testo) {
    std::lock_guard<std::mutex> l(guardia);
    // Null returns to the environment or the built-in ports, whereas an empty text is kept as a
    // script with no ports.
    impostato = testo != nullptr;
    scenario_impostato = testo ? testo : "";
}
// Back at its earlier value once the adapter has released all it received in between.
ESPORTA int decklink_finto_vivi() { return vivi.load(); }
}

#ifdef _WIN32
namespace {

// Set when the DLL is loaded. Registration needs it, because GetModuleFileNameW with a null handle
// would give the path of the running program and not of this DLL.
HMODULE modulo = nullptr;

// Makes the iterator or the API information, as Desktop Video's own factory.
class Fabbrica final : public IClassFactory {
  public:
    // The factory is not built on Oggetto, so the references that COM holds on it do not enter the
    // count the test checks.
    explicit Fabbrica(bool iteratore) : iteratore_(iteratore) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (!stesso(iid, IID_IUnknown) && !stesso(iid, IID_IClassFactory)) return E_NOINTERFACE;
        *ppv = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++rif_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG r = --rif_;
        if (r == 0) delete this;
        return r;
    }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* esterno, REFIID iid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        // The fakes cannot be part of another object, so a request for aggregation is refused
        // before anything is made.
        if (esterno) return CLASS_E_NOAGGREGATION;
        if (iteratore_) {
            // The interface is checked before the object is created, so a refused request leaves
            // nothing to release.
            if (!stesso(iid, IID_IDeckLinkIterator) && !stesso(iid, IID_IUnknown)) return E_NOINTERFACE;
            *ppv = static_cast<IDeckLinkIterator*>(new Iteratore);
        } else {
            if (!stesso(iid, IID_IDeckLinkAPIInformation) && !stesso(iid, IID_IUnknown)) return E_NOINTERFACE;
            *ppv = static_cast<IDeckLinkAPIInformation*>(new Informazioni);
        }
        return S_OK;
    }
    // There is nothing to count, since DllCanUnloadNow keeps the DLL loaded in every case.
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

  private:
    // Private, so a factory cannot be put on the stack or deleted from outside; it goes away
    // through Release.
    ~Fabbrica() = default;
    bool iteratore_;
    std::atomic<ULONG> rif_{1};
};

// "{BA6C6F44-6DA5-4DCE-94AA-EE2D1372A676}"
std::wstring testo_clsid(REFCLSID c) {
    // The text form of a GUID takes 38 characters and a terminator, well within 64.
    wchar_t b[64];
    StringFromGUID2(c, b, 64);
    return b;
}

// A null name writes the key's default value. The key is created with its missing parents or
// opened if it exists, so registering again overwrites the old values.
bool scrivi(const std::wstring& chiave, const wchar_t* nome, const std::wstring& valore) {
    HKEY k = nullptr;
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, chiave.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr) !=
        ERROR_SUCCESS)
        return false;
    // The size is in bytes and includes the terminator, as REG_SZ requires: "Both" takes (4 + 1) *
    // 2 = 10.
    const LSTATUS r = RegSetValueExW(k, nome, 0, REG_SZ, reinterpret_cast<const BYTE*>(valore.c_str()),
                                     DWORD((valore.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(k);
    return r == ERROR_SUCCESS;
}

}  // namespace

extern "C" {
BOOL WINAPI DllMain(HINSTANCE istanza, DWORD motivo, LPVOID) {
    if (motivo == DLL_PROCESS_ATTACH) modulo = istanza;
    return TRUE;
}
ESPORTA HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    bool iteratore;
    if (stesso(clsid, CLSID_CDeckLinkIterator))
        iteratore = true;
    else if (stesso(clsid, CLSID_CDeckLinkAPIInformation))
        iteratore = false;
    else
        return CLASS_E_CLASSNOTAVAILABLE;
    // The factory starts with one reference and the query adds the caller's. The Release below
    // drops the first, so the caller is left as the only owner, or the factory is destroyed if the
    // interface was refused.
    Fabbrica* f = new Fabbrica(iteratore);
    const HRESULT r = f->QueryInterface(iid, ppv);
    f->Release();
    return r;
}
// Objects it handed out may still be alive in a test: it stays loaded.
ESPORTA HRESULT STDAPICALLTYPE DllCanUnloadNow() { return S_FALSE; }
// Registers both classes on this DLL, for any apartment.
ESPORTA HRESULT STDAPICALLTYPE DllRegisterServer() {
    wchar_t percorso[MAX_PATH];
    if (!GetModuleFileNameW(modulo, percorso, MAX_PATH)) return E_FAIL;
    for (REFCLSID c : {CLSID_CDeckLinkIterator, CLSID_CDeckLinkAPIInformation}) {
        const std::wstring chiave = L"CLSID\\" + testo_clsid(c) + L"\\InprocServer32";
        // The default value of InprocServer32 is the path COM loads. A failure ends the
        // registration at once and leaves in place whatever was written before it.
        if (!scrivi(chiave, nullptr, percorso) || !scrivi(chiave, L"ThreadingModel", L"Both")) return E_FAIL;
    }
    return S_OK;
}
ESPORTA HRESULT STDAPICALLTYPE DllUnregisterServer() {
    // Removes the whole key of each class, InprocServer32 included. The results are not looked at,
    // so unregistering a DLL that was not registered also succeeds.
    for (REFCLSID c : {CLSID_CDeckLinkIterator, CLSID_CDeckLinkAPIInformation})
        RegDeleteTreeW(HKEY_CLASSES_ROOT, (L"CLSID\\" + testo_clsid(c)).c_str());
    return S_OK;
}
}
#endif
