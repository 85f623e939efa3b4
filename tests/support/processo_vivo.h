// The real program as a running child for end-to-end tests of the interactive
// recorder: its standard input stays open for typed lines, its output is
// gathered while it runs, and it is killed if a test leaves it running.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ProcessoVivo {
  public:
    // Starts `programma`; `ambiente` entries are set (an empty value unsets).
    ProcessoVivo(const std::string& programma, const std::vector<std::string>& argomenti,
                 const std::map<std::string, std::string>& ambiente);
    ~ProcessoVivo();
    ProcessoVivo(const ProcessoVivo&) = delete;
    ProcessoVivo& operator=(const ProcessoVivo&) = delete;

    // Types a line (a line feed is added).
    void scrivi(const std::string& riga);
    // Ends the standard input.
    void chiudi_ingresso();
    // Waits until the output holds `testo` `volte` times, or the child ended,
    // or `limite_s` passed (a hang guard). True when it holds it.
    bool attendi_testo(const std::string& testo, int limite_s = 120, size_t volte = 1);
    // Everything printed so far (output and errors together).
    std::string uscita();
    // Waits for the end; the exit code, or -1 when it had to be killed.
    int attendi_fine(int limite_s = 120);

  private:
    int pid_ = -1;
    int ingresso_ = -1;
    int uscita_ = -1;
    std::mutex mutex_;
    std::string testo_;
    bool finito_ = false;
    std::atomic<bool> fermare_{false};
    std::thread lettore_;
    int codice_ = -1;
    bool raccolto_ = false;
};
