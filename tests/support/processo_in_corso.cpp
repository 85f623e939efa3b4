/*
 * Keeps a child process running while the caller talks to it through two pipes. Output is taken in
 * only while one of the waiting methods runs, and gathers in one string that is searched and
 * finally returned. The descriptors turn to -1 once closed and `finita_` records that the child
 * was reaped, so that no later call uses either again.
 */
#include "support/processo_in_corso.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>

ProcessoInCorso::ProcessoInCorso(const std::string& programma, const std::vector<std::string>& argomenti,
                                 const std::map<std::string, std::string>& ambiente) {
    int out[2], in[2];
    if (pipe(out) != 0) return;
    if (pipe(in) != 0) {
        close(out[0]);
        close(out[1]);
        return;
    }
    pid_ = fork();
    if (pid_ == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(out[1], 2);
        close(in[0]);
        close(in[1]);
        close(out[0]);
        close(out[1]);
        esegui_nel_figlio(programma, argomenti, ambiente);
    }
    // The parent drops the child's ends; otherwise the end of the output would never show.
    close(in[0]);
    close(out[1]);
    ingresso_ = in[1];
    uscita_fd_ = out[0];
    signal(SIGPIPE, SIG_IGN);  // a child that ended must not end the test with it
}

ProcessoInCorso::~ProcessoInCorso() {
    if (pid_ > 0 && !finita_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (ingresso_ >= 0) close(ingresso_);
    if (uscita_fd_ >= 0) close(uscita_fd_);
}

// False means that the output has ended, not that nothing came: a timeout returns true so that
// callers keep waiting.
bool ProcessoInCorso::leggi(int ms) {
    if (uscita_fd_ < 0) return false;
    pollfd p{uscita_fd_, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return true;
    char buf[4096];
    const ssize_t n = read(uscita_fd_, buf, sizeof buf);
    if (n <= 0) {
        close(uscita_fd_);
        uscita_fd_ = -1;
        return false;
    }
    uscita_.append(buf, static_cast<size_t>(n));
    return true;
}

bool ProcessoInCorso::attendi_testo(const std::string& testo, int limite_s) {
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(limite_s);
    while (uscita_.find(testo) == std::string::npos) {
        // Searches once more before giving up, since the last read may have brought the text.
        if (!leggi(100) || std::chrono::steady_clock::now() > limite)
            return uscita_.find(testo) != std::string::npos;
    }
    return true;
}

void ProcessoInCorso::scrivi(const std::string& testo) {
    size_t fatto = 0;
    while (ingresso_ >= 0 && fatto < testo.size()) {
        const ssize_t n = write(ingresso_, testo.data() + fatto, testo.size() - fatto);
        if (n <= 0) break;
        fatto += static_cast<size_t>(n);
    }
}

void ProcessoInCorso::chiudi_ingresso() {
    if (ingresso_ >= 0) close(ingresso_);
    ingresso_ = -1;
}

void ProcessoInCorso::uccidi() { segnala(SIGKILL); }

void ProcessoInCorso::segnala(int segnale) {
    // Once reaped, the process number may belong to another process, so it is no longer signalled.
    if (pid_ > 0 && !finita_) kill(pid_, segnale);
}

// Closes the input first, so that a child reading to the end of it can finish. At the limit it
// kills the child, whose code then stays -1. A second call returns the same output but also -1, as
// the status can be collected only once.
RisultatoProcesso ProcessoInCorso::attendi(int limite_s) {
    RisultatoProcesso r;
    if (ingresso_ >= 0) {
        close(ingresso_);
        ingresso_ = -1;
    }
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(limite_s);
    while (leggi(100)) {
        if (std::chrono::steady_clock::now() > limite) {
            uccidi();
            break;
        }
    }
    if (pid_ > 0 && !finita_) {
        int stato = 0;
        waitpid(pid_, &stato, 0);
        finita_ = true;
        if (WIFEXITED(stato)) r.codice = WEXITSTATUS(stato);
    }
    r.uscita = uscita_;
    return r;
}
