// The capture-driver seam: every operation the recorder asks of a capture
// card, and nothing else. Two kinds of driver sit behind it: the simulated
// card of this folder (the built-in default) and an adapter over a real card
// driver, which maps each operation here one to one onto the vendor's call of
// the same name. Nothing outside capture/ knows which one it talks to: the
// driver object is created once by the program and passed down.
//
// Differences from a COM-style driver, all in the adapter's hands:
// - texts are UTF-8 (an adapter converts from UTF-16);
// - references are shared_ptr (devices) or plain pointers valid as long as
//   their owner (a device's attributes and input, a frame's buffer and
//   timecode); nobody calls AddRef or Release;
// - result codes keep the driver's 32-bit values, so a refusal can be shown
//   in hex exactly as the driver gave it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

// A driver's 32-bit result: success when the top bit is clear.
using CodiceScheda = uint32_t;
constexpr CodiceScheda scheda_ok = 0;
constexpr CodiceScheda scheda_falso = 1;  // success, but "no" / "nothing"
constexpr CodiceScheda scheda_non_implementato = 0x80004001;
constexpr CodiceScheda scheda_nessuna_interfaccia = 0x80004002;
constexpr CodiceScheda scheda_errore = 0x80004005;
constexpr CodiceScheda scheda_accesso_negato = 0x80070005;
constexpr CodiceScheda scheda_argomento_non_valido = 0x80070057;
inline bool riuscito(CodiceScheda c) { return (c & 0x80000000u) == 0; }

// The driver's four-character codes, first character in the top byte.
constexpr uint32_t codice4(const char (&s)[5]) {
    return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) |
           (uint32_t(uint8_t(s[2])) << 8) | uint32_t(uint8_t(s[3]));
}

// Display modes.
using IdModo = uint32_t;
constexpr IdModo modo_hd1080p25 = codice4("Hp25");
constexpr IdModo modo_hd1080i50 = codice4("Hi50");
constexpr IdModo modo_4k2160p25 = codice4("4k25");

// Pixel format, input conversion, connection and flags of DoesSupportVideoMode
// and EnableVideoInput.
constexpr uint32_t formato_8bit_yuv = codice4("2vuy");
constexpr uint32_t conversione_nessuna = codice4("none");
constexpr uint32_t connessione_non_specificata = 0;
constexpr uint32_t supporto_modo_predefinito = 0;
constexpr uint32_t ingresso_senza_flag = 0;
constexpr uint32_t ingresso_rileva_formato = 1u << 0;

// Audio of EnableAudioInput.
constexpr uint32_t audio_48khz = 48000;
constexpr uint32_t audio_campioni_32bit = 32;

// Profile attributes.
constexpr uint32_t attributo_supporto_video = codice4("vios");        // integer, bits below
constexpr uint32_t attributo_connessioni_ingresso = codice4("vicn");  // integer, bits below
constexpr uint32_t attributo_interfaccia = codice4("dbus");           // integer, a four-character code
constexpr uint32_t attributo_canali_audio_max = codice4("mach");      // integer
constexpr uint32_t attributo_rileva_formato = codice4("infd");        // flag
constexpr int64_t supporta_cattura = 1 << 0;
constexpr int64_t supporta_riproduzione = 1 << 1;
constexpr int64_t connessione_sdi = 1 << 0;
constexpr int64_t connessione_hdmi = 1 << 1;
constexpr int64_t interfaccia_pcie = codice4("pci ");
constexpr int64_t interfaccia_usb = codice4("usb ");
constexpr int64_t interfaccia_thunderbolt = codice4("thun");

// API information.
constexpr uint32_t info_versione = codice4("vers");

// Frame flags and timecode formats.
constexpr uint32_t fotogramma_senza_sorgente = 1u << 31;
constexpr uint32_t timecode_rp188_qualsiasi = codice4("rp18");
constexpr uint32_t timecode_vitc = codice4("vitc");
constexpr uint32_t timecode_seriale = codice4("seri");

// Events of VideoInputFormatChanged.
constexpr uint32_t evento_modo_cambiato = 1u << 0;

// Buffer access direction of StartAccess / EndAccess.
constexpr uint32_t accesso_lettura = 1;

class DriverCattura;

// A display mode as the driver reports it.
class ModoVisualizzazione {
  public:
    virtual ~ModoVisualizzazione() = default;
    virtual CodiceScheda GetName(std::string& nome) const = 0;
    virtual IdModo GetDisplayMode() const = 0;
};

// The display modes an input can capture, one at a time.
class IteratoreModi {
  public:
    virtual ~IteratoreModi() = default;
    // scheda_ok with the next mode, scheda_falso at the end.
    virtual CodiceScheda Next(std::unique_ptr<ModoVisualizzazione>& modo) = 0;
};

// An embedded timecode, valid while the frame that gave it is.
class TimecodeScheda {
  public:
    virtual ~TimecodeScheda() = default;
    virtual CodiceScheda GetComponents(uint8_t& ore, uint8_t& minuti, uint8_t& secondi,
                                       uint8_t& fotogrammi) const = 0;
};

