/*
 * Finds the interpreter, builds the argument vector and starts Python scripts in three ways: run
 * to the end with output captured, started detached, or kept in the background with an input pipe.
 * The overloads that take one text split it and forward to those that take a vector. Every start
 * follows the same order: comando_script, a check for an empty command, Processo::avvia, then the
 * translation of its outcome into an error text. Only esegui_script waits for the script to
 * finish, within a time limit.
 */
#include "devices/script.h"

#include <cerrno>
#include <chrono>
#include <fstream>
#include <system_error>

#include "platform/percorsi.h"
#include "platform/sistema.h"
#include "platform/terminale.h"
#include "platform/uscite.h"

namespace fs = std::filesystem;

std::vector<std::string> dividi_argomenti(const std::string& testo) {
    std::vector<std::string> risultato;
    std::string corrente;
    bool in_argomento = false;
    bool tra_virgolette = false;
    size_t i = 0;
    while (i < testo.size()) {
        const char c = testo[i];
        // A run of backslashes is counted whole, because its meaning depends on whether a quote
        // follows. Three backslashes and a quote give one backslash and a literal quote; in C:\dir
        // the backslash stays as it is.
        if (c == '\\') {
            size_t barre = 0;
            while (i < testo.size() && testo[i] == '\\') {
                ++barre;
                ++i;
            }
            in_argomento = true;
            if (i < testo.size() && testo[i] == '"') {
                corrente.append(barre / 2, '\\');
                if (barre % 2 == 1) {
                    corrente += '"';
                    ++i;
                }
                // an even run leaves the quote to the next round, which toggles
            } else {
                corrente.append(barre, '\\');
            }
            // The index already stands past the run, so the increment at the loop's end must be
            // skipped.
            continue;
        }
        if (c == '"') {
            tra_virgolette = !tra_virgolette;
            // A quote alone opens an argument, so that "" yields an empty argument instead of
            // vanishing: a "" b splits into three.
            in_argomento = true;
        } else if ((c == ' ' || c == '\t') && !tra_virgolette) {
            // Several blanks in a row add nothing, because the flag is already down after the
            // first.
            if (in_argomento) risultato.push_back(corrente);
            corrente.clear();
            in_argomento = false;
        } else {
            corrente += c;
            in_argomento = true;
        }
        ++i;
    }
    // The last argument has no blank after it to close it. An unclosed quote simply runs to the
    // end of the text.
    if (in_argomento) risultato.push_back(corrente);
    return risultato;
}

std::string python_mancante() {
    return std::string("Python is missing: install Python 3 from ") + piattaforma::pagina_python;
}

std::vector<std::string> comando_script(const std::string& nome, const std::vector<std::string>& argomenti,
                                        const fs::path& programma) {
    // With an error code, exists reports a failure as false instead of throwing, so an unreadable
    // folder leads to the system's Python.
    std::error_code ec;
    const fs::path interprete = programma / piattaforma::python_del_programma();
    const fs::path script = programma / "script" / piattaforma::percorso_utf8(nome);
    std::vector<std::string> comando;
    if (fs::exists(interprete, ec) && fs::exists(script, ec)) {
        comando = {piattaforma::utf8(interprete), piattaforma::utf8(script)};
    } else {
        // No bundled interpreter: the system's Python 3 with our scripts.
        comando = piattaforma::python_di_sistema();
        // The empty vector is the signal for "no Python", which the starting functions test before
        // they launch anything.
        if (comando.empty()) return {};
        comando.push_back(piattaforma::utf8(script));
    }
    comando.insert(comando.end(), argomenti.begin(), argomenti.end());
    return comando;
}

std::vector<std::string> comando_script(const std::string& nome, const std::string& argomenti,
                                        const fs::path& programma) {
    return comando_script(nome, dividi_argomenti(argomenti), programma);
}

