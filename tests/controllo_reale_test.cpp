// The system check of this very machine, end to end: the real program with
// "--controllo" runs the ten steps, "/analisi" follows them to a complete
// document whose facts match what the kernel says about this machine, and the
// stored "macchina.json" decides whether the next start checks again. The
// switcher and deck addresses are loopback ones, so no network is searched.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/json.h"
#include "support/client_http.h"
#include "support/json_valido.h"
#include "support/processo_in_corso.h"
#include "support/registrazioni.h"

namespace fs = std::filesystem;

namespace {

// Returns the first line that begins with the key, since rfind at position 0 is a prefix test. A
// file that cannot be opened and a key that is not found both give an empty string, which the
// processor check below takes as nothing to compare.
std::string prima_voce(const std::string& file, const std::string& chiave) {
    std::ifstream f(file);
    std::string riga;
    while (std::getline(f, riga))
        if (riga.rfind(chiave, 0) == 0) return riga;
    return {};
}

}  // namespace

TEST(ControlloReale, DieciPassiSuQuestaMacchina) {
    CasaProva casa;
    const int porta = porta_libera();
    fs::create_directories(casa.utente());
    std::ofstream(casa.utente() / "impostazioni.json")
        << "{\"porta\": " << porta << ", \"atem\": \"127.0.0.1\", \"hyperdeck\": \"127.0.0.1\"}";
    // The three launches share this environment, the port and the settings file, so what one run
    // stores is what the next one finds.
    const std::map<std::string, std::string> ambiente = {
        {"HOME", casa.casa.percorso}, {"USERPROFILE", ""}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}};
    auto chiedi = [&](const std::string& b) { return corpo_di(get(porta, b, {}, 60)); };
    // The closing newline makes the wait last until the whole line is out, port included; no
    // request is sent before that.
    const std::string riga_pagina = "Pelagora: the page is http://localhost:" + std::to_string(porta) + "/\n";

    std::string documento;
    {
        ProcessoInCorso p(PELAGORA_EXE, {"--controllo", "--senza-browser"}, ambiente);
        ASSERT_TRUE(p.attendi_testo(riga_pagina)) << p.uscita();
        EXPECT_NE(p.uscita().find("system check: first launch on this machine\n"), std::string::npos)
            << p.uscita();
        EXPECT_EQ(p.uscita().find("inputs open in preview"), std::string::npos)
            << "inputs wait for \"/apri\"";

        // Progress, then the whole document (a hang guard of ten minutes:
        // the encode test loads every core while other work runs).
        const auto limite = std::chrono::steady_clock::now() + std::chrono::minutes(10);
        // Set by a poll that catches the check at work. Without it, a document that was complete
        // at the first request would pass unnoticed.
        bool visto_in_corso = false;
        // The loop ends early only on a non-empty "verdetto", the sign that the document is
        // complete. If the limit passes first, documento stays empty and the assertion after the
        // loop stops the test.
        while (std::chrono::steady_clock::now() < limite) {
            const std::string a = chiedi("/analisi");
            ASSERT_EQ(errore_json(a), "") << a;
            // A match at position 0 fixes the order of the fields as well as their values, and
            // shows in each poll that the machine is not accepted before "/apri".
            EXPECT_EQ(a.rfind("{\"perche\":\"first launch on this "
                              "machine\",\"da_controllare\":true,\"accettato\":false,",
                              0),
                      0u)
                << a;
            if (valore_json(a, "in_corso") == "true") visto_in_corso = true;
            if (!valore_json(a, "verdetto").empty()) {
                documento = a;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        ASSERT_FALSE(documento.empty()) << "the check never finished";
        EXPECT_TRUE(visto_in_corso);

        // The facts are this machine's.
        const std::string cpu = prima_voce("/proc/cpuinfo", "model name");
        if (!cpu.empty()) {
            // Skips the colon and the space after it, so "model name : X" gives "X".
            std::string nome = cpu.substr(cpu.find(':') + 2);
            while (!nome.empty() && nome.back() == ' ') nome.pop_back();
            EXPECT_EQ(valore_json(documento, "processore"), nome);
        }
        // Nine is the length of "MemTotal:", and atof skips the blanks that follow. The kernel
        // counts in units of 1024 bytes, so 8388608 becomes 8388608 * 1024 / 1073741824 = 8.
        const double kb = std::atof(prima_voce("/proc/meminfo", "MemTotal:").c_str() + 9);
        EXPECT_EQ(valore_json(documento, "memoria_gb"), numero_json(kb * 1024 / 1073741824.0, 1));
        EXPECT_GE(std::atoi(valore_json(documento, "fili").c_str()), 1);
        EXPECT_NE(documento.find("\"lettera\":\"/\""), std::string::npos)
            << "the root file system is a drive";
        EXPECT_NE(documento.find("\"schede\":["), std::string::npos);
        EXPECT_NE(documento.find("\"atem\":{\"ip\":\"127.0.0.1\""), std::string::npos);
        EXPECT_EQ(valore_json(documento, "ingressi"), "4") << "the simulated card's inputs";
        EXPECT_NE(documento.find("{\"mbit\":185,"), std::string::npos) << "the encode test ran";
        for (const char* passo : {"Operating system and CPU", "Package", "Drive write test"})
            EXPECT_NE(documento.find(std::string("{\"nome\":\"") + passo + "\",\"stato\":\"fatto\""),
                      std::string::npos)
                << passo;

        const std::string salvato = leggi_file(casa.utente() / "macchina.json");
        ASSERT_FALSE(salvato.empty());
        // Only the part from "programma" on is compared, because the fields before it, such as
        // "accettato", describe the running program and change with it.
        EXPECT_EQ(documento.substr(documento.find("\"programma\"")),
                  salvato.substr(salvato.find("\"programma\"")));

        // This request accepts the result: the inputs open and "accettato" turns true, which the
        // second launch depends on.
        EXPECT_EQ(chiedi("/apri"), "{\"ok\":true}");
        EXPECT_TRUE(p.attendi_testo("4 inputs open in preview")) << p.uscita();
        EXPECT_EQ(valore_json(chiedi("/analisi"), "accettato"), "true");
        // The program must have ended before the next block, which starts another one on the same
        // port and home.
        EXPECT_EQ(chiedi("/esci"), "{\"ok\":true}");
        EXPECT_EQ(p.attendi().codice, 0) << p.uscita();
    }
    {  // Nothing changed: no check, the recorder opens at once.
        ProcessoInCorso p(PELAGORA_EXE, {"--senza-browser"}, ambiente);
        ASSERT_TRUE(p.attendi_testo(riga_pagina)) << p.uscita();
        EXPECT_TRUE(p.attendi_testo("4 inputs open in preview")) << p.uscita();
        // The search stops at the colon, so a check announced for whatever reason would be found.
        EXPECT_EQ(p.uscita().find("system check:"), std::string::npos) << p.uscita();
        const std::string a = chiedi("/analisi");
        // The empty reason and the stored document straight after the head show that the answer
        // comes from the earlier check.
        EXPECT_EQ(a.rfind("{\"perche\":\"\",\"da_controllare\":false,\"accettato\":true,\n\"programma\"", 0),
                  0u)
            << a;
        EXPECT_EQ(chiedi("/esci"), "{\"ok\":true}");
        EXPECT_EQ(p.attendi().codice, 0) << p.uscita();
    }
    {  // Another fingerprint: a check is due again.
        std::string salvato = leggi_file(casa.utente() / "macchina.json");
        const std::string impronta = valore_json(salvato, "impronta");
        // Both the search and the length use the quoted form, so the quotes are replaced along
        // with the value and the file stays valid JSON. The other facts keep their text, which
        // leaves the fingerprint as the only difference.
        salvato.replace(salvato.find(stringa_json(impronta)), stringa_json(impronta).size(),
                        "\"another machine\"");
        scrivi_file(casa.utente() / "macchina.json", salvato);
        ProcessoInCorso p(PELAGORA_EXE, {"--senza-browser"}, ambiente);
        ASSERT_TRUE(p.attendi_testo(riga_pagina)) << p.uscita();
        EXPECT_NE(p.uscita().find("system check: the machine has changed since the last check\n"),
                  std::string::npos)
            << p.uscita();
        EXPECT_EQ(valore_json(chiedi("/analisi"), "da_controllare"), "true");
        // Sent while the new check may still be running, so this also covers leaving in the middle
        // of one.
        EXPECT_EQ(chiedi("/esci"), "{\"ok\":true}");
        // The running check is waited for before the program ends.
        EXPECT_EQ(p.attendi(900).codice, 0) << p.uscita();
    }
}
