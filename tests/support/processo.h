// Runs the real program (or any tool) as a child process for end-to-end tests.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

struct RisultatoProcesso {
    int codice = -1;      // exit code, or -1 when it did not exit normally
    std::string uscita;   // standard output and error together
};

// Runs `programma` with `argomenti`; `ambiente` entries are set (an empty
// value unsets the variable); `ingresso` is written to its standard input,
// which is then closed. Waits at most `limite_s` seconds, then kills it.
RisultatoProcesso esegui_processo(const std::string& programma,
                                  const std::vector<std::string>& argomenti,
                                  const std::map<std::string, std::string>& ambiente = {},
                                  const std::string& ingresso = {}, int limite_s = 120);

// Like esegui_processo, but kills the program with SIGKILL as soon as
// `uccidi` (asked with the output so far, at least every 20 ms) says so; the
// result's code is then -1 and `ucciso` true. A program that never gets there
// is killed at `limite_s` with `ucciso` false.
struct EsitoUccisione {
    RisultatoProcesso r;
    bool ucciso = false;
};
EsitoUccisione esegui_e_uccidi(const std::string& programma, const std::vector<std::string>& argomenti,
                               const std::map<std::string, std::string>& ambiente,
                               const std::function<bool(const std::string& uscita)>& uccidi,
                               int limite_s = 120);

// The child's side of a fork: sets `ambiente` (an empty value unsets the
// variable) and executes `programma` with `argomenti`; exits 127 when that fails.
[[noreturn]] void esegui_nel_figlio(const std::string& programma, const std::vector<std::string>& argomenti,
                                    const std::map<std::string, std::string>& ambiente);

// A fresh empty folder under the system's temporary folder, removed by the destructor.
struct CartellaTemporanea {
    CartellaTemporanea();
    ~CartellaTemporanea();
    CartellaTemporanea(const CartellaTemporanea&) = delete;
    CartellaTemporanea& operator=(const CartellaTemporanea&) = delete;
    std::string percorso;
};
