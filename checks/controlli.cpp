/*
 * Judges whether the machine suits a long recording, one finding at a time: `segnala` prints each,
 * adds it to the thread's collector and raises the running verdict. The answers being judged come
 * from the functions held in `SistemaControlli`. Folder checks work on a path key, folded to lower
 * case where the system ignores case. The recording folder is created only after the checks that
 * need just its path, and free space comes last because it is asked of that folder.
 */
#include "checks/controlli.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/disco.h"
#include "platform/percorsi.h"

namespace {

// The collector of the running checks, per thread, so that checks running
// on two threads at once never mix their findings.
thread_local std::vector<Controllo>* raccolta_corrente = nullptr;

// Installs the caller's collector (when given) and puts the previous one back.
class RaccoltaInstallata {
  public:
    // A null collector leaves the installed one in place, which lets `controlli_ambiente` call
    // `controlli_windows` with null and still collect its findings.
    explicit RaccoltaInstallata(std::vector<Controllo>* r) : precedente_(raccolta_corrente) {
        if (r) raccolta_corrente = r;
    }
    ~RaccoltaInstallata() { raccolta_corrente = precedente_; }
    RaccoltaInstallata(const RaccoltaInstallata&) = delete;
    RaccoltaInstallata& operator=(const RaccoltaInstallata&) = delete;

  private:
    std::vector<Controllo>* precedente_ = nullptr;
};

// Only ASCII letters change; the bytes of multi-byte UTF-8 characters lie outside that range and
// pass through intact.
std::string minuscole(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

bool separatore(char c) { return c == '/' || c == '\\'; }

// Whether `percorso` is `base` or lies inside it, comparing whole path
// components: "/home/a/OneDrive2" is not inside "/home/a/OneDrive".
bool dentro(const std::string& percorso, const std::string& base) {
    // A byte prefix alone is not enough: for base "D:\rec" the next character of "D:\rec2\a" is
    // '2', not a separator. A base that ends in a separator, as a drive root does, needs no other
    // after it. An empty base contains nothing. Case is not folded here, so callers pass both
    // sides in the same form.
    if (base.empty() || percorso.compare(0, base.size(), base) != 0) return false;
    return percorso.size() == base.size() || separatore(base.back()) || separatore(percorso[base.size()]);
}

std::string testo_adesso_utc() {
    using namespace std::chrono;
    const auto adesso = floor<seconds>(system_clock::now());
    const auto giorno = floor<days>(adesso);
    const year_month_day data{giorno};
    const hh_mm_ss ora{adesso - giorno};
    char buf[32];
    // Zero-padded fields from the largest unit down make the text sort in time order, which the
    // update-pause check relies on.
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(data.year()),
                  static_cast<unsigned>(data.month()), static_cast<unsigned>(data.day()),
                  static_cast<int>(ora.hours().count()), static_cast<int>(ora.minutes().count()),
                  static_cast<int>(ora.seconds().count()));
    return buf;
}

std::string crea_con_genitori(const std::string& cartella) {
    std::error_code ec;
    // The error code decides, not the return value: the call also returns false for a folder that
    // already exists, which is no failure.
    std::filesystem::create_directories(piattaforma::percorso_utf8(cartella), ec);
    return ec ? ec.message() : std::string{};
}

std::optional<uint64_t> spazio_reale(const std::string& cartella) {
    return piattaforma::spazio_libero(piattaforma::percorso_utf8(cartella));
}

// Windows' High performance and Ultimate Performance schemes.
constexpr const char* piani_veloci[] = {"8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c",
                                        "e9a42b02-d5df-448d-aa00-03f14749eb61"};

}  // namespace

SistemaControlli::SistemaControlli()
    : adesso_utc(testo_adesso_utc), crea_cartella(crea_con_genitori), spazio_libero(spazio_reale) {}

const char* etichetta_esito(Esito e) {
    switch (e) {
        case Esito::verde:
            return "GREEN ";
        case Esito::giallo:
            return "YELLOW";
        case Esito::rosso:
            return "RED   ";
    }
    // Reached only by a value outside the enumerators, which is then shown as the worst level.
    return "RED   ";
}

const char* parola_esito(Esito e) {
    switch (e) {
        case Esito::verde:
            return "verde";
        case Esito::giallo:
            return "giallo";
        case Esito::rosso:
            return "rosso";
    }
    return "rosso";
}

void segnala(Esito& risultato, Esito livello, const std::string& testo) {
    std::printf("  [%s] %s\n", etichetta_esito(livello), testo.c_str());
    if (raccolta_corrente) raccolta_corrente->push_back({livello, testo});
    // The enumerators are numbered from best to worst, so the level can only rise; a later green
    // never hides an earlier red.
    if (livello > risultato) risultato = livello;
}

void informa(const std::string& testo) { std::printf("  [  --  ] %s\n", testo.c_str()); }

double flusso_traccia(const FormatoTraccia& f) {
    // Three bytes a sample at 48000 samples a second. With 8 channels and 100 Mbit/s the audio is
    // 1,152,000 bytes/s and the video 12,750,000, so 13,902,000 in all; a WAV adds another
    // 1,152,000.
    const double audio = static_cast<double>(f.canali_audio) * 3 * 48000 * (f.wav ? 2 : 1);
    return audio + f.mbit * 1000000.0 * 0.125 * 1.02;
}

