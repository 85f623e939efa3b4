// The real program run as a child that the test talks to while it runs: its
// output read as it comes, its standard input held open, signals sent to it,
// its console closed under it, descriptors closed or a file size limit set
// before it starts.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

struct AvvioVivo {
    std::vector<std::string> argomenti;
    std::map<std::string, std::string> ambiente;  // an empty value unsets the variable
    std::vector<int> chiusi;                      // standard descriptors the child starts without
    long long limite_file_byte = 0;               // largest file the child may write; 0: no limit
};

class ProcessoVivo {
  public:
    ProcessoVivo(const std::string& programma, const AvvioVivo& avvio);
    ~ProcessoVivo();  // kills the child if it still runs
    ProcessoVivo(const ProcessoVivo&) = delete;
    ProcessoVivo& operator=(const ProcessoVivo&) = delete;

    // Reads the output until it contains `testo`; false when the output ends
    // or `limite_s` passes first (a hang guard, never a measure).
    bool attendi(const std::string& testo, int limite_s = 120);
    // Reads until `righe` whole lines have arrived, as `head` does.
    bool attendi_righe(size_t righe, int limite_s = 120);
    // Closes the reading end of the output: the child's console is gone.
    void chiudi_uscita();
    void scrivi(const std::string& testo);
    void segnale(int numero);
    // Waits for the end (reading what comes while the output is open); the
    // exit code, or -1 when it ended otherwise or was killed at `limite_s`.
    int attendi_fine(int limite_s = 120);

    std::string uscita;    // everything read so far
    int segnale_fine = 0;  // the signal that ended it, if any

  private:
    bool leggi(int attesa_ms);
    pid_t pid_ = -1;
    int uscita_fd_ = -1;
    int ingresso_fd_ = -1;
};