namespace {

// No interpreter at all: said plainly, with where Python is had.
bool senza_python(const std::vector<std::string>& comando, const std::string& nome, std::string& errore) {
    // True means the caller must stop; `errore` is then set. errore_avvio follows the same
    // convention.
    if (!comando.empty()) return false;
    errore = nome + ": " + python_mancante();
    return true;
}

bool errore_avvio(piattaforma::EsitoAvvio esito, int errore_os, const std::string& nome,
                  std::string& errore) {
    if (esito == piattaforma::EsitoAvvio::pipe_fallita) {
        errore = nome + ": pipe not created";
        return true;
    }
    if (esito == piattaforma::EsitoAvvio::avvio_fallito) {
        errore = nome + ": Python failed to start, error " + std::to_string(errore_os);
        return true;
    }
    return false;
}

// Reads what is there (at most one block); false at the end or on error.
bool leggi_un_blocco(int fd, std::string& uscita) {
    char blocco[4096];
    const long n = piattaforma::leggi_blocco(fd, blocco, sizeof blocco);
    // The end of the pipe and a read error are alike to the callers: nothing more to take now.
    if (n <= 0) return false;
    uscita.append(blocco, static_cast<size_t>(n));
    return true;
}

}  // namespace

std::string esegui_script(const std::string& nome, const std::string& argomenti, int limite_ms,
                          std::string& errore, const fs::path& programma) {
    return esegui_script(nome, dividi_argomenti(argomenti), limite_ms, errore, programma);
}

// Reading and waiting alternate in one loop on the calling thread. On a timeout the text collected
// so far is still returned, so a caller tells failure by `errore`, not by an empty result.
std::string esegui_script(const std::string& nome, const std::vector<std::string>& argomenti, int limite_ms,
                          std::string& errore, const fs::path& programma) {
    errore.clear();
    piattaforma::AvvioProcesso avvio;
    avvio.argomenti = comando_script(nome, argomenti, programma);
    if (senza_python(avvio.argomenti, nome, errore)) return {};
    avvio.uscita = piattaforma::Flusso::pipe;
    piattaforma::Processo p;
    int errore_os = 0;
    const piattaforma::EsitoAvvio esito = p.avvia(avvio, errore_os);
    if (errore_avvio(esito, errore_os, nome, errore)) return {};

    std::string uscita;
    // The steady clock keeps the limit right when the system time is changed.
    const auto inizio = std::chrono::steady_clock::now();
    for (;;) {
        const int pronto = piattaforma::attendi_dati(p.fd_uscita(), 0);
        // Output is drained before the script is waited for: one blocked on a full pipe could
        // never end. At the pipe's end the read fails and control falls through to the wait, so
        // the loop does not spin.
        if (pronto > 0 && leggi_un_blocco(p.fd_uscita(), uscita)) continue;
        // Nothing to read (or the pipe's end): has the script ended?
        if (p.attendi(20)) {
            // Only what is there: a child the script left behind may hold the pipe open.
            while (piattaforma::attendi_dati(p.fd_uscita(), 0) > 0 &&
                   leggi_un_blocco(p.fd_uscita(), uscita)) {
            }
            break;
        }
        if (std::chrono::steady_clock::now() - inizio >= std::chrono::milliseconds(limite_ms)) {
            // Asked first, killed after a grace period: a switcher script that
            // hangs still gets to restore the aux outputs it changed.
            p.chiedi_fine();
            // The grace period comes on top of the limit: with limite_ms at 10000, a script that
            // ignores the request is killed after about 15 s. The drain below then collects what
            // it wrote while ending.
            if (!p.attendi(5000)) p.termina();
            while (piattaforma::attendi_dati(p.fd_uscita(), 0) > 0 && leggi_un_blocco(p.fd_uscita(), uscita)) {
            }
            errore = nome + ": no response within " + std::to_string(limite_ms / 1000) + " s";
            break;
        }
    }
    return uscita;
}

