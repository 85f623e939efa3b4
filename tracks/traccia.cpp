#include "tracks/traccia.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>

#include "common/timecode.h"
#include "platform/percorsi.h"

namespace {

// A frame is placed by how far its timecode is ahead of the expected one,
// taken modulo one day, so a recording may run across midnight.
int64_t avanti(int64_t da, int64_t a, int64_t giorno) { return ((a - da) % giorno + giorno) % giorno; }

int64_t ora_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The black picture of one size, shared by every track of that size: it is
// only read.
std::shared_ptr<const std::vector<uint8_t>> nero_condiviso(size_t byte) {
    static std::mutex m;
    static std::vector<std::weak_ptr<const std::vector<uint8_t>>> fatti;
    std::lock_guard<std::mutex> l(m);
    for (auto it = fatti.begin(); it != fatti.end();) {
        std::shared_ptr<const std::vector<uint8_t>> n = it->lock();
        if (!n) {
            it = fatti.erase(it);
            continue;
        }
        if (n->size() == byte) return n;
        ++it;
    }
    auto nero = std::make_shared<std::vector<uint8_t>>(byte);
    for (size_t i = 0; i + 1 < nero->size(); i += 2) {
        (*nero)[i] = 128;     // Cb or Cr
        (*nero)[i + 1] = 16;  // luma
    }
    fatti.push_back(nero);
    return nero;
}

}  // namespace

void Traccia::prepara(const FormatoTraccia& formato) {
    fps_ = formato.fps > 0 ? formato.fps : 25;
    giorno_ = fotogrammi_giorno(fps_);
    linea_byte_ = formato.larghezza * 2;
    const size_t byte_immagine = static_cast<size_t>(linea_byte_) * std::max(formato.altezza, 0);
    ultima_.assign(byte_immagine, 0);
    nero_ = nero_condiviso(byte_immagine);
    riserva_ = std::make_shared<RiservaScrittura>(0);
}

Traccia::Traccia(const std::string& nome, const std::string& cartella, const FormatoTraccia& formato,
                 int celle)
    : nome_(nome), cartella_(cartella), formato_(formato) {
    prepara(formato);
    alloca_celle(celle);
}

Traccia::Traccia(const std::string& nome, const std::string& cartella, const FormatoTraccia& formato,
                 Traccia& stessa_sorgente)
    : nome_(nome), cartella_(cartella), formato_(formato) {
    prepara(formato);
    const FormatoTraccia& altro = stessa_sorgente.formato_;
    if (altro.larghezza == formato.larghezza && altro.altezza == formato.altezza &&
        altro.canali_audio == formato.canali_audio && stessa_sorgente.fps_ == fps_) {
        celle_ = stessa_sorgente.celle_;
        coda_.assign(celle_->celle.size(), 0);
    } else {
        alloca_celle(static_cast<int>(stessa_sorgente.celle_->celle.size()));
    }
}

void Traccia::alloca_celle(int celle) {
    celle_ = std::make_shared<Celle>();
    Celle& c = *celle_;
    c.byte_immagine = static_cast<size_t>(linea_byte_) * std::max(formato_.altezza, 0);
    const size_t valori_audio = static_cast<size_t>(48000 / fps_) * std::max(formato_.canali_audio, 0);
    const int n = std::max(celle, 1);
    c.residenti = std::min(n, celle_residenti);
    c.scorta = std::min(n, celle_scorta);
    c.celle.resize(static_cast<size_t>(n));
    c.liberi.reserve(static_cast<size_t>(n));
    c.vuote.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        Cella& cella = c.celle[static_cast<size_t>(i)];
        cella.audio.assign(valori_audio, 0);
        cella.riga_byte = linea_byte_;
        // Every cell starts with its picture: a recording's first seconds
        // are when queues grow most (every track opening its files and
        // warming its encoder at once), and mapping pictures then, all
        // tracks together, cost frames. The keeper gives back those the
        // first window shows unneeded.
        cella.video = piattaforma::BloccoPagine(c.byte_immagine);
        if (cella.video.empty() && c.byte_immagine > 0) throw std::bad_alloc();
        c.liberi.push_back(n - 1 - i);  // the lowest index is taken first
    }
    c.riferimenti.assign(static_cast<size_t>(n), 0);
    c.meno_liberi = c.liberi.size();
    coda_.assign(static_cast<size_t>(n), 0);
    if (n <= c.residenti || c.byte_immagine == 0) return;
    try {
        c.custode = std::thread([&c] { c.custodisci(); });
    } catch (const std::system_error&) {
        // Without a keeper every cell keeps its picture.
    }
}

