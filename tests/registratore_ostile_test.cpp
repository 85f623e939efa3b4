// The interactive recorder against what the network and its own terminal can
// do to it while it records: a flood of long markers from several clients,
// and a terminal that stops taking output (Ctrl-S, a slow remote session).
// The real program on the simulated card, on loopback only. Times are
// printed, never judged: the deadlines here only guard against hangs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>
#include <vector>

#include "common/json.h"
#include "support/client_http.h"
#include "support/json_valido.h"
#include "support/macchina_controllata.h"
#include "support/processo_in_corso.h"
#include "support/registrazioni.h"

namespace fs = std::filesystem;
using Orologio = std::chrono::steady_clock;

namespace {

struct Casa {
    CasaProva casa;
    int porta = porta_libera();
    std::string destinazione;

    Casa() {
        fs::create_directories(casa.utente());
        macchina_gia_controllata(casa.utente());
        std::ofstream(casa.utente() / "impostazioni.json") << "{\"porta\": " << porta << ", \"mbit\": 36}";
        destinazione = (fs::path(casa.casa.percorso) / "dest").string();
        fs::create_directories(destinazione);
    }
    std::unique_ptr<ProcessoInCorso> avvia() const {
        return std::make_unique<ProcessoInCorso>(
            PELAGORA_EXE, std::vector<std::string>{"--senza-browser"},
            std::map<std::string, std::string>{
                {"HOME", casa.casa.percorso}, {"USERPROFILE", ""}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
    }
    std::string riga_pagina() const {
        return "Pelagora: the page is http://localhost:" + std::to_string(porta) + "/\n";
    }
    std::string chiedi(const std::string& bersaglio) const { return corpo_di(get(porta, bersaglio, {}, 60)); }

    // Polls "/stato" until `condizione` holds (a hang guard of two minutes).
    template <typename F>
    std::string attendi_stato(F condizione) const {
        const auto limite = Orologio::now() + std::chrono::minutes(2);
        std::string stato;
        while (Orologio::now() < limite) {
            stato = chiedi("/stato");
            if (condizione(stato)) return stato;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ADD_FAILURE() << "condition never met; last status: " << stato.substr(0, 2000);
        return stato;
    }

    // Settings, REC of one input, and the wait until it records; the folder.
    std::string registra(const std::string& nome) const {
        EXPECT_EQ(valore_json(chiedi("/impostazioni?cartella=" + destinazione + "&nome=" + nome), "errore"), "");
        EXPECT_EQ(chiedi("/rec?armate=0&forza=1").find("\"ok\":true"), 1u);
        const std::string stato =
            attendi_stato([](const std::string& s) { return valore_json(s, "fase") == "registra"; });
        return valore_json(stato, "cartella");
    }

    std::string registro() const {
        std::string tutto;
        for (const std::string& f : file_con_estensione(casa.utente() / "logs", ".log"))
            tutto += leggi_file(casa.utente() / "logs" / f);
        return tutto;
    }
};

size_t conta(const std::string& testo, const std::string& ago) {
    size_t n = 0;
    for (size_t p = testo.find(ago); p != std::string::npos; p = testo.find(ago, p + 1)) ++n;
    return n;
}

double secondi_da(Orologio::time_point t) { return std::chrono::duration<double>(Orologio::now() - t).count(); }

}  // namespace

// Four clients send markers of 7 KB as fast as they can. Every status
// document stays small and valid, STOP is answered and ends the recording,
// and every marker that was answered as added is a row of marker.csv.
TEST(RegistratoreOstile, MarkerFloodLeavesStatusSmallAndStopWorking) {
    Casa c;
    auto p = c.avvia();
    ASSERT_TRUE(p->attendi_testo(c.riga_pagina())) << p->uscita();
    const std::string cartella = c.registra("Flood");
    ASSERT_FALSE(cartella.empty());

    const std::string testo(7000, 'x');
    std::atomic<bool> fermare{false};
    std::atomic<long> aggiunti{0}, rifiutati{0}, altri{0};
    std::vector<std::thread> clienti;
    for (int k = 0; k < 4; ++k)
        clienti.emplace_back([&] {
            while (!fermare) {
                const std::string r = get(c.porta, "/marker?colore=red&testo=" + testo, {}, 60);
                if (r.rfind("HTTP/1.1 200 ", 0) == 0)
                    ++aggiunti;
                else if (r.rfind("HTTP/1.1 409 ", 0) == 0)
                    ++rifiutati;
                else
                    ++altri;
            }
        });

    // Status documents while the flood runs: bounded, whatever the count.
    size_t piu_grande = 0;
    const auto limite = Orologio::now() + std::chrono::minutes(2);
    while (aggiunti.load() < 600 && Orologio::now() < limite) {
        const std::string stato = c.chiedi("/stato");
        EXPECT_EQ(errore_json(stato), "") << stato.substr(0, 500);
        piu_grande = std::max(piu_grande, stato.size());
    }
    ASSERT_GE(aggiunti.load(), 600) << "the flood never got going";
    const std::string stato = c.chiedi("/stato");
    EXPECT_GE(std::atol(valore_json(stato, "marker").c_str()), 600);
    piu_grande = std::max(piu_grande, stato.size());
    EXPECT_LT(piu_grande, 200u * 1024) << "the status carries every marker";

    const auto prima_stop = Orologio::now();
    EXPECT_EQ(c.chiedi("/stop"), "{\"ok\":true}");
    const double risposta_stop = secondi_da(prima_stop);
    c.attendi_stato([](const std::string& s) { return valore_json(s, "fase") == "ferma"; });
    const double fine_stop = secondi_da(prima_stop);
    fermare = true;
    for (std::thread& t : clienti) t.join();
    std::printf("marker flood: %ld added, STOP answered in %.3f s, recording stopped after %.3f s\n",
                aggiunti.load(), risposta_stop, fine_stop);

    EXPECT_EQ(altri.load(), 0);
    const std::string csv = leggi_file(fs::path(cartella) / "marker.csv");
    EXPECT_EQ(static_cast<long>(conta(csv, "\r\n")), aggiunti.load() + 1);
    // Each text cut to the bound, none lost.
    EXPECT_EQ(conta(csv, ";Red;1;network;" + std::string(500, 'x') + "\r\n"), static_cast<size_t>(aggiunti.load()));
    EXPECT_EQ(c.chiedi("/esci"), "{\"ok\":true}");
    EXPECT_EQ(p->attendi(300).codice, 0);
}

// Nobody reads the recorder's output (as a terminal held with Ctrl-S):
// markers, STOP and the status are still answered, the session log keeps
// every line, and the terminal, once it reads again, is told what it missed.
TEST(RegistratoreOstile, HeldConsoleHoldsNothing) {
    Casa c;
    auto p = c.avvia();
    ASSERT_TRUE(p->attendi_testo(c.riga_pagina())) << p->uscita();
    const std::string cartella = c.registra("Held");
    ASSERT_FALSE(cartella.empty());

    // From here on the output is not read. Each marker prints a line of
    // more than 500 bytes: 4,000 of them are far more than the pipe and the
    // console queue hold.
    const std::string testo(600, 'y');
    const int n = 4000;
    int aggiunti = 0;
    for (int i = 0; i < n; ++i) {
        const std::string r = get(c.porta, "/marker?testo=" + std::to_string(i) + testo, {}, 60);
        ASSERT_EQ(r.rfind("HTTP/1.1 200 ", 0), 0u) << "marker " << i << ": " << r;
        ++aggiunti;
    }
    const auto prima_stop = Orologio::now();
    EXPECT_EQ(c.chiedi("/stop"), "{\"ok\":true}");
    const std::string stato = c.attendi_stato([](const std::string& s) { return valore_json(s, "fase") == "ferma"; });
    std::printf("held console: STOP took %.3f s to end the recording\n", secondi_da(prima_stop));
    EXPECT_EQ(valore_json(stato, "marker"), std::to_string(n));
    EXPECT_EQ(conta(leggi_file(fs::path(cartella) / "marker.csv"), "\r\n"), static_cast<size_t>(n + 1));

    // The terminal reads again: it hears that it missed text.
    EXPECT_TRUE(p->attendi_testo(" bytes not shown here; they are in the session log\n")) << p->uscita().size();
    EXPECT_EQ(c.chiedi("/esci"), "{\"ok\":true}");
    EXPECT_EQ(p->attendi(300).codice, 0);
    const std::string registro = c.registro();
    for (int i : {0, n / 2, n - 1})
        EXPECT_NE(registro.find("  marker " + std::to_string(i + 1) + " at "), std::string::npos) << i;
    // Every echo is in the log, whole (each text cut to 500 bytes).
    EXPECT_EQ(conta(registro, std::string(400, 'y') + "\"\n"), static_cast<size_t>(aggiunti));
}
