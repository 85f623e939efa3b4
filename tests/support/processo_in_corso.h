// A program left running while a test does other things beside it (a
// recording into a folder that the test then tries to repair or record into
// again): its output is collected as it comes, its input written on demand.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "support/processo.h"

class ProcessoInCorso {
  public:
    // Starts `programma`; `ambiente` entries are set (an empty value unsets).
    ProcessoInCorso(const std::string& programma, const std::vector<std::string>& argomenti,
                    const std::map<std::string, std::string>& ambiente = {});
    // Kills it when it is still running.
    ~ProcessoInCorso();
    ProcessoInCorso(const ProcessoInCorso&) = delete;
    ProcessoInCorso& operator=(const ProcessoInCorso&) = delete;

    // Reads its output until it contains `testo`; false when the output ends
    // first or after `limite_s` seconds (a guard against hangs only).
    bool attendi_testo(const std::string& testo, int limite_s = 120);
    // Writes to its standard input.
    void scrivi(const std::string& testo);
    // Ends its standard input; it may go on running.
    void chiudi_ingresso();
    // SIGKILL, as a crash or a power cut would end it.
    void uccidi();
    // Any other signal (SIGINT as Ctrl-C, SIGTERM, SIGHUP as a closed terminal).
    void segnala(int segnale);
    pid_t pid() const { return pid_; }
    // Closes its input, reads the rest of its output and waits for its end
    // (killing it after `limite_s` seconds).
    RisultatoProcesso attendi(int limite_s = 120);
    const std::string& uscita() const { return uscita_; }

  private:
    // One read of what is available, waiting at most `ms`; false at the end.
    bool leggi(int ms);

    pid_t pid_ = -1;
    int ingresso_ = -1;
    int uscita_fd_ = -1;
    bool finita_ = false;
    std::string uscita_;
};