Traccia::Celle::~Celle() {
    {
        std::lock_guard<std::mutex> l(m);
        fine = true;
    }
    sveglia.notify_all();
    if (custode.joinable()) custode.join();
}

int Traccia::Celle::prendi(int riceventi) {
    int indice = -1;
    bool senza_immagine = false;
    bool sveglia_custode = false;
    {
        std::lock_guard<std::mutex> l(m);
        if (!liberi.empty()) {
            indice = liberi.back();
            liberi.pop_back();
        } else if (!vuote.empty()) {
            indice = vuote.back();
            vuote.pop_back();
            senza_immagine = true;
        }
        if (indice >= 0) riferimenti[static_cast<size_t>(indice)] = riceventi;
        meno_liberi = std::min(meno_liberi, liberi.size());
        sveglia_custode = custode.joinable() && da_preparare();
    }
    if (sveglia_custode) sveglia.notify_one();
    if (senza_immagine) {
        // The cell is in no list and no queue: this thread alone touches it.
        Cella& c = celle[static_cast<size_t>(indice)];
        c.video = piattaforma::BloccoPagine(byte_immagine);
        if (c.video.empty()) {
            std::lock_guard<std::mutex> l(m);
            riferimenti[static_cast<size_t>(indice)] = 0;
            vuote.push_back(indice);
            return -1;
        }
    }
    return indice;
}

// The keeper: pictures ready ahead of the queue, and back to the system once
// a whole window went by in which the queue never needed them.
void Traccia::Celle::custodisci() {
    std::unique_lock<std::mutex> l(m);
    auto ultimo_controllo = std::chrono::steady_clock::now();
    while (!fine) {
        bool senza_memoria = false;
        while (!fine && da_preparare()) {
            // The picture is made before a cell is chosen: a cell taken out
            // of the lists while its picture is mapped would be missing to a
            // burst that needs every cell, and that frame would be lost.
            const std::function<void()> attesa = prima_di_mappare;
            l.unlock();
            if (attesa) attesa();
            piattaforma::BloccoPagine immagine(byte_immagine);
            l.lock();
            if (immagine.empty()) {
                senza_memoria = true;  // tried again shortly; the capture thread may still find some
                break;
            }
            if (vuote.empty()) {
                // The capture thread gave the last ones their pictures itself.
                l.unlock();
                immagine = piattaforma::BloccoPagine();
                l.lock();
                break;
            }
            const int i = vuote.back();
            vuote.pop_back();
            celle[static_cast<size_t>(i)].video = std::move(immagine);
            liberi.push_back(i);
        }
        if (std::chrono::steady_clock::now() >= ultimo_controllo + finestra) {
            // The oldest free pictures go first; one at a time, freed
            // outside the lock.
            const size_t pronte_necessarie = static_cast<size_t>(scorta);
            while (!fine && meno_liberi > pronte_necessarie &&
                   celle.size() - vuote.size() > static_cast<size_t>(residenti) && !liberi.empty()) {
                const int i = liberi.front();
                liberi.erase(liberi.begin());
                vuote.push_back(i);
                --meno_liberi;
                piattaforma::BloccoPagine resa = std::move(celle[static_cast<size_t>(i)].video);
                l.unlock();
                resa = piattaforma::BloccoPagine();
                l.lock();
            }
            meno_liberi = liberi.size();
            ultimo_controllo = std::chrono::steady_clock::now();
        }
        // A window changed meanwhile counts from the last look.
        const auto controllo = ultimo_controllo + finestra;
        const auto sveglia_alle =
            senza_memoria
                ? std::min(controllo, std::chrono::steady_clock::now() + std::chrono::milliseconds(100))
                : controllo;
        sveglia.wait_until(l, sveglia_alle, [&] {
            return fine || (!senza_memoria && da_preparare()) ||
                   std::chrono::steady_clock::now() >= ultimo_controllo + finestra;
        });
    }
}

Traccia::~Traccia() { ferma(); }

