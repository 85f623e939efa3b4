/*
 * Starts a program with its two output streams on one pipe and its input on another, and lets a
 * test drive it while it runs. The waiting methods pull output through leggi in slices of at most
 * 100 ms and search what has gathered in uscita, so nothing is read between calls. A pid_ above
 * zero means a child not yet reaped, and a descriptor of -1 a closed end; the destructor relies on
 * both.
 */
#include "support/processo_vivo.h"
#include "support/processo.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>

namespace {

using Orologio = std::chrono::steady_clock;

}  // namespace

ProcessoVivo::ProcessoVivo(const std::string& programma, const AvvioVivo& avvio) {
    int out[2], in[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    if (pipe2(in, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return;
    }
    pid_ = fork();
    if (pid_ == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(out[1], 2);
        // Must follow the dup2 calls, which would open these descriptors again.
        for (int fd : avvio.chiusi) close(fd);
        // An ignored SIGPIPE survives exec, and scrivi ignores it for the whole test process, so
        // the child gets the default back.
        signal(SIGPIPE, SIG_DFL);
        if (avvio.limite_file_byte > 0) {
            const rlimit l{static_cast<rlim_t>(avvio.limite_file_byte),
                           static_cast<rlim_t>(avvio.limite_file_byte)};
            setrlimit(RLIMIT_FSIZE, &l);
        }
        esegui_nel_figlio(programma, avvio.argomenti, avvio.ambiente);
    }
    // While the parent still held out[1], read would never report the end of the output.
    close(in[0]);
    close(out[1]);
    uscita_fd_ = out[0];
    ingresso_fd_ = in[1];
}

ProcessoVivo::~ProcessoVivo() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (uscita_fd_ >= 0) close(uscita_fd_);
    if (ingresso_fd_ >= 0) close(ingresso_fd_);
}

bool ProcessoVivo::leggi(int attesa_ms) {
    if (uscita_fd_ < 0) return false;
    pollfd p{uscita_fd_, POLLIN, 0};
    // A timeout also returns true: the output is silent, not ended.
    if (poll(&p, 1, attesa_ms) <= 0) return true;
    char buf[4096];
    const ssize_t n = read(uscita_fd_, buf, sizeof buf);
    if (n <= 0) {
        close(uscita_fd_);
        uscita_fd_ = -1;
        return false;
    }
    uscita.append(buf, static_cast<size_t>(n));
    return true;
}

bool ProcessoVivo::attendi(const std::string& testo, int limite_s) {
    const auto limite = Orologio::now() + std::chrono::seconds(limite_s);
    // The search covers everything read since the start, so text that came before this call counts
    // too.
    while (uscita.find(testo) == std::string::npos) {
        if (Orologio::now() > limite || !leggi(100)) return uscita.find(testo) != std::string::npos;
    }
    return true;
}

bool ProcessoVivo::attendi_righe(size_t righe, int limite_s) {
    const auto limite = Orologio::now() + std::chrono::seconds(limite_s);
    for (;;) {
        size_t n = 0;
        for (char c : uscita) n += c == '\n';
        if (n >= righe) return true;
        if (Orologio::now() > limite || !leggi(100)) return false;
    }
}

void ProcessoVivo::chiudi_uscita() {
    if (uscita_fd_ >= 0) close(uscita_fd_);
    uscita_fd_ = -1;
}

void ProcessoVivo::scrivi(const std::string& testo) {
    if (ingresso_fd_ < 0) return;
    signal(SIGPIPE, SIG_IGN);
    if (write(ingresso_fd_, testo.data(), testo.size()) < 0) return;
}

void ProcessoVivo::segnale(int numero) {
    if (pid_ > 0) kill(pid_, numero);
}

int ProcessoVivo::attendi_fine(int limite_s) {
    if (pid_ <= 0) return -1;
    const auto limite = Orologio::now() + std::chrono::seconds(limite_s);
    int stato = 0;
    for (;;) {
        const pid_t r = waitpid(pid_, &stato, WNOHANG);
        if (r == pid_) break;
        if (Orologio::now() > limite) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &stato, 0);
            break;
        }
        // Reading here keeps a talkative child from blocking on a full pipe and never ending; once
        // the output is closed, the sleep keeps the loop from spinning.
        if (!leggi(100)) usleep(100000);
    }
    // Empties the pipe without waiting for its end, which a descendant still holding it could
    // delay.
    while (leggi(0) && uscita_fd_ >= 0) {
        pollfd p{uscita_fd_, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0) break;
    }
    // The child is reaped and its number may be reused, so segnale and the destructor must no
    // longer signal it.
    pid_ = -1;
    if (WIFSIGNALED(stato)) segnale_fine = WTERMSIG(stato);
    return WIFEXITED(stato) ? WEXITSTATUS(stato) : -1;
}
