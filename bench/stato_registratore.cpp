// How fast the interactive recorder answers "/stato" while 8 simulated inputs
// record, with the page polling it 10 times a second as the recorder page
// does: median, p99 and max from connect to the last byte, and the producer
// alone (without the connection). Goal: p99 of "/stato" at most 5 ms.
//
//   bench_stato_registratore [seconds of polling, 30 by default]
#include "web/stato_registratore.h"

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "capture/scheda_simulata.h"
#include "common/json.h"
#include "platform/connessione_tcp.h"
#include "web/host.h"
#include "web/rotte.h"

namespace fs = std::filesystem;
using orologio = std::chrono::steady_clock;

namespace {

// Milliseconds on the steady clock, so a change of the system time can't bend a measurement.
double ms_da(orologio::time_point t0) {
    return std::chrono::duration<double, std::milli>(orologio::now() - t0).count();
}

// Returns the time in milliseconds, or -1 when connecting, sending or the status line fails. On
// failure `corpo` keeps its earlier text, which callers may still read.
double chiedi(int porta, const std::string& bersaglio, std::string& corpo) {
    const auto t0 = orologio::now();
    piattaforma::ConnessioneTcp c;
    if (!c.connetti("127.0.0.1", porta, 2000, 5000)) return -1;
    if (!c.invia("GET " + bersaglio + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")) return -1;
    std::string r;
    char buf[16384];
    // No length header is parsed: the response is complete when `ricevi` returns zero or less, so
    // the time includes the wait for that.
    for (long n; (n = c.ricevi(buf, sizeof buf)) > 0;) r.append(buf, static_cast<size_t>(n));
    const double ms = ms_da(t0);
    if (r.rfind("HTTP/1.1 200 OK", 0) != 0) return -1;
    corpo = r.substr(r.find("\r\n\r\n") + 4);
    return ms;
}

// Takes `t` by value, so sorting leaves the caller's samples in order. With 300 samples the median
// is element 150 and the p99 element 297, counted from 0.
void stampa(const char* nome, std::vector<double> t, size_t byte) {
    if (t.empty()) {
        std::printf("%-16s no measurement\n", nome);
        return;
    }
    std::sort(t.begin(), t.end());
    std::printf("%-16s median %6.2f ms  p99 %6.2f ms  max %6.2f ms  (%zu samples, %zu bytes)\n", nome,
                t[t.size() / 2], t[std::min(t.size() - 1, t.size() * 99 / 100)], t.back(), t.size(), byte);
}

}  // namespace

int main(int argc, char** argv) {
    const int secondi = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    char modello[] = "/tmp/pelagora-bench-XXXXXX";
    const fs::path casa = mkdtemp(modello);
    // Set before `prepara_host`, so that whatever it derives from HOME falls in the temporary
    // directory removed at the end.
    setenv("HOME", casa.c_str(), 1);
    unsetenv("USERPROFILE");
    const fs::path destinazione = casa / "dest";
    fs::create_directories(destinazione);

    ScenarioScheda scenario = scenario_predefinito();
    scenario.porte.clear();
    for (int i = 1; i <= 8; ++i) {
        PortaSimulata p;
        p.nome = "Simulated Input (" + std::to_string(i) + ")";
        if (i == 1) p.timecode = TimecodeSimulato::ora;
        scenario.porte.push_back(p);
    }
    auto s = prepara_host(std::make_unique<SchedaSimulata>(scenario), false);
    s->impostazioni.mbit = 36;
    s->impostazioni.cartella = destinazione.string();
    s->impostazioni.nome = "bench";
    s->accettato = true;
    apri_anteprima(*s);

    int porta = 0;
    std::string errore;
    // Tries 18811 to 18910 and stops at the first port that listens; 0 means none did.
    for (int p = 18811; p < 18911 && !porta; ++p)
        if (s->marcatore->ascolta(p, errore)) porta = p;
    if (!porta) {
        std::printf("no free port: %s\n", errore.c_str());
        return 1;
    }
    std::string corpo;
    chiedi(porta, "/rec?forza=1", corpo);
    std::printf("/rec: %s\n", corpo.c_str());
    const auto limite_partenza = orologio::now() + std::chrono::seconds(60);
    // A reply to /rec does not prove that recording runs: the phase decides, with 60 seconds
    // allowed for leaving `fase_partenza`.
    while (s->fase.load() == fase_partenza && orologio::now() < limite_partenza)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (s->fase.load() != fase_registra) {
        std::lock_guard<std::mutex> l(s->blocco);
        std::printf("the recording did not start: %s\n", s->errore.c_str());
        return 1;
    }
    std::printf("8 tracks recording (DNxHD 36, 1080p25, WAV); polling /stato 10 times a second for %d s\n",
                secondi);

    std::vector<double> http, produttore;
    size_t byte = 0;
    int falliti = 0;
    auto prossimo = orologio::now();
    const auto fine = prossimo + std::chrono::seconds(secondi);
    while (orologio::now() < fine) {
        // Deadlines advance by 100 ms from the start, not from the last reply. If the first
        // request takes 250 ms, the next two polls start without sleeping, and the schedule is
        // then caught up.
        prossimo += std::chrono::milliseconds(100);
        const double ms = chiedi(porta, "/stato", corpo);
        if (ms < 0)
            ++falliti;
        else
            http.push_back(ms);
        // After a failed poll this is the size of the last body received.
        byte = corpo.size();
        std::this_thread::sleep_until(prossimo);
    }
    // The producer alone, on this thread, between the page's polls.
    for (int i = 0; i < 100; ++i) {
        const auto t0 = orologio::now();
        // Calls the producer directly, leaving out connection and transfer. The last body also
        // supplies the dropped-frame count printed below.
        corpo = stato_registratore(*s);
        produttore.push_back(ms_da(t0));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    stampa("/stato (HTTP)", http, byte);
    stampa("producer only", produttore, corpo.size());
    if (falliti) std::printf("%d requests failed\n", falliti);
    std::printf("dropped frames during the run: %s\n", valore_json(corpo, "persi").c_str());

    // The host must reach `fase_ferma` before it is destroyed, and is destroyed before its
    // directories are removed. This wait has no time limit.
    chiedi(porta, "/stop", corpo);
    while (s->fase.load() != fase_ferma) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    s.reset();
    std::error_code ec;
    fs::remove_all(casa, ec);
    return 0;
}