bool Traccia::parti(int32_t inizio_tc, std::string& errore, int64_t data_ora_us) {
    if (filo_.joinable()) {
        errore = "track " + nome_ + " is already recording";
        return false;
    }
    const std::filesystem::path base = piattaforma::percorso_utf8(cartella_) / piattaforma::percorso_utf8(nome_);
    percorso_mov_ = piattaforma::utf8(base) + ".mov";
    esaminati_ = 0;
    prossimo_ = static_cast<int32_t>(avanti(0, inizio_tc, giorno_));
    iniziato_ = false;
    ha_ultima_ = false;
    {
        std::lock_guard<std::mutex> l(m_);
        stop_ = false;
    }
    // Frames are taken into the cells while the encoder and the files open:
    // opening can take longer than the lead before the start timecode, and the
    // frames of the first instants would otherwise be lost and filled. The
    // writer places them once it runs (those before the start are not written).
    in_corsa_.store(true);
    if (durante_apertura_) durante_apertura_();
    differita_ = std::make_unique<ScritturaDifferita>(riserva_);
    if (!differita_->avvia(errore)) {
        differita_.reset();
        rinuncia();
        return false;
    }
    file_.scrivi_tramite(differita_.get());
    if (!file_.apri(piattaforma::utf8(base), formato_, inizio_tc, errore, data_ora_us)) {
        chiudi_scrittura();
        rinuncia();
        return false;
    }

    int codice = 0;
    diagnostica_ = differita_->apri(piattaforma::utf8(base) + ".csv", codice);
    diagnostica_posizione_ = 0;
    righe_.clear();
    if (diagnostica_ >= 0) {
        // The lines are the evidence of a recording that crashed: they go to
        // the write-behind, in whole lines, whenever the writer catches up
        // and at least every second, and reach the file as soon as the
        // drive lets them.
        righe_ = "tc;segnale;tc_dal_segnale;stream_us;hw_us;ritardo_us;coda_scheda;audio;esito\n";
        svuota_diagnostica();
    }

    try {
        filo_ = std::thread([this] { scrittore(); });
    } catch (const std::exception& e) {
        errore = std::string("track writer thread: ") + e.what();
        chiudi_scrittura();
        rinuncia();
        return false;
    }
    return true;
}

void Traccia::chiudi_scrittura() {
    std::string ignorato;
    file_.chiudi(ignorato);
    if (differita_ && diagnostica_ >= 0) differita_->chiudi(diagnostica_);
    diagnostica_ = -1;
    righe_.clear();
    differita_.reset();
}

void Traccia::rinuncia() {
    in_corsa_.store(false);
    std::lock_guard<std::mutex> l(m_);
    while (in_coda_ > 0) {
        rilascia(coda_[testa_]);
        testa_ = (testa_ + 1) % coda_.size();
        --in_coda_;
    }
    conti_ = Contatori{};
}

void Traccia::rilascia(int indice) {
    std::lock_guard<std::mutex> l(celle_->m);
    if (--celle_->riferimenti[static_cast<size_t>(indice)] == 0) celle_->liberi.push_back(indice);
}

void Traccia::accoda(const uint8_t* immagine, int riga_byte, const int32_t* audio,
                     const InfoFotogramma& info) {
    Traccia* sola = this;
    accoda_tutte(&sola, 1, immagine, riga_byte, audio, info);
}

