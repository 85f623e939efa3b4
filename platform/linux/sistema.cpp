/*
 * Answers questions about the running process and its machine from the environment, /proc and the
 * scheduler; the only state shared is the environment, which python_in_utf8 changes and
 * variabile_ambiente reads.
 */
#include "platform/sistema.h"

#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "platform/linux/cerca_programma.h"

namespace piattaforma {

std::filesystem::path percorso_eseguibile() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path{} : p;
}

std::string variabile_ambiente(const char* nome, bool* presente) {
    const char* v = std::getenv(nome);
    // Unset and set-but-empty both return "", so only this flag tells them apart.
    if (presente) *presente = v != nullptr;
    return v ? v : "";
}

// Linux terminals take UTF-8 as it is: there is no code page to set.
void console_utf8() {}

bool voce_nascosta(const std::filesystem::path& voce) {
    const std::string nome = voce.filename().string();
    return !nome.empty() && nome.front() == '.';
}

bool e_collegamento(const std::filesystem::path& percorso) {
    std::error_code ec;
    // symlink_status does not follow the link, so a dangling one still counts; a failed lookup
    // gives false.
    return std::filesystem::is_symlink(std::filesystem::symlink_status(percorso, ec));
}

std::filesystem::path python_del_programma() { return std::filesystem::path("python") / "bin" / "python3"; }

std::filesystem::path nome_programma(const std::string& nome) { return nome; }

void python_in_utf8() {
    // The final 1 replaces a value the user already set; only children started afterwards inherit
    // it.
    setenv("PYTHONUTF8", "1", 1);
    setenv("PYTHONIOENCODING", "utf-8", 1);
}

// The first python3 on PATH, by its full path, as a shell finds it; empty
// when there is none.
std::vector<std::string> python_di_sistema() {
    const std::string trovato = trova_su_path("python3");
    if (trovato.empty()) return {};
    return {trovato};
}

int processori_disponibili() {
    cpu_set_t insieme;
    CPU_ZERO(&insieme);
    // Counts the CPUs this thread may run on: pinned to 2 of 8, it gives 2. Should the call fail,
    // the online count serves, never below 1.
    if (sched_getaffinity(0, sizeof insieme, &insieme) == 0) {
        const int n = CPU_COUNT(&insieme);
        if (n > 0) return n;
    }
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int>(online) : 1;
}

std::FILE* apri_file(const std::filesystem::path& percorso, const char* modo) {
    return std::fopen(percorso.c_str(), modo);
}

}  // namespace piattaforma