Esito controlli_windows(std::vector<Controllo>* raccolta, const SistemaControlli& s) {
    const RaccoltaInstallata installata(raccolta);
    Esito r = Esito::verde;

    if (const auto piano = s.piano_energetico()) {
        const std::string nome = minuscole(piano->nome);
        // The name is matched in Italian and English; the scheme identifiers catch the fast plans
        // under a name in another language.
        bool buono =
            nome.find("prestazioni") != std::string::npos || nome.find("performance") != std::string::npos;
        for (const char* guid : piani_veloci)
            if (minuscole(piano->guid) == guid) buono = true;
        segnala(r, buono ? Esito::verde : Esito::giallo,
                "power plan: " + piano->nome + (buono ? "" : " — High performance recommended"));
    }

    if (const auto pausa = s.pausa_aggiornamenti()) {
        // Comparing the texts compares the times as long as both use the same year-first layout.
        // An empty or past pause counts as no pause.
        if (!pausa->empty() && *pausa > s.adesso_utc())
            segnala(r, Esito::verde, "Windows Update paused until " + pausa->substr(0, 10));
        else
            segnala(r, Esito::giallo,
                    "Windows Update active: it may download while recording — Settings › Windows Update › "
                    "Pause updates");
    }

    if (s.riavvio_in_sospeso())
        segnala(r, Esito::giallo, "a restart is pending for updates: better do it first");
    return r;
}

Esito controlli_ambiente(const std::string& cartella, int tracce, const FormatoTraccia& formato,
                         std::vector<Controllo>* raccolta, std::string& errore, const SistemaControlli& s) {
    const RaccoltaInstallata installata(raccolta);
    errore.clear();
    std::printf("Pre-REC checks: %d tracks in %s\n", tracce, cartella.c_str());
    Esito r = controlli_windows(nullptr, s);

    const auto confrontabile = [&](const std::string& p) { return s.maiuscole_distinte ? p : minuscole(p); };
    // The key, the synced paths and the exclusions all get the same folding, so that `dentro` can
    // compare bytes.
    const std::string chiave = confrontabile(s.chiave_cartella(cartella));
    const std::string disco = s.disco_di(chiave);

    bool segnalata = false;
    for (const auto& sinc : s.cartelle_sincronizzate()) {
        const std::string percorso = confrontabile(sinc.percorso);
        if (percorso.empty()) continue;  // an unset path contains nothing
        // Being inside a synced folder is red, merely sharing its drive is yellow. An empty drive
        // name means the drive is unknown; without that test two unknown drives would count as the
        // same one.
        if (dentro(chiave, percorso)) {
            segnala(r, Esito::rosso, "the folder is inside " + sinc.nome + ": choose one outside it");
            segnalata = true;
        } else if (!disco.empty() && s.disco_di(percorso) == disco) {
            segnala(
                r, Esito::giallo,
                "the " + sinc.nome +
                    " folder is on the same drive: if it syncs while recording it competes for the drive");
            segnalata = true;
        }
    }
    if (!segnalata) segnala(r, Esito::verde, "no synced folder on the recording drive");

    // Unreadable exclusions give a line without verdict, since nothing is known against the
    // folder; a state that is neither unreadable nor read gives no line.
    const auto esclusioni = s.esclusioni_antivirus();
    if (esclusioni.stato == piattaforma::StatoEsclusioni::illeggibili) {
        informa("antivirus exclusion: readable only by an administrator, check it manually");
    } else if (esclusioni.stato == piattaforma::StatoEsclusioni::lette) {
        bool esclusa = false;
        for (const std::string& e : esclusioni.percorsi)
            if (dentro(chiave, confrontabile(e))) esclusa = true;
        if (esclusa)
            segnala(r, Esito::verde, "folder excluded from antivirus scanning");
        else
            segnala(r, Esito::giallo,
                    "folder not excluded from antivirus scanning: Defender reads every file written");
    }

    // Said only when it is true: where the system offers no way to keep it
    // awake, a long recording may be cut by sleep unless its settings forbid it.
    if (const std::string motivo = s.sospensione(); motivo.empty())
        informa("sleep: blocked by the program while recording");
    else
        segnala(r, Esito::giallo,
                "sleep: cannot be blocked here (" + motivo +
                    ") — set the power settings so that the computer never sleeps while recording");

    const std::string motivo = s.crea_cartella(cartella);
    if (!motivo.empty()) {
        // Not passed to `segnala`: the failure reaches the caller through `errore` and the red
        // level, not as a collected finding.
        errore = "cannot create the folder " + cartella + ": create_directories: " + motivo;
        if (r < Esito::rosso) r = Esito::rosso;
        return r;
    }
    if (const auto libero = s.spazio_libero(cartella)) {
        const double flusso = flusso_traccia(formato) * tracce;
        // Capped (nothing to write fits forever) so that the conversions
        // below stay defined whatever the answers are.
        double ore = 1e6;
        // Five percent is held back. With 500 GB free and four tracks at 13,902,000 bytes/s, 475
        // GB at 55.6 MB/s last 8542 s or 2.37 h, shown as 2 h 22 min and green.
        if (flusso > 0) ore = std::min(ore, static_cast<double>(*libero) * 0.95 / flusso / 3600);
        const int intere = static_cast<int>(ore);
        const int minuti = static_cast<int>(ore * 60) % 60;
        char buf[160];
        std::snprintf(buf, sizeof buf, "free space %.0f GB: %d tracks, %.0f MB/s in all, fit for %d h %02d min",
                      static_cast<double>(*libero) / 1e9, tracce, flusso / 1e6, intere, minuti);
        segnala(r, ore < 0.5 ? Esito::rosso : ore < 2 ? Esito::giallo : Esito::verde, buf);
    }
    return r;
}