// The bytes of a captured picture, valid while the frame is.
class BufferVideo {
  public:
    virtual ~BufferVideo() = default;
    virtual CodiceScheda StartAccess(uint32_t direzione) = 0;
    virtual CodiceScheda GetBytes(const void*& byte) = 0;
    virtual CodiceScheda EndAccess(uint32_t direzione) = 0;
};

// A captured video frame, valid only during the callback that hands it over.
class FotogrammaVideo {
  public:
    virtual ~FotogrammaVideo() = default;
    virtual uint32_t GetFlags() const = 0;
    virtual long GetWidth() const = 0;
    virtual long GetHeight() const = 0;
    virtual long GetRowBytes() const = 0;
    virtual CodiceScheda GetStreamTime(int64_t scala, int64_t& tempo, int64_t& durata) = 0;
    virtual CodiceScheda GetHardwareReferenceTimestamp(int64_t scala, int64_t& tempo, int64_t& durata) = 0;
    // scheda_ok with a timecode, or a "nothing" / failure code with null.
    virtual CodiceScheda GetTimecode(uint32_t formato, const TimecodeScheda*& timecode) = 0;
    // The picture's buffer interface, or null when the frame has none.
    virtual BufferVideo* buffer_video() = 0;
};

// A captured audio packet: interleaved signed 32-bit samples.
class PacchettoAudio {
  public:
    virtual ~PacchettoAudio() = default;
    virtual CodiceScheda GetBytes(const void*& byte) = 0;
    virtual long GetSampleFrameCount() const = 0;
    // When the packet's first sample was captured, on the stream's time line.
    virtual CodiceScheda GetPacketTime(int64_t scala, int64_t& tempo) = 0;
};

// What the driver calls, on its own thread, one call at a time per input.
class CallbackIngresso {
  public:
    virtual ~CallbackIngresso() = default;
    virtual CodiceScheda VideoInputFormatChanged(uint32_t eventi, const ModoVisualizzazione* modo,
                                                 uint32_t flag_rilevati) = 0;
    virtual CodiceScheda VideoInputFrameArrived(FotogrammaVideo* video, PacchettoAudio* audio) = 0;
};

// The capture side of one device.
class InputDispositivo {
  public:
    virtual ~InputDispositivo() = default;
    virtual CodiceScheda DoesSupportVideoMode(uint32_t connessione, IdModo modo, uint32_t formato_pixel,
                                              uint32_t conversione, uint32_t flag, bool& supportato) = 0;
    virtual CodiceScheda EnableVideoInput(IdModo modo, uint32_t formato_pixel, uint32_t flag) = 0;
    virtual CodiceScheda DisableVideoInput() = 0;
    virtual CodiceScheda EnableAudioInput(uint32_t frequenza, uint32_t tipo_campione, uint32_t canali) = 0;
    virtual CodiceScheda DisableAudioInput() = 0;
    // Null removes the callback; the driver never calls it afterwards.
    virtual CodiceScheda SetCallback(CallbackIngresso* callback) = 0;
    virtual CodiceScheda StartStreams() = 0;
    // Returns once no callback is running any more.
    virtual CodiceScheda StopStreams() = 0;
    virtual CodiceScheda GetAvailableVideoFrameCount(uint32_t& fotogrammi) = 0;
    virtual CodiceScheda GetDisplayModeIterator(std::unique_ptr<IteratoreModi>& iteratore) = 0;
};

class AttributiProfilo {
  public:
    virtual ~AttributiProfilo() = default;
    virtual CodiceScheda GetInt(uint32_t id, int64_t& valore) = 0;
    virtual CodiceScheda GetFlag(uint32_t id, bool& valore) = 0;
};

// One port of a card (each connector group is a device of its own).
class Dispositivo {
  public:
    virtual ~Dispositivo() = default;
    virtual CodiceScheda GetDisplayName(std::string& nome) = 0;
    virtual CodiceScheda GetModelName(std::string& nome) = 0;
    // Null when the device does not offer the interface.
    virtual AttributiProfilo* attributi() = 0;
    virtual InputDispositivo* input() = 0;
};

class IteratoreDispositivi {
  public:
    virtual ~IteratoreDispositivi() = default;
    // scheda_ok with the next device, scheda_falso at the end.
    virtual CodiceScheda Next(std::shared_ptr<Dispositivo>& dispositivo) = 0;
};

class InfoApi {
  public:
    virtual ~InfoApi() = default;
    virtual CodiceScheda GetString(uint32_t id, std::string& valore) = 0;
};

// The driver itself: where the iterator and the API information come from.
class DriverCattura {
  public:
    virtual ~DriverCattura() = default;
    // Null when the driver is missing (no ports at all).
    virtual std::unique_ptr<IteratoreDispositivi> crea_iteratore() = 0;
    // Null when the driver has no API information.
    virtual std::unique_ptr<InfoApi> crea_info_api() = 0;
    // The simulated card rather than a real driver.
    virtual bool simulato() const { return false; }
};
