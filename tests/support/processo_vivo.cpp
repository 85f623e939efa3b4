#include "support/processo_vivo.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>

ProcessoVivo::ProcessoVivo(const std::string& programma, const std::vector<std::string>& argomenti,
                           const std::map<std::string, std::string>& ambiente) {
    int out[2], in[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    if (pipe2(in, O_CLOEXEC) != 0) return;
    std::vector<std::string> env;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(out[1], 2);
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
        execv(programma.c_str(), av.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    pid_ = pid;
    ingresso_ = in[1];
    uscita_ = out[0];
    lettore_ = std::thread([this] {
        char buf[4096];
        while (!fermare_) {
            pollfd p{uscita_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            const ssize_t n = read(uscita_, buf, sizeof buf);
            if (n <= 0) break;
            std::lock_guard<std::mutex> l(mutex_);
            testo_.append(buf, static_cast<size_t>(n));
        }
        std::lock_guard<std::mutex> l(mutex_);
        finito_ = true;
    });
}

ProcessoVivo::~ProcessoVivo() {
    if (pid_ > 0 && !raccolto_) {
        kill(pid_, SIGKILL);
        attendi_fine(30);
    }
    chiudi_ingresso();
    fermare_ = true;
    if (lettore_.joinable()) lettore_.join();
    if (uscita_ >= 0) close(uscita_);
}

void ProcessoVivo::scrivi(const std::string& riga) {
    if (ingresso_ < 0) return;
    signal(SIGPIPE, SIG_IGN);
    const std::string t = riga + "\n";
    size_t fatto = 0;
    while (fatto < t.size()) {
        const ssize_t n = write(ingresso_, t.data() + fatto, t.size() - fatto);
        if (n <= 0) return;
        fatto += static_cast<size_t>(n);
    }
}

void ProcessoVivo::chiudi_ingresso() {
    if (ingresso_ >= 0) close(ingresso_);
    ingresso_ = -1;
}

bool ProcessoVivo::attendi_testo(const std::string& cercato, int limite_s, size_t volte) {
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(limite_s);
    for (;;) {
        {
            std::lock_guard<std::mutex> l(mutex_);
            size_t n = 0;
            for (size_t p = testo_.find(cercato); p != std::string::npos; p = testo_.find(cercato, p + 1))
                ++n;
            if (n >= volte) return true;
            if (finito_) return false;
        }
        if (std::chrono::steady_clock::now() > limite) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string ProcessoVivo::uscita() {
    std::lock_guard<std::mutex> l(mutex_);
    return testo_;
}

int ProcessoVivo::attendi_fine(int limite_s) {
    if (pid_ <= 0) return -1;
    if (raccolto_) return codice_;
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(limite_s);
    int stato = 0;
    for (;;) {
        const pid_t r = waitpid(pid_, &stato, WNOHANG);
        if (r == pid_) break;
        if (r < 0) return -1;
        if (std::chrono::steady_clock::now() > limite) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &stato, 0);
            raccolto_ = true;
            codice_ = -1;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    raccolto_ = true;
    codice_ = WIFEXITED(stato) ? WEXITSTATUS(stato) : -1;
    // The output is whole once the pipe ends (a grandchild may hold it a little longer).
    const auto fine_lettura = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < fine_lettura) {
        {
            std::lock_guard<std::mutex> l(mutex_);
            if (finito_) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return codice_;
}
