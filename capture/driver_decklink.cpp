/*
 * Wraps the COM objects the driver hands over in seam classes that convert types and result codes
 * and take care of the references. Control goes down from the driver object to the device
 * iterator, the devices and their input; frames come back up through PonteCallback, which wraps
 * them on the stack for the length of one call. A shared pointer to the loader is handed down this
 * chain, so the library outlives the objects made from it. The control thread and the driver's
 * thread meet in PonteCallback, which passes nothing on until SetCallback has given a receiver and
 * StartStreams has run.
 */
#include "capture/driver_decklink.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>

#include "capture/decklink_sdk.h"

namespace {

using Caricatore = std::shared_ptr<CaricatoreDeckLink>;

// One owned COM reference.
template <class T>
class Rif {
  public:
    Rif() = default;
    // Takes over a reference the caller already owns, without AddRef. A borrowed pointer has to go
    // through presa, or the destructor would release a reference that belongs to somebody else.
    explicit Rif(T* p) : p_(p) {}
    // A reference of our own on an object somebody else lends us.
    static Rif presa(T* p) {
        if (p) p->AddRef();
        return Rif(p);
    }
    Rif(const Rif&) = delete;
    Rif& operator=(const Rif&) = delete;
    Rif(Rif&& a) noexcept : p_(std::exchange(a.p_, nullptr)) {}
    Rif& operator=(Rif&& a) noexcept {
        // Without this test, moving an object onto itself would release its reference and leave it
        // null.
        if (this != &a) {
            reset();
            p_ = std::exchange(a.p_, nullptr);
        }
        return *this;
    }
    ~Rif() { reset(); }
    void reset() {
        if (p_) p_->Release();
        p_ = nullptr;
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    // For calls that return an object through a T**. The old reference goes first, because the
    // call overwrites the pointer without releasing it; what is written there is then owned here
    // with no further AddRef.
    T** out() {
        reset();
        return &p_;
    }
    explicit operator bool() const { return p_ != nullptr; }

  private:
    T* p_ = nullptr;
};

// HRESULT is signed: going through uint32_t keeps a failure such as 0x80000008 from being
// sign-extended into a wider type.
CodiceScheda codice(HRESULT r) { return CodiceScheda(uint32_t(r)); }

// Compares the bytes of the two IDs, since not every platform's REFIID has an equality operator.
// Where REFIID is a reference, sizeof still gives the size of the ID itself.
bool stesso_iid(REFIID a, REFIID b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The interface `iid` of `oggetto`, or nothing.
template <class I, class U>
Rif<I> interroga(U* oggetto, REFIID iid) {
    // QueryInterface adds the reference on what it returns, so r takes it over as it is. Any
    // result but S_OK gives an empty Rif, which callers test to fall back on an older interface.
    Rif<I> r;
    if (oggetto->QueryInterface(iid, reinterpret_cast<void**>(r.out())) != S_OK) r.reset();
    return r;
}

// Both generations of the attributes interface have the same two getters.
template <class I>
class AttributiDeckLink final : public AttributiProfilo {
  public:
    // Holds no share in the loader: DispositivoDeckLink owns this object and destroys it while its
    // own share is still there, so it must not outlive the device.
    explicit AttributiDeckLink(Rif<I> a) : a_(std::move(a)) {}
    CodiceScheda GetInt(uint32_t id, int64_t& valore) override {
        return codice(a_->GetInt(BMDDeckLinkAttributeID(id), &valore));
    }
    CodiceScheda GetFlag(uint32_t id, bool& valore) override {
        // The driver fills its own flag type, which on Windows is not a bool. Starting from zero
        // makes valore false when a refused call writes nothing.
        FlagDeckLink v{};
        const HRESULT r = a_->GetFlag(BMDDeckLinkAttributeID(id), &v);
        valore = v != 0;
        return codice(r);
    }

  private:
    Rif<I> a_;
};

class ModoDeckLink final : public ModoVisualizzazione {
  public:
    ModoDeckLink(Caricatore lib, Rif<IDeckLinkDisplayMode> m) : lib_(std::move(lib)), m_(std::move(m)) {}
    // Release runs code inside the driver library, so the reference has to go while lib_ still
    // keeps it loaded. Declaring lib_ before the reference gives the same order, as members are
    // destroyed from last to first; the other wrappers that hold both follow this rule too.
    ~ModoDeckLink() override { m_.reset(); }
    CodiceScheda GetName(std::string& nome) const override {
        // Has to start null: the text is taken whatever the result, so a refused call that writes
        // nothing gives an empty name instead of freeing a stray pointer.
        TestoDeckLink s = nullptr;
        const HRESULT r = m_->GetName(&s);
        nome = prendi_testo_decklink(s);
        return codice(r);
    }
    IdModo GetDisplayMode() const override { return IdModo(m_->GetDisplayMode()); }

  private:
    Caricatore lib_;
    Rif<IDeckLinkDisplayMode> m_;
};

class IteratoreModiDeckLink final : public IteratoreModi {
  public:
    IteratoreModiDeckLink(Caricatore lib, Rif<IDeckLinkDisplayModeIterator> it)
        : lib_(std::move(lib)), it_(std::move(it)) {}
    ~IteratoreModiDeckLink() override { it_.reset(); }
    CodiceScheda Next(std::unique_ptr<ModoVisualizzazione>& modo) override {
        modo.reset();
        Rif<IDeckLinkDisplayMode> m;
        const HRESULT r = it_->Next(m.out());
        // Compared with S_OK exactly, because S_FALSE counts as a success in COM and yet brings no
        // mode. The next test catches S_OK without an object, which would otherwise become a
        // wrapper around null.
        if (r != S_OK) return codice(r);
        if (!m) return scheda_falso;
        modo = std::make_unique<ModoDeckLink>(lib_, std::move(m));
        return scheda_ok;
    }

  private:
    Caricatore lib_;
    Rif<IDeckLinkDisplayModeIterator> it_;
};

class TimecodeDeckLink final : public TimecodeScheda {
  public:
    Rif<IDeckLinkTimecode> t;
    CodiceScheda GetComponents(uint8_t& ore, uint8_t& minuti, uint8_t& secondi,
                               uint8_t& fotogrammi) const override {
        return codice(t->GetComponents(&ore, &minuti, &secondi, &fotogrammi));
    }
};

// SDK 11.6 has no separate buffer interface: the bytes are on the frame and
// readable for the whole callback, so access needs no opening or closing.
class BufferDeckLink final : public BufferVideo {
  public:
    // Borrowed from the frame, with no reference of its own: pointers from GetBytes are good only
    // until the callback returns.
    IDeckLinkVideoInputFrame* f = nullptr;
    CodiceScheda StartAccess(uint32_t) override { return scheda_ok; }
    CodiceScheda GetBytes(const void*& byte) override {
        void* p = nullptr;
        const HRESULT r = f->GetBytes(&p);
        byte = p;
        return codice(r);
    }
    CodiceScheda EndAccess(uint32_t) override { return scheda_ok; }
};

// A frame the driver lends for one callback. Timecodes asked of it are held
// until the callback ends, one per format, and released with it.
class FotogrammaDeckLink final : public FotogrammaVideo {
  public:
    // Only copies the pointer, adding no reference, so a null frame is accepted here;
    // PonteCallback relies on that when a call brings audio alone.
    explicit FotogrammaDeckLink(IDeckLinkVideoInputFrame* f) : f_(f) { buffer_.f = f; }
    uint32_t GetFlags() const override { return uint32_t(f_->GetFlags()); }
    long GetWidth() const override { return f_->GetWidth(); }
    long GetHeight() const override { return f_->GetHeight(); }
    long GetRowBytes() const override { return f_->GetRowBytes(); }
    // 11.6 puts the time scale last here and first for the hardware time.
    CodiceScheda GetStreamTime(int64_t scala, int64_t& tempo, int64_t& durata) override {
        BMDTimeValue t = 0, d = 0;
        const HRESULT r = f_->GetStreamTime(&t, &d, BMDTimeScale(scala));
        tempo = t;
        durata = d;
        return codice(r);
    }
    CodiceScheda GetHardwareReferenceTimestamp(int64_t scala, int64_t& tempo, int64_t& durata) override {
        BMDTimeValue t = 0, d = 0;
        const HRESULT r = f_->GetHardwareReferenceTimestamp(BMDTimeScale(scala), &t, &d);
        tempo = t;
        durata = d;
        return codice(r);
    }
    CodiceScheda GetTimecode(uint32_t formato, const TimecodeScheda*& timecode) override {
        timecode = nullptr;
        Rif<IDeckLinkTimecode> t;
        const HRESULT r = f_->GetTimecode(BMDTimecodeFormat(formato), t.out());
        if (r != S_OK) return codice(r);
        if (!t) return scheda_falso;
        // The slot is touched only after a success, so a failed request leaves an earlier timecode
        // in place. Asking again for the same format releases the old timecode and reuses the
        // slot, so a pointer given out before then reads the new one.
        TimecodeDeckLink& posto = timecode_[indice(formato)];
        posto.t = std::move(t);
        timecode = &posto;
        return scheda_ok;
    }
    BufferVideo* buffer_video() override { return &buffer_; }

  private:
    static size_t indice(uint32_t formato) {
        switch (formato) {
            case timecode_rp188_qualsiasi:
                return 0;
            case timecode_vitc:
                return 1;
            case timecode_seriale:
                return 2;
            default:
                // The remaining formats share the last slot: after asking for two of them in one
                // callback, both pointers lead to the later timecode.
                return 3;
        }
    }
    IDeckLinkVideoInputFrame* f_;
    BufferDeckLink buffer_;
    TimecodeDeckLink timecode_[4];
};

class PacchettoDeckLink final : public PacchettoAudio {
  public:
    explicit PacchettoDeckLink(IDeckLinkAudioInputPacket* a) : a_(a) {}
    CodiceScheda GetBytes(const void*& byte) override {
        void* p = nullptr;
        const HRESULT r = a_->GetBytes(&p);
        byte = p;
        return codice(r);
    }
    long GetSampleFrameCount() const override { return a_->GetSampleFrameCount(); }
    CodiceScheda GetPacketTime(int64_t scala, int64_t& tempo) override {
        BMDTimeValue t = 0;
        const HRESULT r = a_->GetPacketTime(&t, BMDTimeScale(scala));
        tempo = t;
        return codice(r);
    }

  private:
    IDeckLinkAudioInputPacket* a_;
};

// The COM callback the driver holds. It answers both generations of the
// callback interface (11.6's, and the one of 11.5.1 and before, whose slots
// are the same) and passes each call on to the seam's callback, under a
// mutex, only while the streams run: so once the control thread has removed
// the callback or stopped the streams, no call is running and none follows,
// whatever the driver's own StopStreams guarantees.
class PonteCallback final : public IDeckLinkInputCallback, public IDeckLinkInputCallback_v11_5_1 {
  public:
    explicit PonteCallback(Caricatore lib) : lib_(std::move(lib)) {}

    HRESULT QueryInterface(REFIID iid, LPVOID* ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        // Both bases carry an IUnknown, but COM identifies an object by its IUnknown pointer, so
        // that question must get the same base each time. The casts matter: each moves the pointer
        // to the base whose function table the driver will call.
        if (stesso_iid(iid, IID_IUnknown) || stesso_iid(iid, IID_IDeckLinkInputCallback))
            *ppv = static_cast<IDeckLinkInputCallback*>(this);
        else if (stesso_iid(iid, IID_IDeckLinkInputCallback_v11_5_1))
            *ppv = static_cast<IDeckLinkInputCallback_v11_5_1*>(this);
        else
            return E_NOINTERFACE;
        // The caller owns the pointer it receives, so it is counted only once an interface has
        // matched; a refusal leaves the count as it was and the pointer null.
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++rif_; }
    ULONG Release() override {
        // The result is kept in a local because rif_ is gone after the delete. The decrement is
        // atomic, so just one thread can see zero.
        const ULONG r = --rif_;
        if (r == 0) delete this;
        return r;
    }

    HRESULT VideoInputFormatChanged(BMDVideoInputFormatChangedEvents eventi, IDeckLinkDisplayMode* modo,
                                    BMDDetectedVideoInputFormatFlags flag) override {
        // Stays alive to the end of the method, so the mutex is held for the receiver's whole call
        // and two calls never overlap. A call that is not passed on still answers S_OK.
        Chiamata c(*this);
        if (!c.destinatario) return S_OK;
        if (!modo) {
            c.destinatario->VideoInputFormatChanged(uint32_t(eventi), nullptr, uint32_t(flag));
            return S_OK;
        }
        // The driver only lends the mode, while ModoDeckLink releases what it holds: without the
        // reference presa adds, the driver's own would be lost here. The wrapper is on the stack,
        // so the receiver must not keep its address.
        const ModoDeckLink m(lib_, Rif<IDeckLinkDisplayMode>::presa(modo));
        c.destinatario->VideoInputFormatChanged(uint32_t(eventi), &m, uint32_t(flag));
        return S_OK;
    }

    HRESULT VideoInputFrameArrived(IDeckLinkVideoInputFrame* video,
                                   IDeckLinkAudioInputPacket* audio) override {
        Chiamata c(*this);
        if (!c.destinatario) return S_OK;
        // Both wrappers are built even around null, and the receiver gets null for the missing
        // part. Being declared after c, they are destroyed before it, so the timecodes are
        // released with the mutex still held.
        FotogrammaDeckLink f(video);
        PacchettoDeckLink a(audio);
        c.destinatario->VideoInputFrameArrived(video ? &f : nullptr, audio ? &a : nullptr);
        return S_OK;
    }

    // Control side. Each waits for a call in progress, except on the
    // callback's own thread (a callback that stops its own input), which
    // already holds the mutex.
    void imposta(CallbackIngresso* c) {
        // From inside a callback the change counts from the next call: the running one has already
        // copied its receiver.
        Controllo l(*this);
        destinatario_ = c;
    }
    void attiva(bool acceso) {
        Controllo l(*this);
        attivo_ = acceso;
    }

  private:
    // Private, so that only Release can destroy the bridge; the driver may hold a reference longer
    // than the input does.
    ~PonteCallback() = default;

    struct Chiamata {
        PonteCallback& p;
        // Members are initialised in the order of declaration: the lock has to stay above
        // destinatario, or attivo_ and destinatario_ would be read without the mutex.
        std::lock_guard<std::mutex> l;
        CallbackIngresso* destinatario;
        explicit Chiamata(PonteCallback& ponte)
            : p(ponte), l(ponte.mutex_), destinatario(ponte.attivo_ ? ponte.destinatario_ : nullptr) {
            p.thread_chiamata_ = std::this_thread::get_id();
        }
        // Runs before l unlocks. If the id were cleared after unlocking, it could wipe the one a
        // following call had just stored, and that call, stopping its own input, would try to lock
        // a mutex it already holds.
        ~Chiamata() { p.thread_chiamata_ = std::thread::id(); }
    };
    struct Controllo {
        std::unique_lock<std::mutex> l;
        explicit Controllo(PonteCallback& p) : l(p.mutex_, std::defer_lock) {
            // Only the thread inside a call stores its own id, so a match means this thread
            // already holds the mutex, which cannot be locked twice. Any other value, even one
            // that changes meanwhile, leads to locking; an empty id matches no running thread.
            if (p.thread_chiamata_.load() != std::this_thread::get_id()) l.lock();
        }
    };

    Caricatore lib_;
    // Starts at one for the creator; the Rif in InputDeckLink takes that reference over without
    // AddRef.
    std::atomic<ULONG> rif_{1};
    std::mutex mutex_;
    CallbackIngresso* destinatario_ = nullptr;
    // Separate from the receiver, so that stopping the streams keeps the callback registered and a
    // later StartStreams needs no new SetCallback.
    bool attivo_ = false;
    std::atomic<std::thread::id> thread_chiamata_{};
};

// The input interfaces this adapter speaks, newest first: 11.6 (C21CDB6E),
// 11.5.1 (9434C6E4), 11.4 (2A88CF76). They differ in DoesSupportVideoMode
// and in the callback generation SetCallback takes.
template <class I>
class InputDeckLink final : public InputDispositivo {
  public:
    // lib is copied because it serves twice: the bridge needs its own share, since the driver may
    // release it after this object is gone.
    InputDeckLink(Caricatore lib, Rif<I> in)
        : lib_(lib), in_(std::move(in)), ponte_(new PonteCallback(lib)) {}
    ~InputDeckLink() override {
        // The driver gives back its reference on the callback; the bridge
        // goes when the last reference does.
        if (callback_dato_) in_->SetCallback(nullptr);
        in_.reset();
        ponte_.reset();
    }

    // 11.5.1 and 11.6 also answer the mode the card would actually capture;
    // the seam's question is only yes or no, so that answer is not used.
    // 11.4 takes no conversion: only "none" can be asked of it.
    CodiceScheda DoesSupportVideoMode(uint32_t connessione, IdModo modo, uint32_t formato_pixel,
                                      uint32_t conversione, uint32_t flag, bool& supportato) override {
        FlagDeckLink s{};
        HRESULT r;
        // Chosen at compile time because the signatures differ: with a plain if, both calls would
        // have to compile for each I. The refusal below comes before the driver is asked and
        // leaves supportato unwritten.
        if constexpr (std::is_same_v<I, IDeckLinkInput_v11_4>) {
            if (conversione != conversione_nessuna) return scheda_argomento_non_valido;
            r = in_->DoesSupportVideoMode(BMDVideoConnection(connessione), BMDDisplayMode(modo),
                                          BMDPixelFormat(formato_pixel), BMDSupportedVideoModeFlags(flag),
                                          &s);
        } else {
            BMDDisplayMode effettivo{};
            r = in_->DoesSupportVideoMode(
                BMDVideoConnection(connessione), BMDDisplayMode(modo), BMDPixelFormat(formato_pixel),
                BMDVideoInputConversionMode(conversione), BMDSupportedVideoModeFlags(flag), &effettivo, &s);
        }
        supportato = s != 0;
        return codice(r);
    }
    CodiceScheda EnableVideoInput(IdModo modo, uint32_t formato_pixel, uint32_t flag) override {
        // Only the format detection bit is translated; any other bit in flag is dropped and does
        // not reach the driver.
        const BMDVideoInputFlags f =
            (flag & ingresso_rileva_formato) ? bmdVideoInputEnableFormatDetection : bmdVideoInputFlagDefault;
        return codice(in_->EnableVideoInput(BMDDisplayMode(modo), BMDPixelFormat(formato_pixel), f));
    }
    CodiceScheda DisableVideoInput() override { return codice(in_->DisableVideoInput()); }
    CodiceScheda EnableAudioInput(uint32_t frequenza, uint32_t tipo_campione, uint32_t canali) override {
        return codice(
            in_->EnableAudioInput(BMDAudioSampleRate(frequenza), BMDAudioSampleType(tipo_campione), canali));
    }
    CodiceScheda DisableAudioInput() override { return codice(in_->DisableAudioInput()); }
    CodiceScheda SetCallback(CallbackIngresso* callback) override {
        if (!callback) {
            // The driver lets go first, then imposta waits for a call in progress, so the old
            // receiver can be destroyed on return, unless this runs inside its own callback. The
            // mutex is not held across the driver's call, which could deadlock if the driver
            // waited there for a callback.
            const HRESULT r = in_->SetCallback(nullptr);
            ponte_->imposta(nullptr);
            callback_dato_ = false;
            return codice(r);
        }
        // Set before the driver knows the bridge, so that its first call already finds the
        // receiver.
        ponte_->imposta(callback);
        HRESULT r;
        if constexpr (std::is_same_v<I, IDeckLinkInput_v11_5_1>)
            r = in_->SetCallback(static_cast<IDeckLinkInputCallback_v11_5_1*>(ponte_.get()));
        else
            r = in_->SetCallback(static_cast<IDeckLinkInputCallback*>(ponte_.get()));
        // On a refusal callback_dato_ keeps its value: if an earlier registration succeeded, the
        // destructor still has to withdraw it.
        if (riuscito(codice(r)))
            callback_dato_ = true;
        else
            ponte_->imposta(nullptr);
        return codice(r);
    }
    CodiceScheda StartStreams() override {
        // Opened before the driver starts, because a frame may arrive before StartStreams returns
        // and would be dropped. A refused start closes it again.
        ponte_->attiva(true);
        const HRESULT r = in_->StartStreams();
        if (!riuscito(codice(r))) ponte_->attiva(false);
        return codice(r);
    }
    CodiceScheda StopStreams() override {
        // The driver stops first, without the mutex, so a callback it may be waiting for can
        // finish. Then attiva waits for any call still running and shuts out later ones.
        const HRESULT r = in_->StopStreams();
        ponte_->attiva(false);
        return codice(r);
    }
    CodiceScheda GetAvailableVideoFrameCount(uint32_t& fotogrammi) override {
        return codice(in_->GetAvailableVideoFrameCount(&fotogrammi));
    }
    CodiceScheda GetDisplayModeIterator(std::unique_ptr<IteratoreModi>& iteratore) override {
        iteratore.reset();
        Rif<IDeckLinkDisplayModeIterator> it;
        const HRESULT r = in_->GetDisplayModeIterator(it.out());
        if (r != S_OK) return codice(r);
        // Unlike the iterators' Next, where an empty S_OK gives scheda_falso like a list with
        // nothing more, a missing iterator here is an error.
        if (!it) return scheda_errore;
        iteratore = std::make_unique<IteratoreModiDeckLink>(lib_, std::move(it));
        return scheda_ok;
    }

  private:
    Caricatore lib_;
    Rif<I> in_;
    Rif<PonteCallback> ponte_;
    bool callback_dato_ = false;
};

class DispositivoDeckLink final : public Dispositivo {
  public:
    // The older interface is asked for only when the newer is missing. If neither answers,
    // attributi_ stays null and so does what attributi() returns, which callers have to check.
    DispositivoDeckLink(Caricatore lib, Rif<IDeckLink> d) : lib_(std::move(lib)), d_(std::move(d)) {
        // 11.6's profile attributes (17D4BF8E), else 10.11's attributes (ABC11843).
        if (auto a = interroga<IDeckLinkProfileAttributes>(d_.get(), IID_IDeckLinkProfileAttributes))
            attributi_ = std::make_unique<AttributiDeckLink<IDeckLinkProfileAttributes>>(std::move(a));
        else if (auto v = interroga<IDeckLinkAttributes_v10_11>(d_.get(), IID_IDeckLinkAttributes_v10_11))
            attributi_ = std::make_unique<AttributiDeckLink<IDeckLinkAttributes_v10_11>>(std::move(v));
    }
    ~DispositivoDeckLink() override {
        // The interfaces go before the device, and all of them before the library.
        input_.reset();
        attributi_.reset();
        d_.reset();
    }
    CodiceScheda GetDisplayName(std::string& nome) override {
        TestoDeckLink s = nullptr;
        const HRESULT r = d_->GetDisplayName(&s);
        nome = prendi_testo_decklink(s);
        return codice(r);
    }
    CodiceScheda GetModelName(std::string& nome) override {
        TestoDeckLink s = nullptr;
        const HRESULT r = d_->GetModelName(&s);
        nome = prendi_testo_decklink(s);
        return codice(r);
    }
    AttributiProfilo* attributi() override { return attributi_.get(); }
    InputDispositivo* input() override {
        // The flag records the search, not the pointer: a device with no known input interface
        // keeps input_ null and is not asked again. The pointer returned belongs to the device and
        // ends with it.
        if (!input_cercato_) {
            input_cercato_ = true;
            input_ = cerca_input();
        }
        return input_.get();
    }

  private:
    // The interface found fixes the template argument, and with it the signatures used later. A
    // driver that answers only 11.5.1 fails the first question, passes the second, and its
    // SetCallback then receives the bridge's 11.5.1 base.
    std::unique_ptr<InputDispositivo> cerca_input() {
        if (auto i = interroga<IDeckLinkInput>(d_.get(), IID_IDeckLinkInput))
            return std::make_unique<InputDeckLink<IDeckLinkInput>>(lib_, std::move(i));
        if (auto i = interroga<IDeckLinkInput_v11_5_1>(d_.get(), IID_IDeckLinkInput_v11_5_1))
            return std::make_unique<InputDeckLink<IDeckLinkInput_v11_5_1>>(lib_, std::move(i));
        if (auto i = interroga<IDeckLinkInput_v11_4>(d_.get(), IID_IDeckLinkInput_v11_4))
            return std::make_unique<InputDeckLink<IDeckLinkInput_v11_4>>(lib_, std::move(i));
        return nullptr;
    }

    Caricatore lib_;
    Rif<IDeckLink> d_;
    std::unique_ptr<AttributiProfilo> attributi_;
    bool input_cercato_ = false;
    std::unique_ptr<InputDispositivo> input_;
};

class IteratoreDeckLink final : public IteratoreDispositivi {
  public:
    IteratoreDeckLink(Caricatore lib, Rif<IDeckLinkIterator> it) : lib_(std::move(lib)), it_(std::move(it)) {}
    ~IteratoreDeckLink() override { it_.reset(); }
    CodiceScheda Next(std::shared_ptr<Dispositivo>& dispositivo) override {
        dispositivo.reset();
        Rif<IDeckLink> d;
        const HRESULT r = it_->Next(d.out());
        if (r != S_OK) return codice(r);
        if (!d) return scheda_falso;
        // The device gets its own share in the loader, so it can be kept after the iterator and
        // the driver object are gone.
        dispositivo = std::make_shared<DispositivoDeckLink>(lib_, std::move(d));
        return scheda_ok;
    }

  private:
    Caricatore lib_;
    Rif<IDeckLinkIterator> it_;
};

class InfoDeckLink final : public InfoApi {
  public:
    InfoDeckLink(Caricatore lib, Rif<IDeckLinkAPIInformation> i) : lib_(std::move(lib)), i_(std::move(i)) {}
    ~InfoDeckLink() override { i_.reset(); }
    CodiceScheda GetString(uint32_t id, std::string& valore) override {
        TestoDeckLink s = nullptr;
        const HRESULT r = i_->GetString(BMDDeckLinkAPIInformationID(id), &s);
        valore = prendi_testo_decklink(s);
        return codice(r);
    }

  private:
    Caricatore lib_;
    Rif<IDeckLinkAPIInformation> i_;
};

class DriverDeckLink final : public DriverCattura {
  public:
    explicit DriverDeckLink(Caricatore lib) : lib_(std::move(lib)) {}
    std::unique_ptr<IteratoreDispositivi> crea_iteratore() override {
        // Takes over the reference the loader returns. Null is passed on as null, so the caller
        // has to check before calling Next.
        Rif<IDeckLinkIterator> it(lib_->crea_iteratore());
        if (!it) return nullptr;
        return std::make_unique<IteratoreDeckLink>(lib_, std::move(it));
    }
    std::unique_ptr<InfoApi> crea_info_api() override {
        Rif<IDeckLinkAPIInformation> i(lib_->crea_info());
        if (!i) return nullptr;
        return std::make_unique<InfoDeckLink>(lib_, std::move(i));
    }

  private:
    Caricatore lib_;
};

}  // namespace

// The loader must not be null: it is stored unchecked and first used when an iterator or the API
// information is asked for.
std::unique_ptr<DriverCattura> driver_su_caricatore(std::shared_ptr<CaricatoreDeckLink> caricatore) {
    return std::make_unique<DriverDeckLink>(std::move(caricatore));
}
