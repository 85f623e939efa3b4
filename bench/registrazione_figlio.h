// The benchmarks' console recording: the real program in a child process,
// recording the given simulated inputs (DNxHD 185, past the checks) for the
// given seconds, with HOME at `casa` and its output in the file `uscita`.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

inline pid_t avvia_registrazione_figlio(const std::filesystem::path& programma, const std::filesystem::path& casa,
                                        const std::string& porte, const std::filesystem::path& cartella,
                                        int secondi, const std::filesystem::path& uscita) {
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("HOME", casa.c_str(), 1);
        unsetenv("USERPROFILE");
        const int fd = open(uscita.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        dup2(fd, 2);
        const int nulla = open("/dev/null", O_RDONLY);
        dup2(nulla, 0);
        const std::string s = std::to_string(secondi);
        execl(programma.c_str(), "pelagora", "--porte", porte.c_str(), "--cartella", cartella.c_str(), "--mbit",
              "185", "--secondi", s.c_str(), "--forza", "--porta-marker", "0", static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}
