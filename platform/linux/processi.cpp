/*
 * Starts a child with posix_spawnp, optionally piped to us, then follows it until its exit status
 * is collected. A Processo owns the child's pid and our two pipe ends, with -1 meaning none. The
 * pid stays usable only until waitpid collects it, so terminato, termina and abbandona each set
 * pid_ to -1 once the child is collected or handed over, and the other methods test it first.
 * Destroying, restarting or assigning over an object closes its pipes and lets a running child go
 * on; only chiedi_fine and termina send signals.
 */
#include "platform/processi.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>

extern char** environ;

namespace piattaforma {

namespace {

// Resetting to -1 makes a second call harmless and keeps a reused descriptor number from being
// closed by mistake.
void chiudi_fd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// An exit with 3 gives 3; a child killed by a signal gives -1, the value codice_ also holds before
// any result.
int stato_in_codice(int stato) { return WIFEXITED(stato) ? WEXITSTATUS(stato) : -1; }

// File actions of posix_spawn, released on every path.
struct Azioni {
    posix_spawn_file_actions_t a;
    Azioni() { posix_spawn_file_actions_init(&a); }
    ~Azioni() { posix_spawn_file_actions_destroy(&a); }
};

struct Attributi {
    posix_spawnattr_t a;
    Attributi() { posix_spawnattr_init(&a); }
    ~Attributi() { posix_spawnattr_destroy(&a); }
};

}  // namespace

Processo::~Processo() { libera(); }

Processo::Processo(Processo&& altro) noexcept { *this = std::move(altro); }

Processo& Processo::operator=(Processo&& altro) noexcept {
    if (this != &altro) {
        libera();
        pid_ = altro.pid_;
        fd_ingresso_ = altro.fd_ingresso_;
        fd_uscita_ = altro.fd_uscita_;
        codice_ = altro.codice_;
        altro.pid_ = -1;
        altro.fd_ingresso_ = -1;
        altro.fd_uscita_ = -1;
    }
    return *this;
}

void Processo::libera() {
    chiudi_fd(fd_ingresso_);
    chiudi_fd(fd_uscita_);
    abbandona();
}

EsitoAvvio Processo::avvia(const AvvioProcesso& avvio, int& errore_os) {
    errore_os = 0;
    libera();
    codice_ = -1;
    if (avvio.argomenti.empty()) {
        errore_os = EINVAL;
        return EsitoAvvio::avvio_fallito;
    }
    // Our ends of the pipes are close-on-exec; the child's ends are moved onto
    // descriptors 0 and 1 by dup2, which clears the flag there.
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    if (avvio.ingresso == Flusso::pipe && pipe2(in, O_CLOEXEC) != 0) {
        errore_os = errno;
        return EsitoAvvio::pipe_fallita;
    }
    if (avvio.uscita == Flusso::pipe && pipe2(out, O_CLOEXEC) != 0) {
        errore_os = errno;
        chiudi_fd(in[0]);
        chiudi_fd(in[1]);
        return EsitoAvvio::pipe_fallita;
    }
    // The child runs these actions in the order they are added, so descriptor 1 is already set up
    // when a later dup2 copies it onto 2.
    Azioni azioni;
    if (avvio.ingresso == Flusso::pipe) posix_spawn_file_actions_adddup2(&azioni.a, in[0], 0);
    if (avvio.ingresso == Flusso::nullo)
        posix_spawn_file_actions_addopen(&azioni.a, 0, "/dev/null", O_RDONLY, 0);
    if (avvio.uscita == Flusso::pipe) posix_spawn_file_actions_adddup2(&azioni.a, out[1], 1);
    if (avvio.uscita == Flusso::nullo)
        posix_spawn_file_actions_addopen(&azioni.a, 1, "/dev/null", O_WRONLY, 0);
    if (avvio.errori == Flusso::nullo)
        posix_spawn_file_actions_addopen(&azioni.a, 2, "/dev/null", O_WRONLY, 0);
    if (avvio.errori == Flusso::pipe && avvio.uscita == Flusso::pipe)
        posix_spawn_file_actions_adddup2(&azioni.a, out[1], 2);
    // A file that cannot be opened makes the start fail with the open's error.
    if (avvio.uscita == Flusso::file)
        posix_spawn_file_actions_addopen(&azioni.a, 1, avvio.file_uscita.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0644);
    // With both streams going to the file, 2 becomes a copy of 1, so they share one open file
    // instead of opening it twice.
    if (avvio.errori == Flusso::file) {
        if (avvio.uscita == Flusso::file)
            posix_spawn_file_actions_adddup2(&azioni.a, 1, 2);
        else
            posix_spawn_file_actions_addopen(&azioni.a, 2, avvio.file_uscita.c_str(),
                                             O_WRONLY | O_CREAT | O_APPEND, 0644);
    }
    Attributi attributi;
    short bandiere = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    // Every child leads a process group of its own, so that stopping it also
    // stops whatever it started (an interpreter launcher that forks instead of
    // exec'ing, a helper of the script) instead of leaving them running.
    if (avvio.sessione_propria) bandiere |= POSIX_SPAWN_SETSID;
    else bandiere |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setflags(&attributi.a, bandiere);
    // Group 0 means a group numbered like the child's own pid, which is what lets kill(-pid_)
    // reach it and its descendants there.
    posix_spawnattr_setpgroup(&attributi.a, 0);
    sigset_t predefiniti;
    sigemptyset(&predefiniti);
    sigaddset(&predefiniti, SIGPIPE);  // ignored by this program, not by the programs it starts
    sigaddset(&predefiniti, SIGXFSZ);
    posix_spawnattr_setsigdefault(&attributi.a, &predefiniti);
    // The signal mask survives exec, so an empty one keeps signals blocked in the calling thread
    // from staying blocked in the child.
    sigset_t nessuno;
    sigemptyset(&nessuno);
    posix_spawnattr_setsigmask(&attributi.a, &nessuno);

    std::vector<char*> argv;
    for (const auto& a : avvio.argomenti) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int esito = posix_spawnp(&pid, argv[0], &azioni.a, &attributi.a, argv.data(), environ);
    // The child has its own copies now. If out[1] stayed open here, reading fd_uscita_ would never
    // reach end of file after the child exits.
    chiudi_fd(in[0]);
    chiudi_fd(out[1]);
    if (esito != 0) {
        errore_os = esito;
        chiudi_fd(in[1]);
        chiudi_fd(out[0]);
        return EsitoAvvio::avvio_fallito;
    }
    pid_ = pid;
    fd_ingresso_ = in[1];
    fd_uscita_ = out[0];
    return EsitoAvvio::avviato;
}

void Processo::chiudi_ingresso() { chiudi_fd(fd_ingresso_); }
void Processo::chiudi_uscita() { chiudi_fd(fd_uscita_); }

// Collects the child without waiting. The first call that finds it ended stores codice_; later
// calls return true from pid_ alone, since a status can be collected only once.
bool Processo::terminato() {
    if (pid_ <= 0) return true;
    int stato = 0;
    const pid_t r = waitpid(pid_, &stato, WNOHANG);
    if (r == 0) return false;
    if (r == pid_) codice_ = stato_in_codice(stato);
    pid_ = -1;  // collected, or no longer our child
    return true;
}

// Checks before looking at the clock, so a limit of 0 still tests once. The 10 ms sleep means an
// exit may be noticed that much late.
bool Processo::attendi(int limite_ms) {
    const auto limite = std::chrono::steady_clock::now() + std::chrono::milliseconds(limite_ms);
    while (!terminato()) {
        if (std::chrono::steady_clock::now() >= limite) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void Processo::chiedi_fine() {
    // Calling terminato first avoids signalling a pid that has already been collected, whose
    // number the system may have given to another process.
    if (pid_ <= 0 || terminato()) return;
    kill(-pid_, SIGTERM);
    kill(pid_, SIGTERM);
}

void Processo::termina() {
    // This guard matters: kill with a pid of -1 would signal every process we are permitted to
    // signal.
    if (pid_ <= 0) return;
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    int stato = 0;
    // SIGKILL cannot be ignored, so this blocking wait is normally short; repeating it on EINTR
    // keeps the child from being left as a zombie.
    while (waitpid(pid_, &stato, 0) < 0 && errno == EINTR) {
    }
    codice_ = -1;
    pid_ = -1;
}

// Hands a running child to a detached thread that waits for it. The thread captures a copy of the
// pid, not this, so the object may be destroyed or reused at once.
void Processo::abbandona() {
    if (pid_ <= 0 || terminato()) return;
    const int pid = pid_;
    pid_ = -1;
    try {
        std::thread([pid] {
            int stato = 0;
            while (waitpid(pid, &stato, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (...) {
        // No thread to spare: the ended child stays a zombie until we exit.
    }
}

// Returns 1 when a read will not block, which includes end of file, 0 on timeout or an
// interrupting signal, and -1 on failure.
int attendi_dati(int fd, int limite_ms) {
    pollfd p{fd, POLLIN, 0};
    const int r = poll(&p, 1, limite_ms);
    if (r < 0) return errno == EINTR ? 0 : -1;
    return r > 0 ? 1 : 0;
}

}  // namespace piattaforma