void Traccia::accoda_tutte(Traccia* const* tracce, size_t quante, const uint8_t* immagine, int riga_byte,
                           const int32_t* audio, const InfoFotogramma& info) {
    // The tracks are taken in groups sharing their cells, without allocating:
    // a group is handled at its first track.
    for (size_t i = 0; i < quante; ++i) {
        Traccia* const prima = tracce[i];
        bool gia_fatto = false;
        for (size_t j = 0; j < i && !gia_fatto; ++j) gia_fatto = tracce[j]->celle_ == prima->celle_;
        if (gia_fatto) continue;
        Celle& celle = *prima->celle_;

        int riceventi = 0;
        for (size_t j = i; j < quante; ++j) {
            Traccia* t = tracce[j];
            if (t->celle_ != prima->celle_ || !t->in_corsa_.load()) continue;
            std::lock_guard<std::mutex> l(t->m_);
            ++t->conti_.ricevuti;
            t->conti_.ritardo_max_us = std::max(t->conti_.ritardo_max_us, info.arrivo_us - info.hw_us);
            ++riceventi;
        }
        if (riceventi == 0) continue;
        const int indice = celle.prendi(riceventi);
        if (indice < 0) {
            for (size_t j = i; j < quante; ++j) {
                Traccia* t = tracce[j];
                if (t->celle_ != prima->celle_ || !t->in_corsa_.load()) continue;
                std::lock_guard<std::mutex> l(t->m_);
                ++t->conti_.persi;
            }
            continue;
        }

        prima->riempi(celle.celle[static_cast<size_t>(indice)], immagine, riga_byte, audio, info);

        int dati = 0;
        for (size_t j = i; j < quante && dati < riceventi; ++j) {
            Traccia* t = tracce[j];
            if (t->celle_ != prima->celle_ || !t->in_corsa_.load()) continue;
            {
                std::lock_guard<std::mutex> l(t->m_);
                t->coda_[(t->testa_ + t->in_coda_) % t->coda_.size()] = indice;
                ++t->in_coda_;
                t->conti_.coda_max = std::max(t->conti_.coda_max, static_cast<uint32_t>(t->in_coda_));
            }
            ++dati;
            t->sveglia_.notify_one();
        }
        // A track that stopped meanwhile does not hold the cell.
        for (; dati < riceventi; ++dati) prima->rilascia(indice);
    }
}

// Copies one frame into a cell that is ours alone until it is queued.
void Traccia::riempi(Cella& c, const uint8_t* immagine, int riga_byte, const int32_t* audio,
                     const InfoFotogramma& info) {
    c.info = info;
    c.riga_byte = linea_byte_;
    const bool con_immagine = immagine && riga_byte > 0 && !c.video.empty();
    if (!con_immagine) {
        c.info.segnale = false;
    } else if (riga_byte == linea_byte_) {
        std::memcpy(c.video.data(), immagine, c.video.size());
    } else {
        // Lines padded or short: the cell keeps exactly width x 2 bytes per
        // line, so nothing later reads past it; a short line ends in black.
        const size_t copia = static_cast<size_t>(std::min(riga_byte, linea_byte_));
        for (int y = 0; y < formato_.altezza; ++y) {
            uint8_t* d = c.video.data() + static_cast<size_t>(y) * linea_byte_;
            std::memcpy(d, immagine + static_cast<size_t>(y) * riga_byte, copia);
            std::memcpy(d + copia, nero_->data() + copia, static_cast<size_t>(linea_byte_) - copia);
        }
    }
    if (audio && !c.audio.empty()) {
        const size_t dati = std::min(static_cast<size_t>(std::max(formato_.canali_audio, 0)) *
                                         static_cast<size_t>(std::max(info.audio, 0)),
                                     c.audio.size());
        std::memcpy(c.audio.data(), audio, dati * sizeof(int32_t));
        std::fill(c.audio.begin() + static_cast<std::ptrdiff_t>(dati), c.audio.end(), 0);
        c.con_audio = true;
    } else {
        c.con_audio = false;
    }
}

void Traccia::scrittore() {
    try {
        for (;;) {
            int indice = -1;
            if (diagnostica_da_scrivere_) {
                bool in_pari = false;
                {
                    std::lock_guard<std::mutex> l(m_);
                    in_pari = in_coda_ == 0 || trattenuto_;
                }
                if (in_pari) svuota_diagnostica();
            }
            {
                std::unique_lock<std::mutex> l(m_);
                sveglia_.wait(l, [this] { return stop_ || (in_coda_ > 0 && !trattenuto_); });
                if (in_coda_ == 0) return;  // stopped, and everything queued is written
                indice = coda_[testa_];
                testa_ = (testa_ + 1) % coda_.size();
                --in_coda_;
            }
            esamina(celle_->celle[static_cast<size_t>(indice)]);
            if (++esaminati_ % fps_ == 0) verifica_presenza();
            rilascia(indice);
        }
    } catch (const std::exception& e) {
        std::lock_guard<std::mutex> l(m_);
        if (errore_.empty()) errore_ = std::string("track writer: ") + e.what();
    }
}

