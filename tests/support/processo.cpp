/*
 * Runs a child process to its end with its standard streams on two pipes. Both public run
 * functions go through one routine, which forks, feeds the input from a thread, collects the
 * output in a poll loop and reaps the child. The loop ends when the output closes, when the
 * caller's condition asks for a kill, or at the time limit.
 */
#include "support/processo.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// `uccidi` may be empty; `ucciso` is written only when it returns true, so the two may be null
// together.
RisultatoProcesso esegui(const std::string& programma, const std::vector<std::string>& argomenti,
                         const std::map<std::string, std::string>& ambiente, const std::string& ingresso,
                         int limite_s, const std::function<bool(const std::string&)>& uccidi,
                         bool* ucciso) {
    RisultatoProcesso r;
    int out[2], in[2];
    if (pipe(out) != 0) return r;
    if (pipe(in) != 0) return r;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(out[1], 2);
        // The copy of in[1] matters most: a child holding it would never see the end of its own
        // input.
        close(in[0]); close(in[1]); close(out[0]); close(out[1]);
        esegui_nel_figlio(programma, argomenti, ambiente);
    }
    close(in[0]);
    // While this copy stayed open, read() below would never report the end of the output.
    close(out[1]);
    // Writing has its own thread because a large input could fill one pipe while the child,
    // blocked on a full output pipe, stops reading.
    std::thread scrittore([fd = in[1], ingresso] {
        signal(SIGPIPE, SIG_IGN);
        size_t fatto = 0;
        while (fatto < ingresso.size()) {
            const ssize_t n = write(fd, ingresso.data() + fatto, ingresso.size() - fatto);
            if (n <= 0) break;
            fatto += static_cast<size_t>(n);
        }
        close(fd);
    });
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(limite_s);
    char buf[4096];
    for (;;) {
        pollfd p{out[0], POLLIN, 0};
        const int pronto = poll(&p, 1, uccidi ? 20 : 100);
        if (pronto > 0) {
            const ssize_t n = read(out[0], buf, sizeof buf);
            if (n <= 0) break;
            r.uscita.append(buf, static_cast<size_t>(n));
        }
        // Asked after a timeout too, so a condition that does not depend on new output is still
        // noticed.
        if (uccidi && uccidi(r.uscita)) {
            kill(pid, SIGKILL);
            *ucciso = true;
            break;
        }
        if (std::chrono::steady_clock::now() > limite) {
            kill(pid, SIGKILL);
            break;
        }
    }
    close(out[0]);
    int stato = 0;
    waitpid(pid, &stato, 0);
    scrittore.join();
    // A child ended by a signal has no exit code, so the result keeps its -1.
    if (WIFEXITED(stato)) r.codice = WEXITSTATUS(stato);
    return r;
}

}  // namespace

RisultatoProcesso esegui_processo(const std::string& programma, const std::vector<std::string>& argomenti,
                                  const std::map<std::string, std::string>& ambiente,
                                  const std::string& ingresso, int limite_s) {
    return esegui(programma, argomenti, ambiente, ingresso, limite_s, nullptr, nullptr);
}

EsitoUccisione esegui_e_uccidi(const std::string& programma, const std::vector<std::string>& argomenti,
                               const std::map<std::string, std::string>& ambiente,
                               const std::function<bool(const std::string&)>& uccidi, int limite_s) {
    EsitoUccisione e;
    e.r = esegui(programma, argomenti, ambiente, {}, limite_s, uccidi, &e.ucciso);
    return e;
}

CartellaTemporanea::CartellaTemporanea() {
    std::string modello = (std::filesystem::temp_directory_path() / "pelagora-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, hence the writable string.
    percorso = mkdtemp(modello.data());
}

CartellaTemporanea::~CartellaTemporanea() {
    std::error_code ec;
    // The error_code form reports failures without throwing, as a destructor must not.
    std::filesystem::remove_all(percorso, ec);
}

void esegui_nel_figlio(const std::string& programma, const std::vector<std::string>& argomenti,
                       const std::map<std::string, std::string>& ambiente) {
    for (const auto& [k, v] : ambiente) {
        if (v.empty())
            unsetenv(k.c_str());
        else
            setenv(k.c_str(), v.c_str(), 1);
    }
    std::vector<char*> av;
    av.push_back(const_cast<char*>(programma.c_str()));
    for (const auto& a : argomenti) av.push_back(const_cast<char*>(a.c_str()));
    av.push_back(nullptr);
    // execv wants a null-terminated array with the program first, and takes the path as given,
    // without searching PATH.
    execv(programma.c_str(), av.data());
    // _exit skips the exit handlers and the stdio buffers inherited from the parent, which would
    // otherwise run or be written twice.
    _exit(127);
}