bool avvia_script(const std::string& nome, const std::string& argomenti, std::string& errore,
                  piattaforma::Processo* tieni, const fs::path& programma, const fs::path& registro) {
    return avvia_script(nome, dividi_argomenti(argomenti), errore, tieni, programma, registro);
}

// Picks where the output goes before starting: a terminal window if one can be had, else the log
// file if one is given, else our own streams. The process object is handed over or let go at the
// end.
bool avvia_script(const std::string& nome, const std::vector<std::string>& argomenti, std::string& errore,
                  piattaforma::Processo* tieni, const fs::path& programma, const fs::path& registro,
                  bool* in_finestra) {
    errore.clear();
    if (in_finestra) *in_finestra = false;
    piattaforma::AvvioProcesso avvio;
    avvio.argomenti = comando_script(nome, argomenti, programma);
    if (senza_python(avvio.argomenti, nome, errore)) return false;
    // A detached script has nobody to type for it, so its standard input is the null device.
    avvio.ingresso = piattaforma::Flusso::nullo;
    avvio.sessione_propria = true;
    // An empty result means no window is possible, and the plain command in `avvio` is used
    // unchanged.
    std::vector<std::string> finestra = piattaforma::comando_in_finestra(avvio.argomenti);
    const bool con_finestra = !finestra.empty();
    if (con_finestra) {
        // The window shows the output; the emulator's own chatter is not ours.
        avvio.argomenti = std::move(finestra);
        avvio.uscita = piattaforma::Flusso::nullo;
        avvio.errori = piattaforma::Flusso::nullo;
    } else if (!registro.empty()) {
        avvio.uscita = piattaforma::Flusso::file;
        avvio.errori = piattaforma::Flusso::file;
        avvio.file_uscita = piattaforma::utf8(registro);
        // The child opens its log itself, and a log it cannot open looks
        // like Python missing: open it here first to say which it is.
        std::ofstream prova(registro, std::ios::app);
        if (!prova) {
            // errno is read at once, before a later call can change it.
            const std::error_code ec(errno, std::generic_category());
            errore = nome + ": its log " + piattaforma::utf8(registro) + " cannot be opened: " + ec.message();
            return false;
        }
    }
    piattaforma::Processo p;
    int errore_os = 0;
    const piattaforma::EsitoAvvio esito = p.avvia(avvio, errore_os);
    if (errore_avvio(esito, errore_os, nome, errore)) return false;
    // Set only after a successful start, so every error return leaves it false.
    if (in_finestra) *in_finestra = con_finestra;
    if (tieni) *tieni = std::move(p);
    // else the process lives on by itself: `p` lets it go when it is destroyed
    return true;
}

bool avvia_script_sfondo(const std::string& nome, const std::vector<std::string>& argomenti,
                         ProcessoScript& s, std::string& errore, const fs::path& programma) {
    errore.clear();
    // `s` holds one process, so a script still running in it is stopped first; this can take the 3
    // s that ferma allows.
    s.ferma();
    piattaforma::AvvioProcesso avvio;
    avvio.argomenti = comando_script(nome, argomenti, programma);
    if (senza_python(avvio.argomenti, nome, errore)) return false;
    // This pipe is the script's stop signal: ferma closes it.
    avvio.ingresso = piattaforma::Flusso::pipe;
    int errore_os = 0;
    const piattaforma::EsitoAvvio esito = s.processo.avvia(avvio, errore_os);
    return !errore_avvio(esito, errore_os, nome, errore);
}

// The pipe must be closed before the wait, since the end of input is what tells the script to
// finish. In the other order a script waiting for that signal would use up the 3 s and be killed.
void ProcessoScript::ferma() {
    if (!processo.attivo()) {
        // A script that ended by itself leaves our end of the pipe open, so it is closed here too.
        processo.chiudi_ingresso();
        return;
    }
    processo.chiudi_ingresso();
    if (!processo.attendi(3000)) processo.termina();
}