// Decides where one frame belongs, writes it (and the fill before it), counts
// the decision and logs it.
void Traccia::esamina(Cella& c) {
    const int64_t P = giorno_;
    const int64_t dieci_secondi = 10LL * fps_;
    const int32_t tc = c.info.tc < 0 ? -1 : static_cast<int32_t>(c.info.tc % P);
    const char* esito = "scritto";
    bool da_scrivere = false;
    int64_t n = 0;

    if (tc < 0) {
        esito = "senza_tc";
    } else {
        const int64_t d = avanti(prossimo_, tc, P);
        if (d == 0) {
            da_scrivere = true;
        } else if (d < dieci_secondi) {
            da_scrivere = true;
            n = d;
        } else if (d > P - dieci_secondi || (!c.info.tc_dal_segnale && d > P / 2)) {
            esito = iniziato_ ? "scartato" : "prima_della_partenza";
        } else if (!c.info.tc_dal_segnale) {
            // A timecode from the shared clock only moves on with time, so it
            // never jumps: a frame this far ahead means the frames between
            // were lost, and filling them keeps the track aligned with the
            // others however long the gap (one far behind is late, above).
            da_scrivere = true;
            n = d;
        } else {
            esito = "salto";
            std::lock_guard<std::mutex> l(m_);
            ++conti_.salti;
            prossimo_ = tc;
            da_scrivere = true;
        }
    }

    const int32_t fine_tc = fine.load();
    if (fine_tc >= 0 && iniziato_ && tc >= 0) {
        const int64_t e = avanti(prossimo_, fine_tc, P);
        if (e == 0 || e > P / 2) {
            esito = "dopo_la_fine";
            da_scrivere = false;
            n = 0;
            finito.store(true);
        } else {
            n = std::min(n, e);
            if (n == e) {
                esito = "dopo_la_fine";
                da_scrivere = false;
                finito.store(true);
            }
        }
    }

    // A track whose files failed writes nothing more; the frames it should
    // have written are the lost frames the operator is shown.
    if (guasta_) {
        const int64_t mancati = n + (da_scrivere ? 1 : 0);
        if (mancati > 0) prossimo_ = static_cast<int32_t>((prossimo_ + mancati) % P);
        std::lock_guard<std::mutex> l(m_);
        conti_.persi += mancati;
        return;
    }

    // Fill frames repeat the last picture with silence. `prossimo_` follows
    // what is really in the file, so a failed fill is retried, not skipped.
    int64_t riempiti = 0;
    bool riempimento_ok = true;
    for (int64_t i = 0; i < n; ++i) {
        if (!scrivi_file(ha_ultima_ ? ultima_.data() : nero_->data(), linea_byte_, nullptr)) {
            riempimento_ok = false;
            break;
        }
        ++riempiti;
        prossimo_ = static_cast<int32_t>((prossimo_ + 1) % P);
        iniziato_ = true;
    }

    bool scritto = false;
    if (da_scrivere && riempimento_ok) {
        if (c.info.segnale)
            scritto = scrivi_file(c.video.data(), c.riga_byte, c.con_audio ? c.audio.data() : nullptr);
        else
            scritto = scrivi_file(nero_->data(), linea_byte_, nullptr);
        if (c.info.segnale) {
            for (int y = 0; y < formato_.altezza; ++y)
                std::memcpy(ultima_.data() + static_cast<size_t>(y) * linea_byte_,
                            c.video.data() + static_cast<size_t>(y) * c.riga_byte,
                            static_cast<size_t>(linea_byte_));
            ha_ultima_ = true;
        }
        prossimo_ = static_cast<int32_t>((tc + 1) % P);
        iniziato_ = true;
    }

    {
        std::lock_guard<std::mutex> l(m_);
        if (scritto) {
            ++conti_.scritti;
            if (!c.info.segnale) ++conti_.neri;
            if (c.info.altro_formato) {
                ++conti_.altro_formato;
                if (!altro_formato_prima_) ++conti_.cambi_formato;
            }
            altro_formato_prima_ = c.info.altro_formato;
        }
        if (std::strcmp(esito, "scartato") == 0) ++conti_.scartati;
        conti_.riempiti += riempiti;
        // The frame (and the fill) that met the failure are lost too.
        if (guasta_) conti_.persi += (n - riempiti) + (da_scrivere && !scritto ? 1 : 0);
    }

    if (diagnostica_ >= 0) {
        const std::string testo_tc = tc >= 0 ? testo_timecode(tc, fps_) : std::string();
        const std::string dopo = riempiti > 0 ? " +" + std::to_string(riempiti) : std::string();
        char riga[512];
        const int n = std::snprintf(
            riga, sizeof riga, "%s;%d;%d;%lld;%lld;%lld;%u;%d;%s%s\n", testo_tc.c_str(),
            c.info.segnale ? 1 : 0, c.info.tc_dal_segnale ? 1 : 0, static_cast<long long>(c.info.stream_us),
            static_cast<long long>(c.info.hw_us), static_cast<long long>(c.info.arrivo_us - c.info.hw_us),
            c.info.coda_scheda, c.info.audio, esito, dopo.c_str());
        if (n > 0) righe_.append(riga, std::min(static_cast<size_t>(n), sizeof riga - 1));
        diagnostica_da_scrivere_ = true;
        if (ora_us() - diagnostica_scritta_us_ >= 1000000) svuota_diagnostica();
    }
}

