/*
 * Turns the argument list into either a finished answer or a checked set of options plus the mode
 * to run. The program first asks whether only the usage or version is wanted, then whether the
 * line belongs to the interactive recorder, and parses the console options only when both say no.
 * Parsing fills the options through a table of field pointers, then validates them together, and
 * the mode is chosen from the result. Nothing here prints: text goes back to the caller through
 * string parameters.
 */
#include "app/opzioni.h"

#include <cstdio>
#include <cstdlib>

#include "web/rotte.h"

namespace {

// The defaults quoted in this text are typed by hand and repeat the initialisers of Opzioni, so a
// change to one needs the other.
const char* const uso =
    "Usage:\n"
    "  pelagora [--browser | --senza-browser] [--controllo]\n"
    "      the recorder's page, in its window or the web browser; --controllo runs\n"
    "      the system check first\n"
    "  pelagora --porte \"(1);(2)\" --cartella FOLDER [options]\n"
    "      records the inputs whose names contain the items into a new FOLDER;\n"
    "      type stop and Enter to end, any other line adds a marker\n"
    "  pelagora --elenco        lists the capture ports\n"
    "  pelagora --porte \"(1);(2)\" --anteprima   previews the inputs, recording nothing\n"
    "  pelagora --controlli [--cartella FOLDER] [--tracce N] [--secondi-disco S]\n"
    "      the pre-recording checks, with a drive test in FOLDER\n"
    "  pelagora --ripara FOLDER repairs an interrupted recording\n"
    "  pelagora --help | -h | /?   this text\n"
    "  pelagora --version          the version\n"
    "\n"
    "Recording options:\n"
    "  --modo FORMAT       1080p25 (default) or 2160p25\n"
    "  --mbit N            DNxHD bit rate in Mbit/s (default 185)\n"
    "  --copie N           tracks per input (default 1)\n"
    "  --secondi S         stops after S seconds (default: when told)\n"
    "  --audio N           audio channels per track: 2, 8 or 16 (default 2)\n"
    "  --senza-wav         no WAV beside each MOV\n"
    "  --atem ADDRESS      logs the ATEM switcher's cuts\n"
    "  --hyperdeck ADDRESS starts and stops a HyperDeck with the recording\n"
    "  --porta-marker N    port of the thumbnail page and the network markers\n"
    "                      (default 8811; 0: none)\n"
    "  --forza             records even when the checks say no\n";

}  // namespace

bool opzione_informativa(const std::vector<std::string>& argomenti, std::string& testo) {
    // The scan knows nothing of option values, so "--cartella -h" also gives the usage. The first
    // match wins: "--version --help" prints the version.
    for (const std::string& a : argomenti) {
        if (a == "--help" || a == "-h" || a == "/?") {
            testo = uso;
            return true;
        }
        if (a == "--version") {
            testo = std::string("Pelagora ") + versione_programma + "\n";
            return true;
        }
    }
    return false;
}

bool solo_opzioni_interattive(const std::vector<std::string>& argomenti, bool& controllo,
                              Apertura& apertura) {
    // Both outputs are reset, then filled as the scan goes, so after a false return they may hold
    // a partial reading. Of several page options the last one wins.
    controllo = false;
    apertura = Apertura::finestra;
    for (const std::string& a : argomenti) {
        if (a == "--controllo") controllo = true;
        else if (a == "--browser") apertura = Apertura::browser;
        else if (a == "--senza-browser") apertura = Apertura::nessuna;
        else return false;
    }
    return true;
}

// Bad text raises no error here: "12abc" gives 12 and "abc" gives 0, leaving refusal to later
// range checks.
long intero_opzione(const std::string& testo) {
    return std::strtol(testo.c_str(), nullptr, 10);
}

void aggiungi_porte(const std::string& testo, std::vector<std::string>& porte) {
    size_t inizio = 0;
    for (;;) {
        const size_t p = testo.find(';', inizio);
        if (p == std::string::npos) break;
        porte.push_back(testo.substr(inizio, p - inizio));
        inizio = p + 1;
    }
    // Only a non-empty tail is added: "(1);" gives one item, while ";(1)" gives an empty item and
    // "(1)".
    if (inizio < testo.size()) porte.push_back(testo.substr(inizio));
}

namespace {

enum class Tipo { testo, intero, flag };

// `tipo` must match what `campo` points to (std::string, long or bool), because the parser casts
// back on its word and the compiler cannot check the pair.
struct VoceOpzione {
    const char* nome;
    Tipo tipo;
    void* campo;
};

}  // namespace

