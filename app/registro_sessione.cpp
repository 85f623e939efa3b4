#include "app/registro_sessione.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "common/cartelle.h"
#include "platform/sistema.h"
#include "platform/uscite.h"

namespace fs = std::filesystem;

namespace {

struct ChiudiFile {
    void operator()(std::FILE* f) const { if (f) std::fclose(f); }
};

// What the reader hands to the console writer: a bounded queue of bytes.
// A paused terminal (Ctrl-S, a slow remote session) blocks only the writer;
// past the bound the console loses text (the log keeps it) and is told how
// much once it moves again.
constexpr size_t coda_console_massima = 1 << 20;

// Shared with the detached reader and console writer; lives for the whole process.
struct StatoRegistro {
    std::mutex m;
    std::condition_variable cv;
    bool attivo = false;
    bool finito = false;
    piattaforma::Uscite uscite;

    std::mutex mc;
    std::condition_variable cvc;
    std::string coda;         // bytes waiting for the console
    size_t persi = 0;         // bytes the console did not get since it last wrote
    bool in_scrittura = false;
    bool fine_coda = false;   // the reader ended: nothing more will come
    bool console_chiusa = false;
};

StatoRegistro& stato() {
    static StatoRegistro* s = new StatoRegistro;  // never destroyed: the threads may outlive main
    return *s;
}

void scrittore_console(int console) {
    StatoRegistro& s = stato();
    std::unique_lock l(s.mc);
    for (;;) {
        s.cvc.wait(l, [&] { return !s.coda.empty() || s.persi > 0 || s.fine_coda; });
        if (s.coda.empty() && s.persi == 0) break;
        std::string pezzo;
        pezzo.swap(s.coda);
        if (s.persi > 0) {
            pezzo += "\n⚠ the console was held: " + std::to_string(s.persi) +
                     " bytes not shown here; they are in the session log\n";
            s.persi = 0;
        }
        s.in_scrittura = true;
        l.unlock();
        const bool ok = piattaforma::scrivi_tutto(console, pezzo.data(), pezzo.size());
        l.lock();
        s.in_scrittura = false;
        s.cvc.notify_all();
        if (!ok) {
            // A console that went away (the reader of a pipe quit, the
            // terminal closed) is not written again; the log goes on.
            s.console_chiusa = true;
            s.coda.clear();
            s.coda.shrink_to_fit();
            break;
        }
    }
    s.console_chiusa = true;
    s.cvc.notify_all();
}

// Queues bytes for the console; never waits for it.
void alla_console(const char* dati, size_t n) {
    StatoRegistro& s = stato();
    std::lock_guard l(s.mc);
    if (s.console_chiusa) return;
    if (s.coda.size() + n > coda_console_massima) {
        s.persi += n;
    } else {
        s.coda.append(dati, n);
    }
    s.cvc.notify_all();
}

std::tm ora_locale(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

std::string timbro() {
    const auto ora = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(ora);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(ora.time_since_epoch()).count() % 1000;
    const std::tm tm = ora_locale(t);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d  ", tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
    return buf;
}

void lettore(int lettura, std::FILE* registro, int console) {
    std::unique_ptr<std::FILE, ChiudiFile> file(registro);
    bool inizio_riga = true;
    char blocco[4096];
    for (;;) {
        const long n = piattaforma::leggi_blocco(lettura, blocco, sizeof blocco);
        if (n <= 0) break;
        if (console >= 0) alla_console(blocco, static_cast<size_t>(n));
        for (long i = 0; i < n; ++i) {
            if (inizio_riga) {
                const std::string t = timbro();
                std::fwrite(t.data(), 1, t.size(), file.get());
            }
            std::fputc(blocco[i], file.get());
            inizio_riga = blocco[i] == '\n';
        }
        std::fflush(file.get());
    }
    StatoRegistro& s = stato();
    {
        std::lock_guard l(s.mc);
        s.fine_coda = true;
        s.cvc.notify_all();
    }
    std::lock_guard lock(s.m);
    s.finito = true;
    s.cv.notify_all();
}

}  // namespace

std::string nome_registro(std::time_t quando, int pid) {
    const std::tm tm = ora_locale(quando);
    char buf[64];
    std::strftime(buf, sizeof buf, "Pelagora %Y-%m-%d %H-%M-%S", &tm);
    return std::string(buf) + " " + std::to_string(pid) + ".log";
}

void pota_registri(const fs::path& cartella, size_t tieni) {
    std::error_code ec;
    std::vector<fs::path> registri;
    for (fs::directory_iterator it(cartella, ec), fine; !ec && it != fine; it.increment(ec))
        if (it->path().extension() == ".log") registri.push_back(it->path());
    if (registri.size() <= tieni) return;
    std::sort(registri.begin(), registri.end());
    for (size_t i = 0; i + tieni < registri.size(); ++i) fs::remove(registri[i], ec);
}

void avvia_registro() {
    const fs::path cartella = cartella_utente() / "logs";
    std::error_code ec;
    fs::create_directories(cartella, ec);
    pota_registri(cartella, 9);

    const std::time_t ora = std::time(nullptr);
    const fs::path nome = cartella / nome_registro(ora, piattaforma::id_processo());
    std::FILE* f = piattaforma::apri_file(nome, "abe");
    if (!f) return;

    StatoRegistro& s = stato();
    if (!piattaforma::devia_uscite(s.uscite)) {
        std::fclose(f);
        return;
    }
    s.attivo = true;
    if (s.uscite.console >= 0)
        std::thread(scrittore_console, s.uscite.console).detach();
    else
        s.console_chiusa = true;
    std::thread(lettore, s.uscite.lettura, f, s.uscite.console).detach();
    std::atexit(chiudi_registro);

    const std::tm tm = ora_locale(ora);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    std::printf("Session log started %s\n", buf);
}

void chiudi_registro() {
    StatoRegistro& s = stato();
    std::unique_lock lock(s.m);
    if (!s.attivo) return;
    s.attivo = false;
    piattaforma::ripristina_uscite(s.uscite);
    // A child process that inherited the pipe could keep it open, and a
    // paused console may never take the rest: wait only so long for each.
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    s.cv.wait_until(lock, limite, [&] { return s.finito; });
    lock.unlock();
    std::unique_lock lc(s.mc);
    s.cvc.wait_until(lc, limite, [&] { return s.console_chiusa || (s.coda.empty() && !s.in_scrittura); });
}
