#include "recording/registrazione.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <thread>
#include <vector>

#include "capture/ingresso.h"
#include "capture/orologio.h"
#include "checks/controlli.h"
#include "common/cartelle.h"
#include "common/json.h"
#include "common/testo.h"
#include "common/timecode.h"
#include "devices/hyperdeck.h"
#include "devices/registro_atem.h"
#include "markers/marcatore.h"
#include "platform/carico_sistema.h"
#include "platform/pagine.h"
#include "platform/percorsi.h"
#include "platform/sistema.h"
#include "platform/terminale.h"
#include "recording/documenti.h"
#include "recording/nomi_tracce.h"
#include "repair/ripara_cartella.h"

namespace fs = std::filesystem;

namespace {

constexpr int celle_traccia = 25;
constexpr int anticipo_fotogrammi = 5;

fs::path percorso(const std::string& cartella) { return piattaforma::percorso_utf8(cartella); }

constexpr size_t byte_riserva = 1 << 20;

// Takes the room for the records: real blocks, written, so that a drive that
// fills up cannot take them. False (and nothing left behind) when the drive
// has not even that.
bool prendi_riserva(const fs::path& file) {
    std::FILE* f = piattaforma::apri_file(file, "wb");
    if (!f) return false;
    const std::vector<char> zeri(64 * 1024, 0);
    bool ok = true;
    for (size_t scritti = 0; ok && scritti < byte_riserva; scritti += zeri.size())
        ok = std::fwrite(zeri.data(), 1, zeri.size(), f) == zeri.size();
    ok = std::fflush(f) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
    std::error_code ec;
    if (!ok) fs::remove(file, ec);
    return ok;
}

}  // namespace

Registrazione::Registrazione(std::vector<Ingresso*> ingressi, Orologio& orologio, Marcatore* marcatore)
    : ingressi_(std::move(ingressi)), orologio_(orologio), marcatore_(marcatore) {}

Registrazione::~Registrazione() {
    ferma_registrazione();
    // The tracks are detached at the end of every recording; a start that was
    // refused after attaching them leaves them attached, so detach here too.
    for (Ingresso* i : ingressi_) i->scollega_tutte();
    // What the tracks' buffers kept goes back to the system with them.
    {
        std::lock_guard<std::mutex> l(mutex_);
        tracce_.clear();
    }
    piattaforma::restituisci_memoria();
}

std::vector<Traccia*> Registrazione::copia_tracce() {
    std::lock_guard<std::mutex> l(mutex_);
    std::vector<Traccia*> t;
    for (auto& p : tracce_) t.push_back(p.get());
    return t;
}

