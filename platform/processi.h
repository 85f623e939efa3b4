// Child processes started from an argument vector (never through a shell),
// with optional pipes on their standard input or output.
#pragma once

#include <string>
#include <vector>

namespace piattaforma {

// How one standard stream of the child is connected. `file` (output and
// errors only) appends to the file `file_uscita`, created when missing.
enum class Flusso { eredita, pipe, nullo, file };

struct AvvioProcesso {
    // argv[0] is looked up on PATH when it contains no slash.
    std::vector<std::string> argomenti;
    Flusso ingresso = Flusso::eredita;
    Flusso uscita = Flusso::eredita;
    // pipe: into the standard output's pipe (uscita must be pipe too).
    Flusso errori = Flusso::eredita;
    std::string file_uscita;
    // A session of its own, so the child is not tied to our terminal.
    bool sessione_propria = false;
};

enum class EsitoAvvio { avviato, pipe_fallita, avvio_fallito };

// One child process. Move-only; destroying it closes its pipes and, when the
// child still runs, leaves it running and collects its exit in the background.
class Processo {
  public:
    Processo() = default;
    ~Processo();
    Processo(Processo&& altro) noexcept;
    Processo& operator=(Processo&& altro) noexcept;
    Processo(const Processo&) = delete;
    Processo& operator=(const Processo&) = delete;

    // Starts the child; on failure `errore_os` holds the system's error number.
    EsitoAvvio avvia(const AvvioProcesso& avvio, int& errore_os);

    // True between a successful start and the collection of its exit.
    bool attivo() const { return pid_ > 0; }

    int fd_ingresso() const { return fd_ingresso_; }
    int fd_uscita() const { return fd_uscita_; }
    void chiudi_ingresso();
    void chiudi_uscita();

    // True when the child has ended (or there is none); never waits.
    bool terminato();
    // Waits at most `limite_ms` for the end; true when it ended.
    bool attendi(int limite_ms);
    // Asks the child and what it started to end (SIGTERM), so that a script
    // can put back what it changed before it goes; never waits.
    void chiedi_fine();
    // Kills the child (SIGKILL: Linux has no exit code to impose) and collects it.
    void termina();
    // Lets the child live on by itself; its exit is collected by a background thread.
    void abbandona();

    // Exit status once ended: the exit code, or -1 after a signal.
    int codice_uscita() const { return codice_; }

  private:
    void libera();
    int pid_ = -1;
    int fd_ingresso_ = -1;
    int fd_uscita_ = -1;
    int codice_ = -1;
};

// Waits at most `limite_ms` for data (or the end) on a descriptor: 1 ready,
// 0 nothing yet, -1 error.
int attendi_dati(int fd, int limite_ms);

}  // namespace piattaforma