void Traccia::svuota_diagnostica() {
    if (diagnostica_ < 0 || !differita_) return;
    if (!righe_.empty()) {
        // As before the write-behind, a diagnostics file that fails is not
        // the track's error: the frames are what the operator records.
        differita_->scrivi(diagnostica_, diagnostica_posizione_,
                           reinterpret_cast<const uint8_t*>(righe_.data()), righe_.size());
        diagnostica_posizione_ += righe_.size();
        righe_.clear();
    }
    diagnostica_da_scrivere_ = false;
    diagnostica_scritta_us_ = ora_us();
}

// Every write goes through here: the first failure is the track's error.
bool Traccia::scrivi_file(const uint8_t* immagine, int riga_byte, const int32_t* audio) {
    std::string e;
    if (file_.scrivi(immagine, riga_byte, audio, e)) return true;
    guasta_ = true;
    std::lock_guard<std::mutex> l(m_);
    if (errore_.empty()) errore_ = e;
    return false;
}

void Traccia::verifica_presenza() {
    std::error_code ec;
    if (std::filesystem::is_regular_file(piattaforma::percorso_utf8(percorso_mov_), ec)) return;
    const std::string perche = ec ? ec.message() : std::string("No such file or directory");
    std::lock_guard<std::mutex> l(m_);
    if (errore_.empty()) errore_ = "the file is no longer in the folder: " + percorso_mov_ + ": " + perche;
}

void Traccia::ferma() {
    if (!filo_.joinable()) return;
    in_corsa_.store(false);
    {
        std::lock_guard<std::mutex> l(m_);
        stop_ = true;
    }
    sveglia_.notify_all();
    filo_.join();
    // Closing waits until the write-behind has put everything on the drive.
    std::string e;
    if (!file_.chiudi(e)) {
        // The first failure is the cause (a full drive, say); the close that
        // fails after it is told too, not in its place.
        std::lock_guard<std::mutex> l(m_);
        errore_ = errore_.empty() ? e : errore_ + "; " + e;
    }
    svuota_diagnostica();
    chiudi_scrittura();
}

Contatori Traccia::contatori() {
    std::lock_guard<std::mutex> l(m_);
    return conti_;
}

std::string Traccia::errore() {
    std::lock_guard<std::mutex> l(m_);
    return errore_;
}

int Traccia::celle_libere() {
    std::lock_guard<std::mutex> l(celle_->m);
    return static_cast<int>(celle_->liberi.size() + celle_->vuote.size());
}

StatoCelle Traccia::stato_celle() {
    std::lock_guard<std::mutex> l(celle_->m);
    StatoCelle s;
    s.totali = static_cast<int>(celle_->celle.size());
    s.con_immagine = s.totali - static_cast<int>(celle_->vuote.size());
    s.libere_pronte = static_cast<int>(celle_->liberi.size());
    return s;
}

void Traccia::finestra_celle(std::chrono::milliseconds finestra) {
    {
        std::lock_guard<std::mutex> l(celle_->m);
        celle_->finestra = finestra;
    }
    celle_->sveglia.notify_all();
}

void Traccia::prima_di_mappare(std::function<void()> f) {
    std::lock_guard<std::mutex> l(celle_->m);
    celle_->prima_di_mappare = std::move(f);
}

void Traccia::trattieni(bool si) {
    {
        std::lock_guard<std::mutex> l(m_);
        trattenuto_ = si;
    }
    sveglia_.notify_all();
}