bool Registrazione::avvia(const Parametri& p, std::string& errore) {
    errore.clear();
    if (registrando_) {
        errore = "already recording";
        return false;
    }
    {
        std::lock_guard<std::mutex> l(mutex_);
        parametri_ = p;
        // Every track's encoder gets its share of the processors.
        const int tracce = static_cast<int>(ingressi_.size()) * std::max(p.copie, 1);
        parametri_.formato.thread =
            fili_codificatore(p.formato, tracce, piattaforma::processori_disponibili());
    }
    const FormatoTraccia& formato = parametri_.formato;
    const int fps = formato.fps > 0 ? formato.fps : 25;
    fps_ = fps;
    if (parametri_.cartella.empty()) {
        errore = "no folder specified";
        return false;
    }
    if (ingressi_.empty()) {
        errore = "no input to record";
        return false;
    }
    if (parametri_.copie < 1) {
        errore = "at least one copy of each input is needed";
        return false;
    }
    for (Ingresso* i : ingressi_) {
        if (i->canali() != formato.canali_audio) {
            errore = i->nome() + ": the input is open with a different number of audio channels";
            return false;
        }
    }
    const fs::path cartella = percorso(parametri_.cartella);
    std::error_code ec;
    // A start refused from here on leaves no trace of itself: a folder it
    // made goes again, with the input map it copied there.
    struct CartellaNuova {
        fs::path cartella;
        bool creata = false;
        bool mappa = false;
        const std::atomic<bool>& registrando;
        ~CartellaNuova() {
            if (registrando || !creata) return;
            std::error_code e;
            if (mappa) fs::remove(cartella / "porte.json", e);
            fs::remove(cartella, e);  // only when empty: nothing of anyone else's goes
        }
    } nuova{cartella, !fs::exists(cartella, ec), false, registrando_};
    fs::create_directories(cartella, ec);
    if (ec || !fs::is_directory(cartella, ec)) {
        errore = "cannot create the folder: " +
                 (ec ? ec.message() : std::string("a file of that name is in the way"));
        return false;
    }

    // The folder is ours from here on; a recording or a repair already
    // working in it keeps it, and nothing in it is touched.
    {
        std::string errore_blocco;
        switch (blocco_.prendi(cartella, errore_blocco)) {
            case piattaforma::EsitoBlocco::preso:
                break;
            case piattaforma::EsitoBlocco::occupata:
                errore = "the folder is busy: a recording or a repair is using it; record to another folder";
                return false;
            case piattaforma::EsitoBlocco::fallito:
                std::printf("⚠ %s: another recorder would not see this folder as busy\n",
                            errore_blocco.c_str());
                break;
        }
    }
    // Every refusal from here on gives the folder back.
    struct Rilascio {
        piattaforma::BloccoCartella& blocco;
        const std::atomic<bool>& registrando;
        ~Rilascio() {
            if (!registrando) blocco.rilascia();
        }
    } rilascio{blocco_, registrando_};

    // With the lock held, a marker file can only be the trace of a recording
    // that did not stop.
    if (fs::exists(cartella / marcatore_registrazione, ec) ||
        fs::exists(cartella / marcatore_registrazione_vecchio, ec)) {
        std::printf("a recording in this folder was interrupted: repairing it\n");
        std::fflush(stdout);
        std::string errore_riparazione;
        int spostati = 0;
        const int riparate = ripara_cartella(cartella, fps, errore_riparazione, &spostati);
        if (!errore_riparazione.empty()) std::printf("⚠ %s\n", errore_riparazione.c_str());
        if (riparate < 0) {
            std::printf(spostati > 0 ? "⚠ repair failed, the originals are in the \"interrotti\" folder\n"
                                     : "⚠ repair failed, nothing was moved\n");
        } else {
            std::printf(spostati > 0 ? "tracks repaired: %d, originals in the \"interrotti\" folder\n"
                                     : "tracks repaired: %d, nothing was moved\n",
                        riparate);
        }
    }

    for (fs::directory_iterator it(cartella, ec), fine; !ec && it != fine; it.increment(ec)) {
        if (it->path().extension() == ".mov") {
            errore =
                "the folder already contains MOV files: record to a new folder so they are not overwritten";
            return false;
        }
    }
    // A folder that cannot be listed may hold tracks we would overwrite.
    if (ec) {
        errore = "cannot read the folder: " + ec.message();
        return false;
    }

    // The input map made by the switcher tools travels with the recording.
    // (On this system the per-user data folder stands for the user profile's
    // "Pelagora" folder.)
    const fs::path mappa = cartella_utente() / "porte.json";
    std::error_code ec_mappa;
    if (fs::is_regular_file(mappa, ec_mappa) &&
        fs::copy_file(mappa, cartella / "porte.json", fs::copy_options::overwrite_existing, ec_mappa)) {
        nuova.mappa = true;
        std::printf("input map copied to the folder\n");
    } else {
        // Named in this system's own form of a path.
        const std::string script = piattaforma::utf8(fs::path("script") / "mappa_porte.py");
        std::printf("⚠ no input map (%s): the track sources must be set manually\n", script.c_str());
    }

    std::vector<Controllo> verdetti;
    std::string errore_controlli;
    const Esito peggiore =
        controlli_ambiente(parametri_.cartella, static_cast<int>(ingressi_.size()) * parametri_.copie,
                           formato, &verdetti, errore_controlli, sistema_);
    {
        std::vector<std::pair<int, std::string>> v;
        for (const Controllo& c : verdetti) v.emplace_back(static_cast<int>(c.esito), c.testo);
        std::lock_guard<std::mutex> l(mutex_);
        controlli_ = testo_controlli(v);
    }
    if (peggiore == Esito::rosso && !parametri_.forza) {
        errore = "a pre-REC check is red: not recording";
        return false;
    }

    // The pictures the tracks' cells take only when a queue grows.
    uint64_t celle_in_attesa_byte = 0;
    {
        std::vector<std::string> basi;
        for (size_t u = 0; u < ingressi_.size(); ++u) {
            const bool nome_dato = u < parametri_.nomi.size() && !parametri_.nomi[u].empty();
            basi.push_back(nome_file(nome_dato ? parametri_.nomi[u] : ingressi_[u]->nome()));
        }
        std::vector<size_t> ingresso_di;
        const std::vector<std::string> nomi = nomi_tracce(basi, parametri_.copie, ingresso_di);
        // The tracks allocate their frame buffers when made: that is slow on a
        // busy machine, so it happens before the lock that the status readers
        // take, and the old tracks are freed after it.
        std::vector<std::unique_ptr<Traccia>> nuove;
        std::vector<std::string> porte;
        std::vector<int> ritardi;
        for (size_t t = 0; t < nomi.size(); ++t) {
            Ingresso* ingresso = ingressi_[ingresso_di[t]];
            // Copies of one input take the frame from the same cells.
            Traccia* stessa = nullptr;
            for (size_t k = 0; k < t && !stessa; ++k)
                if (ingresso_di[k] == ingresso_di[t]) stessa = nuove[k].get();
            nuove.push_back(
                stessa ? std::make_unique<Traccia>(nomi[t], piattaforma::utf8(cartella), formato, *stessa)
                       : std::make_unique<Traccia>(nomi[t], piattaforma::utf8(cartella), formato, celle_traccia));
            if (!stessa) {
                const StatoCelle sc = nuove.back()->stato_celle();
                celle_in_attesa_byte += static_cast<uint64_t>(sc.totali - sc.con_immagine) *
                                        static_cast<uint64_t>(formato.larghezza) * 2 *
                                        static_cast<uint64_t>(std::max(formato.altezza, 0));
            }
            porte.push_back(ingresso->nome());
            ritardi.push_back(ingresso->ritardo());
        }
        {
            std::lock_guard<std::mutex> l(mutex_);
            for (Ingresso* i : ingressi_) i->scollega_tutte();
            tracce_.swap(nuove);
            porte_ = std::move(porte);
            ritardi_ = std::move(ritardi);
            for (size_t t = 0; t < tracce_.size(); ++t) ingressi_[ingresso_di[t]]->collega(*tracce_[t]);
        }
        nuove.clear();  // the previous recording's tracks, no longer attached
    }
    // The write-behind memory, from what the machine has left once the
    // tracks' cells are allocated (tracks/scrittura_differita.h says how):
    // the pictures the cells take only when a queue grows are counted as
    // taken, so a stall that needs both still finds the memory.
    {
        piattaforma::StatoMemoria memoria;
        piattaforma::leggi_memoria(memoria);
        const std::vector<Traccia*> tracce = copia_tracce();
        const uint64_t disponibile =
            memoria.disponibile - std::min(memoria.disponibile, celle_in_attesa_byte);
        riserva_ = std::make_shared<RiservaScrittura>(riserva_per_registrazione(
            memoria.totale, disponibile, static_cast<int>(tracce.size()), flusso_traccia(formato)));
        for (Traccia* t : tracce) t->usa_riserva(riserva_);
    }

    if (!parametri_.atem.empty()) {
        std::string errore_atem;
        if (!avvia_registro_atem(parametri_.atem, cartella, registro_atem_, errore_atem)) {
            std::printf("⚠ %s: recording without cuts\n", errore_atem.c_str());
        }
    }

    {
        std::lock_guard<std::mutex> l(mutex_);
        risposta_hyperdeck_.clear();
    }
    if (!parametri_.hyperdeck.empty()) {
        std::string errore_hd;
        const std::string risposta = comando_hyperdeck(
            parametri_.hyperdeck, "record: name: " + nome_clip(parametri_.cartella), errore_hd);
        {
            std::lock_guard<std::mutex> l(mutex_);
            risposta_hyperdeck_ = risposta;
        }
        std::printf("HyperDeck record: %s\n", (errore_hd.empty() ? risposta : errore_hd).c_str());
        if (!hyperdeck_riuscito(risposta))
            std::printf("⚠ the HyperDeck is not recording: continuing without it\n");
    }
    std::fflush(stdout);

    // Taken before the start timecode is fixed, so the time the system takes
    // to answer never delays the tracks; the pre-REC checks have already
    // said whether it works here.
    const auto prima_della_veglia = std::chrono::steady_clock::now();
    std::string motivo_veglia;
    veglia_.prendi(motivo_veglia);

    // The inputs deliver frames meanwhile, and their timecodes reach the clock.
    std::this_thread::sleep_until(prima_della_veglia + std::chrono::milliseconds(1200));

    if (!orologio_.valido()) {
        std::printf("⚠ no input carries timecode: using the computer clock\n");
        orologio_.imposta_ora_del_giorno(ora_del_giorno_us(), adesso_us());
    }
    inizio_ = somma_tc(orologio_.leggi(adesso_us()), anticipo_fotogrammi, fps);
    // The date and time the files carry for editing programs to sort by: the
    // computer's own at the start frame, the same for every track.
    const int64_t data_ora_inizio_us = std::chrono::duration_cast<std::chrono::microseconds>(
                                           std::chrono::system_clock::now().time_since_epoch())
                                           .count() +
                                       int64_t{anticipo_fotogrammi} * 1000000 / fps;
    fine_ = -1;
    fine_fissata_ = false;
    const auto [tc_rif, tempo_rif] = orologio_.riferimento();
    tc_riferimento_ = tc_rif;
    tempo_riferimento_us_ = tempo_rif;

    const std::string testo_inizio = testo_timecode(inizio_, fps);
    if (!prendi_riserva(cartella / riserva_registri))
        std::printf("⚠ the drive has no room to keep for the records: they may be lost if it fills up\n");
    scrivi_file(
        cartella / marcatore_registrazione,
        "Recording started at " + testo_inizio +
            " and not yet closed.\nIf the recorder is not open, the recording was interrupted: pelagora "
            "--ripara " +
            piattaforma::parola_terminale(parametri_.cartella) + "\n");

    const std::vector<Traccia*> tracce = copia_tracce();
    std::printf("start at %s, %zu tracks, %s %s, audio %d channels%s\n", testo_inizio.c_str(), tracce.size(),
                nome_codec(formato.mbit).c_str(), parametri_.modo.c_str(), formato.canali_audio,
                formato.wav ? " plus WAV" : "");
    std::printf(
        "write-behind: %.1f GB of memory for %zu tracks: the recording rides out %.0f s of drive stall\n",
        static_cast<double>(riserva_->byte()) / 1e9, tracce.size(),
        std::floor(secondi_di_stallo(riserva_->byte(), static_cast<int>(tracce.size()),
                                     flusso_traccia(formato), celle_traccia, fps)));
    // The tracks open their files side by side: every one of them must be
    // running before the start frame arrives, five frames from now, and
    // opening an encoder and its files one after the other can take longer.
    std::vector<std::string> errori(tracce.size());
    std::vector<char> riuscite(tracce.size(), 0);
    {
        std::vector<std::thread> fili;
        for (size_t t = 0; t < tracce.size(); ++t) {
            const auto parti = [&, t] {
                riuscite[t] = tracce[t]->parti(inizio_, errori[t], data_ora_inizio_us);
            };
            try {
                fili.emplace_back(parti);
            } catch (...) {
                parti();  // no thread to spare: open it here
            }
        }
        for (auto& f : fili) f.join();
    }
    bool fallita = false;
    for (size_t t = 0; t < tracce.size(); ++t) {
        if (!riuscite[t]) {
            std::printf("%s: %s\n", tracce[t]->nome().c_str(), errori[t].c_str());
            errore += tracce[t]->nome() + ": " + errori[t] + " ";
            fallita = true;
        }
    }
    std::fflush(stdout);

    registrando_ = true;
    nuova.creata = false;  // the tracks have begun: whatever they left is the operator's
    if (marcatore_) {
        marcatore_->inizia(piattaforma::utf8(cartella / "marker.csv"), [this] { return timecode_corrente(); });
    }
    if (fallita) {
        ferma_registrazione();
        return false;
    }
    return true;
}