int leggi_opzioni(const std::vector<std::string>& args, Opzioni& o, FormatoTraccia& formato,
                  std::string& messaggi) {
    std::string porte_testo;  // "--porte" is handled apart: it adds items
    const VoceOpzione tabella[] = {
        {"--porte", Tipo::testo, &porte_testo},
        {"--copie", Tipo::intero, &o.copie},
        {"--mbit", Tipo::intero, &o.mbit},
        {"--secondi", Tipo::intero, &o.secondi},
        {"--modo", Tipo::testo, &o.modo},
        {"--cartella", Tipo::testo, &o.cartella},
        {"--atem", Tipo::testo, &o.atem},
        {"--audio", Tipo::intero, &o.audio},
        {"--senza-wav", Tipo::flag, &o.senza_wav},
        {"--hyperdeck", Tipo::testo, &o.hyperdeck},
        {"--controlli", Tipo::flag, &o.controlli},
        {"--tracce", Tipo::intero, &o.tracce},
        {"--secondi-disco", Tipo::intero, &o.secondi_disco},
        {"--forza", Tipo::flag, &o.forza},
        {"--porta-marker", Tipo::intero, &o.porta_marker},
        {"--ripara", Tipo::testo, &o.ripara},
        {"--anteprima", Tipo::flag, &o.anteprima},
        {"--elenco", Tipo::flag, &o.elenco},
    };

    for (size_t i = 0; i < args.size(); ++i) {
        const VoceOpzione* voce = nullptr;
        for (const VoceOpzione& v : tabella)
            if (args[i] == v.nome) voce = &v;
        if (!voce) {
            messaggi += "unknown option: " + args[i] + "\n";
            return 2;
        }
        if (voce->tipo == Tipo::flag) {
            *static_cast<bool*>(voce->campo) = true;
            continue;
        }
        // The next argument is consumed whatever it looks like; at the end of the line the value
        // is empty, which reads as 0 for a number. The address of `porte_testo` only marks
        // "--porte", whose repeats accumulate, whereas other options keep their last value.
        const std::string valore = i + 1 < args.size() ? args[++i] : std::string{};
        if (voce->tipo == Tipo::intero) *static_cast<long*>(voce->campo) = intero_opzione(valore);
        else if (voce->campo == &porte_testo) aggiungi_porte(valore, o.porte);
        else *static_cast<std::string*>(voce->campo) = valore;
    }

    // Checked after the loop because the bit rate depends on the format, and the two options may
    // come in either order.
    const auto f = cerca_formato(o.modo);
    if (!f) {
        messaggi += "unsupported mode: " + o.modo + "\n";
        return 2;
    }
    const int mbit = static_cast<int>(o.mbit);
    // Comparing back catches a value that int cannot hold: with a 64-bit long, 4294967481 would
    // narrow to 185 and could pass as a real codec.
    if (static_cast<long>(mbit) != o.mbit || !codec_valido(f->nome, mbit)) {
        const int sostituto = codec_ripiego(f->nome, mbit);
        char buf[256];
        std::snprintf(buf, sizeof buf, "%s: %ld is not a codec of this format, using %s\n",
                      f->nome.c_str(), o.mbit, nome_codec(sostituto).c_str());
        messaggi += buf;
        o.mbit = sostituto;
    }
    // No copy at all would record nothing while reporting a recording.
    if (o.copie < 1) {
        messaggi += "--copie: at least 1 copy of each input\n";
        return 2;
    }
    if (o.audio != 2 && o.audio != 8 && o.audio != 16) {
        messaggi += "--audio: 2, 8 or 16, never less than 2\n";
        return 2;
    }
    formato = formato_traccia(*f, static_cast<int>(o.mbit), static_cast<int>(o.audio), !o.senza_wav);
    return 0;
}

// The order settles conflicts: "--anteprima" beats "--elenco", and without "--porte" a given
// folder still leads to the list.
ModoConsole scegli_modo(const Opzioni& o) {
    if (!o.ripara.empty()) return ModoConsole::ripara;
    if (o.controlli) return ModoConsole::controlli;
    if (o.anteprima) return ModoConsole::anteprima;
    if (o.elenco || o.porte.empty()) return ModoConsole::elenco;
    if (o.cartella.empty()) return ModoConsole::manca_cartella;
    return ModoConsole::registrazione;
}

long tracce_controlli(const Opzioni& o) {
    // Two items with "--copie 3" give 6, and "--tracce" is then ignored.
    return o.porte.empty() ? o.tracce : static_cast<long>(o.porte.size()) * o.copie;
}
