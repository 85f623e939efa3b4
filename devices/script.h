// The Python scripts of the program's "script" folder: how a script is found
// and started, hidden with its output captured, detached, or in the
// background with a pipe on its standard input that stops it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/cartelle.h"
#include "platform/processi.h"

// Splits an argument text into arguments by the usual command-line quoting
// rules: blanks separate; double quotes group; 2n backslashes before a quote
// give n backslashes and the quote groups, 2n+1 give n and a literal quote;
// other backslashes stay as they are (so Windows-style paths survive).
std::vector<std::string> dividi_argomenti(const std::string& testo);

// The argument vector that runs the script: the local interpreter
// (`piattaforma::python_del_programma`) under the program folder when both
// it and the script exist, else the system's Python 3
// (`piattaforma::python_di_sistema`) with the script of the program's
// "script" folder; then the arguments of `argomenti`. Empty when this
// machine has no Python at all.
std::vector<std::string> comando_script(const std::string& nome, const std::string& argomenti,
                                        const std::filesystem::path& programma = cartella_programma());

// The same with the arguments already separated (nothing is split).
std::vector<std::string> comando_script(const std::string& nome, const std::vector<std::string>& argomenti,
                                        const std::filesystem::path& programma = cartella_programma());

// "Python is missing: install Python 3 from <its download page>".
std::string python_mancante();

// Runs the script hidden and returns what it wrote on its standard output.
// Errors: "<name>: pipe not created", "<name>: Python failed to start, error
// <n>", "<name>: no response within <s> s" (the partial output is returned),
// "<name>: Python is missing: …" (see `python_mancante`).
std::string esegui_script(const std::string& nome, const std::string& argomenti, int limite_ms,
                          std::string& errore, const std::filesystem::path& programma = cartella_programma());

// The same with the arguments already separated: paths typed by the operator
// travel whole, whatever quotes or backslashes they hold.
std::string esegui_script(const std::string& nome, const std::vector<std::string>& argomenti, int limite_ms,
                          std::string& errore, const std::filesystem::path& programma = cartella_programma());

// Starts the script on its own and does not wait; the process is handed to
// `tieni` when given. With a graphical session and a terminal emulator the
// script runs in a terminal window of its own, and the process is the
// window's (it ends when the window closes); otherwise it runs in the
// background, in a session of its own without standard input, its output and
// errors appended to the file `registro` (ours when none is given).
bool avvia_script(const std::string& nome, const std::string& argomenti, std::string& errore,
                  piattaforma::Processo* tieni = nullptr,
                  const std::filesystem::path& programma = cartella_programma(),
                  const std::filesystem::path& registro = {});

// The same with the arguments already separated; `in_finestra`, when
// given, tells whether the script got a window of its own.
bool avvia_script(const std::string& nome, const std::vector<std::string>& argomenti, std::string& errore,
                  piattaforma::Processo* tieni = nullptr,
                  const std::filesystem::path& programma = cartella_programma(),
                  const std::filesystem::path& registro = {}, bool* in_finestra = nullptr);

// A script running beside us with a pipe on its standard input.
struct ProcessoScript {
    piattaforma::Processo processo;
    bool attivo() const { return processo.attivo(); }
    // Closes the pipe (the script sees the end of its input), waits up to
    // 3000 ms, then kills it. Does nothing when none runs.
    void ferma();
};

// Starts a background script; its output and errors go to our console.
// Errors: "<name>: pipe not created", "<name>: Python failed to start, error <n>",
// "<name>: Python is missing: …".
bool avvia_script_sfondo(const std::string& nome, const std::vector<std::string>& argomenti,
                         ProcessoScript& p, std::string& errore,
                         const std::filesystem::path& programma = cartella_programma());