void Registrazione::fissa_fine() {
    if (!registrando_ || fine_fissata_.exchange(true)) return;
    const int fps = parametri_.formato.fps > 0 ? parametri_.formato.fps : 25;
    fine_ = somma_tc(orologio_.leggi(adesso_us()), anticipo_fotogrammi, fps);
    for (Traccia* t : copia_tracce()) t->fine.exchange(fine_);
}

bool Registrazione::ferma_registrazione() {
    if (!registrando_) return true;
    const int fps = parametri_.formato.fps > 0 ? parametri_.formato.fps : 25;
    const fs::path cartella = percorso(parametri_.cartella);

    if (marcatore_) {
        marcatore_->termina();
        if (marcatore_->conteggio() != 0) std::printf("marker: %d in marker.csv\n", marcatore_->conteggio());
    }

    fissa_fine();
    const std::vector<Traccia*> tracce = copia_tracce();

    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    bool tutte = false;
    for (;;) {
        tutte = true;
        for (Traccia* t : tracce) tutte = tutte && t->finito.load();
        if (tutte || std::chrono::steady_clock::now() >= limite) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::printf("end at %s%s\n", testo_timecode(fine_, fps).c_str(),
                tutte ? "" : " ⚠ not all tracks reached it");
    std::fflush(stdout);

    for (Ingresso* i : ingressi_) i->scollega_tutte();
    // Closing waits for the write-behind to reach the drive: a drive still
    // behind after a stall makes that a while, and the operator is told why.
    if (riserva_ && static_cast<double>(riserva_->in_uso()) >
                        flusso_traccia(parametri_.formato) * static_cast<double>(tracce.size())) {
        std::printf("⚠ the drive is behind: %.0f MB to write before the files are closed\n",
                    static_cast<double>(riserva_->in_uso()) / 1e6);
        std::fflush(stdout);
    }
    for (Traccia* t : tracce) t->ferma();

    veglia_.rilascia();
    registrando_ = false;

    // A track that failed ends earlier than the others: the folder keeps its
    // in-progress mark, so the repair (at the next start, or asked for) brings
    // every track to a common length.
    const std::vector<TracciaGuasta> guaste = tracce_guaste();
    std::error_code ec;
    // The room kept for the records is theirs now.
    fs::remove(cartella / riserva_registri, ec);
    if (guaste.empty()) {
        fs::remove(cartella / marcatore_registrazione, ec);
        fs::remove(cartella / marcatore_registrazione_vecchio, ec);
    }

    std::string risposta;
    {
        std::lock_guard<std::mutex> l(mutex_);
        risposta = risposta_hyperdeck_;
    }
    if (!parametri_.hyperdeck.empty() && hyperdeck_riuscito(risposta)) {
        std::string errore_hd;
        const std::string r = comando_hyperdeck(parametri_.hyperdeck, "stop", errore_hd);
        std::printf("HyperDeck stop: %s\n", (errore_hd.empty() ? r : errore_hd).c_str());
    }
    ferma_registro_atem(registro_atem_);

    DatiRegistrazione d;
    d.fps = fps;
    d.modo = parametri_.modo;
    d.canali_audio = parametri_.formato.canali_audio;
    d.wav = parametri_.formato.wav;
    d.mbit = parametri_.formato.mbit;
    d.inizio = inizio_;
    d.fine = fine_;
    d.atem = parametri_.atem;
    d.hyperdeck = parametri_.hyperdeck;
    d.hyperdeck_record = risposta;
    std::vector<VoceTraccia> voci;
    {
        std::lock_guard<std::mutex> l(mutex_);
        for (size_t t = 0; t < tracce_.size(); ++t)
            voci.push_back({tracce_[t]->nome(), porte_[t], ritardi_[t]});
    }
    // A folder deleted or made read-only loses the records: say so.
    errno = 0;
    const bool documento = scrivi_file(cartella / "registrazione.json", documento_registrazione(d, voci));
    const int errore_documento = errno;
    // A record cut short by the failure is worse than none: it is removed.
    if (!documento) fs::remove(cartella / "registrazione.json", ec);
    if (!documento)
        std::printf("⚠ registrazione.json not written: %s\n",
                    errore_documento ? std::strerror(errore_documento) : "write failed");

    std::FILE* rapporto = piattaforma::apri_file(cartella / "rapporto.txt", "w");
    int errore_rapporto = rapporto ? 0 : errno;
    for (Traccia* t : tracce) {
        const std::string riga = riga_rapporto(t->nome(), t->contatori(), t->errore());
        std::fputs(riga.c_str(), stdout);
        if (rapporto && std::fputs(riga.c_str(), rapporto) < 0 && !errore_rapporto) errore_rapporto = errno;
    }
    if (rapporto && std::fclose(rapporto) != 0 && !errore_rapporto) errore_rapporto = errno;
    // A full or failing drive loses the report file; its lines are still on
    // the console and in the session log, and the operator is told so.
    if (errore_rapporto) fs::remove(cartella / "rapporto.txt", ec);
    if (errore_rapporto) std::printf("⚠ rapporto.txt not written: %s\n", std::strerror(errore_rapporto));
    if (!guaste.empty()) {
        std::printf("⚠ %zu of %zu tracks failed during the recording and end early:", guaste.size(),
                    tracce.size());
        for (const TracciaGuasta& g : guaste) std::printf(" %s;", g.nome.c_str());
        std::printf(
            " the folder stays marked as interrupted; to align the tracks: pelagora --ripara \"%s\"\n",
            parametri_.cartella.c_str());
    }
    std::fflush(stdout);
    blocco_.rilascia();
    return guaste.empty() && documento && !errore_rapporto;
}

std::vector<Registrazione::TracciaGuasta> Registrazione::tracce_guaste() {
    std::lock_guard<std::mutex> l(mutex_);
    std::vector<TracciaGuasta> g;
    for (auto& t : tracce_) {
        std::string e = t->errore();
        if (!e.empty()) g.push_back({t->nome(), std::move(e)});
    }
    return g;
}

int64_t Registrazione::persi_totali() {
    std::lock_guard<std::mutex> l(mutex_);
    int64_t somma = 0;
    for (auto& t : tracce_) somma += t->contatori().persi;
    return somma;
}

int32_t Registrazione::timecode_corrente() const {
    if (!registrando_) return -1;
    const int fps = fps_.load();
    const int64_t n = (adesso_us() - tempo_riferimento_us_.load()) * fps;
    const int64_t avanzamento = n >= 0 ? (n + 500000) / 1000000 : -((-n + 500000) / 1000000);
    const int64_t giorno = fotogrammi_giorno(fps);
    return static_cast<int32_t>((giorno + ((tc_riferimento_.load() + avanzamento) % giorno)) % giorno);
}

size_t Registrazione::quante_tracce() {
    std::lock_guard<std::mutex> l(mutex_);
    return tracce_.size();
}

std::string Registrazione::stato_tracce() {
    std::lock_guard<std::mutex> l(mutex_);
    std::string s = "[";
    for (size_t t = 0; t < tracce_.size(); ++t) {
        if (t > 0) s += ",";
        s += stato_traccia(tracce_[t]->nome(), porte_[t], tracce_[t]->contatori(), tracce_[t]->errore());
    }
    return s + "]";
}

std::string Registrazione::controlli() {
    std::lock_guard<std::mutex> l(mutex_);
    return controlli_;
}

std::string Registrazione::risposta_hyperdeck() {
    std::lock_guard<std::mutex> l(mutex_);
    return risposta_hyperdeck_;
}

Registrazione::Parametri Registrazione::parametri() {
    std::lock_guard<std::mutex> l(mutex_);
    return parametri_;
}
