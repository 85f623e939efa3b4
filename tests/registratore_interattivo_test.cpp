// The interactive recorder end to end: the real program on the simulated
// card, driven only through its page server on loopback and its standard
// input, its files read back with ffprobe.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "common/json.h"
#include "support/client_http.h"
#include "support/json_valido.h"
#include "support/macchina_controllata.h"
#include "support/processo_in_corso.h"
#include "support/registrazioni.h"
#include "support/webkit_nascosto.h"

namespace fs = std::filesystem;

namespace {

// A user folder whose settings put the page on a free port and use the
// lightest codec, so the tracks encode easily on a loaded machine.
struct Casa {
    CasaProva casa;
    int porta = porta_libera();
    std::string destinazione;

    explicit Casa(const std::string& altre_impostazioni = {}) {
        fs::create_directories(casa.utente());
        macchina_gia_controllata(casa.utente());
        std::ofstream(casa.utente() / "impostazioni.json")
            << "{\"porta\": " << porta << ", \"mbit\": 36" << altre_impostazioni << "}";
        destinazione = (fs::path(casa.casa.percorso) / "dest").string();
        fs::create_directories(destinazione);
    }
    std::map<std::string, std::string> ambiente(const std::string& display = {}) const {
        return {
            {"HOME", casa.casa.percorso}, {"USERPROFILE", ""}, {"DISPLAY", display}, {"WAYLAND_DISPLAY", ""}};
    }
    std::unique_ptr<ProcessoInCorso> avvia(const std::vector<std::string>& argomenti = {"--senza-browser"},
                                           const std::string& display = {}) const {
        return std::make_unique<ProcessoInCorso>(PELAGORA_EXE, argomenti, ambiente(display));
    }
    std::string indirizzo() const { return "http://localhost:" + std::to_string(porta) + "/"; }
    std::string riga_pagina() const { return "Pelagora: the page is " + indirizzo() + "\n"; }
    // A generous wait: the machine running the tests may be very busy.
    std::string chiedi(const std::string& bersaglio) const { return corpo_di(get(porta, bersaglio, {}, 60)); }
};

// Polls "/stato" until `condizione` holds (a hang guard of two minutes);
// every document must be valid JSON.
template <typename F>
std::string attendi_stato(const Casa& c, F condizione) {
    const auto limite = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    std::string stato;
    while (std::chrono::steady_clock::now() < limite) {
        stato = c.chiedi("/stato");
        EXPECT_EQ(errore_json(stato), "") << stato;
        if (condizione(stato)) return stato;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ADD_FAILURE() << "condition never met; last status: " << stato;
    return stato;
}

double numero(const std::string& doc, const std::string& chiave) {
    return std::atof(valore_json(doc, chiave).c_str());
}

}  // namespace

TEST(RegistratoreInterattivo, ServesQuitsAndGuardsItsPort) {
    Casa c;
    auto p = c.avvia();
    ASSERT_TRUE(p->attendi_testo(c.riga_pagina())) << p->uscita();
    EXPECT_TRUE(p->attendi_testo(
        "while recording, Enter adds a marker, optionally preceded by text (\"red applause\"); type quit and "
        "Enter to close\n"));
    EXPECT_TRUE(p->attendi_testo("4 inputs open in preview, 1080p25, audio 2 channels\n")) << p->uscita();

    const std::string stato = c.chiedi("/stato");
    EXPECT_EQ(errore_json(stato), "") << stato;
    EXPECT_EQ(stato.rfind("{\"fase\":\"ferma\",\"registra\":false,\"versione\":\"0.9 beta 4\"", 0), 0u)
        << stato;

    // The port is the single-instance guard.
    const RisultatoProcesso secondo = esegui_processo(PELAGORA_EXE, {"--senza-browser"}, c.ambiente());
    EXPECT_EQ(secondo.codice, 1) << secondo.uscita;
    EXPECT_NE(secondo.uscita.find("⚠ marker: port " + std::to_string(c.porta) +
                                  " is already in use: is another recorder already open?\n"),
              std::string::npos)
        << secondo.uscita;
    EXPECT_EQ(errore_json(c.chiedi("/stato")), "");  // the first copy serves on

    p->scrivi("a line while nothing records\n");
    EXPECT_TRUE(p->attendi_testo("not recording: no marker added\n")) << p->uscita();
    p->scrivi("quit\n");
    EXPECT_EQ(p->attendi().codice, 0) << p->uscita();
    EXPECT_NE(p->uscita().find("closing\n"), std::string::npos);
}

TEST(RegistratoreInterattivo, EndOfInputDoesNotCloseIt) {
    Casa c;
    auto p = c.avvia();
    ASSERT_TRUE(p->attendi_testo(c.riga_pagina())) << p->uscita();
    p->chiudi_ingresso();
    // A host that closed at the end of its input would be gone within a few
    // of these polls; this one keeps answering.
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(errore_json(c.chiedi("/stato")), "") << p->uscita();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(c.chiedi("/esci"), "{\"ok\":true}");
    EXPECT_EQ(p->attendi().codice, 0) << p->uscita();
    EXPECT_EQ(p->uscita().find("closing\n") != std::string::npos, true);
}

TEST(RegistratoreInterattivo, WholeRecordingDrivenOverHttp) {
    Casa c;
    auto p = c.avvia();
    ASSERT_TRUE(p->attendi_testo(c.riga_pagina())) << p->uscita();

    // Refusals before anything is set.
    EXPECT_EQ(c.chiedi("/stop"), "{\"errore\":\"not recording\"}");
    EXPECT_EQ(c.chiedi("/rec"), "{\"errore\":\"choose the destination\"}");

    const std::string impostazioni = c.chiedi("/impostazioni?cartella=" + c.destinazione + "&nome=Take%201");
    EXPECT_EQ(valore_json(impostazioni, "errore"), "") << impostazioni;
    EXPECT_EQ(valore_json(impostazioni, "cartella"), c.destinazione);
    EXPECT_EQ(c.chiedi("/rec?armate="), "{\"errore\":\"no track to record\"}");

    // "forza": the pre-recording checks judge this machine's free space,
    // which a test must not depend on.
    const std::string cartella = (fs::path(c.destinazione) / "Take 1").string();
    EXPECT_EQ(c.chiedi("/rec?armate=0,2&nome0=Cam%20A&forza=1"),
              "{\"ok\":true,\"cartella\":" + stringa_json(cartella) + "}");
    EXPECT_EQ(c.chiedi("/rec?armate=1"), "{\"errore\":\"already recording\"}");

    std::string stato =
        attendi_stato(c, [](const std::string& s) { return valore_json(s, "fase") != "partenza"; });
    ASSERT_EQ(valore_json(stato, "fase"), "registra") << stato << p->uscita();
    EXPECT_EQ(valore_json(stato, "registra"), "true");
    EXPECT_EQ(valore_json(stato, "cartella"), cartella);
    EXPECT_NE(stato.find("\"tracce\":[{\"file\":\"Cam A\",\"porta\":\"Simulated Input (1)\""),
              std::string::npos)
        << stato;
    EXPECT_NE(stato.find("{\"file\":\"Simulated Input (3)\",\"porta\":\"Simulated Input (3)\""),
              std::string::npos)
        << stato;
    const std::string primo_tc = valore_json(stato, "timecode");
    EXPECT_NE(primo_tc, "--:--:--:--");

    // Refusals while recording.
    EXPECT_EQ(c.chiedi("/impostazioni?audio=8"),
              "{\"errore\":\"settings cannot be changed while recording\"}");
    EXPECT_EQ(valore_json(c.chiedi("/impostazioni"), "errore"), "");  // reading them is fine
    EXPECT_EQ(c.chiedi("/setup?salva=studio"), "{\"errore\":\"setups cannot be changed while recording\"}");
    EXPECT_EQ(c.chiedi("/esci"), "{\"errore\":\"stop the recording first\"}");
    EXPECT_EQ(c.chiedi("/rec"), "{\"errore\":\"already recording\"}");
    p->scrivi("quit\n");
    EXPECT_TRUE(p->attendi_testo("recording in progress: press STOP on the page first\n")) << p->uscita();

    EXPECT_EQ(c.chiedi("/marker?testo=goal&colore=red").find("\"errore\""), std::string::npos);
    p->scrivi("green applause\n");
    EXPECT_TRUE(p->attendi_testo(", Green \"applause\"\n")) << p->uscita();
    p->scrivi("\n");  // Enter alone: a blue marker without text
    EXPECT_TRUE(p->attendi_testo(", Blue\n")) << p->uscita();

    stato = attendi_stato(c, [&](const std::string& s) {
        return numero(s, "secondi") >= 2.0 && valore_json(s, "timecode") != primo_tc;
    });
    EXPECT_EQ(valore_json(stato, "marker"), "3") << stato;

    EXPECT_EQ(c.chiedi("/stop"), "{\"ok\":true}");
    EXPECT_EQ(c.chiedi("/stop"), "{\"errore\":\"not recording\"}");
    stato = attendi_stato(c, [](const std::string& s) { return valore_json(s, "fase") == "ferma"; });
    EXPECT_EQ(valore_json(stato, "registra"), "false");
    EXPECT_EQ(stato.find("\"secondi\""), std::string::npos);
    EXPECT_EQ(valore_json(stato, "cartella"), cartella);  // the finished recording stays shown
    EXPECT_NE(
        stato.find(",\"errore\":\"\",\"progetto\":\"no ATEM log: the Resolve project cannot be built\","),
        std::string::npos)
        << stato;

    const fs::path dir(cartella);
    EXPECT_EQ(file_con_estensione(dir, ".mov"),
              (std::vector<std::string>{"Cam A.mov", "Simulated Input (3).mov"}));
    EXPECT_EQ(file_con_estensione(dir, ".wav"),
              (std::vector<std::string>{"Cam A.wav", "Simulated Input (3).wav"}));
    for (const char* f : {"registrazione.json", "rapporto.txt", "marker.csv", "carico.json"})
        EXPECT_TRUE(fs::exists(dir / f)) << f;
    EXPECT_FALSE(fs::exists(dir / "RECORDING IN PROGRESS.txt"));
    const FattiTraccia a = leggi_traccia(dir / "Cam A");
    const FattiTraccia b = leggi_traccia(dir / "Simulated Input (3)");
    // Both tracks start on the same frame. (How many frames each wrote by
    // the end depends on how fast this machine encodes; the recording's own
    // tests judge that.)
    EXPECT_GT(a.fotogrammi, 0);
    EXPECT_GT(b.fotogrammi, 0);
    EXPECT_NE(a.timecode, "");
    EXPECT_EQ(a.timecode, b.timecode);
    const std::string marker = leggi_file(dir / "marker.csv");
    EXPECT_NE(marker.find(";Red;1;network;goal"), std::string::npos) << marker;
    EXPECT_NE(marker.find(";Green;1;keyboard;applause"), std::string::npos) << marker;
    EXPECT_NE(marker.find(";Blue;1;keyboard;\r\n"), std::string::npos) << marker;

    // The load of the recording's span: samples twice a second; the span
    // lasted at least the 2 s waited above plus the start, and never more
    // than this whole test.
    const std::string carico = leggi_file(dir / "carico.json");
    EXPECT_EQ(errore_json(carico), "") << carico;
    EXPECT_EQ(carico.back(), '\n');
    const long campioni = std::atol(valore_json(carico, "campioni").c_str());
    EXPECT_GE(campioni, 1) << carico;
    EXPECT_LE(campioni, 2 * 600) << carico;
    for (const char* k : {"cpu_media", "cpu_max", "ram_max"}) {
        EXPECT_GE(numero(carico, k), 0.0) << carico;
        EXPECT_LE(numero(carico, k), 100.0) << carico;
    }
    EXPECT_LE(numero(carico, "cpu_media"), numero(carico, "cpu_max")) << carico;
    EXPECT_GT(numero(carico, "ram_max"), 0.0) << carico;

    // After the stop the host may close.
    EXPECT_EQ(c.chiedi("/esci"), "{\"ok\":true}");
    EXPECT_EQ(p->attendi().codice, 0) << p->uscita();
}

TEST(RegistratoreInterattivo, ThePageOpensInTheBrowserWhenADesktopIsThere) {
    Casa c;
    // A stand-in for the desktop's opener that notes what it was asked to open.
    const fs::path bin = fs::path(c.casa.casa.percorso) / "bin";
    const fs::path nota = fs::path(c.casa.casa.percorso) / "aperto.txt";
    fs::create_directories(bin);
    std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << nota.string() << "'\n";
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    auto ambiente = c.ambiente(":99");
    ambiente["PATH"] = bin.string() + ":" + std::getenv("PATH");

    {
        ProcessoInCorso p(PELAGORA_EXE, {"--browser"}, ambiente);
        ASSERT_TRUE(p.attendi_testo(c.riga_pagina())) << p.uscita();
        EXPECT_EQ(c.chiedi("/esci"), "{\"ok\":true}");
        EXPECT_EQ(p.attendi().codice, 0) << p.uscita();
        EXPECT_EQ(p.uscita().find("window is not available"), std::string::npos);
    }
    EXPECT_EQ(leggi_file(nota), c.indirizzo() + "\n");

    // No option asks for the program's own window; a machine without
    // WebKitGTK uses the browser, and says so.
    {
        auto senza_webkit = ambiente;
        nascondi_webkit(c.casa.casa.percorso, senza_webkit);
        ProcessoInCorso p(PELAGORA_EXE, {}, senza_webkit);
        ASSERT_TRUE(p.attendi_testo(c.riga_pagina())) << p.uscita();
        EXPECT_TRUE(p.attendi_testo(riga_senza_webkit())) << p.uscita();
        EXPECT_TRUE(p.attendi_testo(", opening the web browser\n")) << p.uscita();
        EXPECT_EQ(c.chiedi("/esci"), "{\"ok\":true}");
        EXPECT_EQ(p.attendi().codice, 0) << p.uscita();
    }
    EXPECT_EQ(leggi_file(nota), c.indirizzo() + "\n" + c.indirizzo() + "\n");

    // Without a display nothing is opened: the address line is all there is.
    fs::remove(nota);
    {
        ProcessoInCorso p(PELAGORA_EXE, {"--browser"}, [&] {
            auto a = ambiente;
            a["DISPLAY"] = "";
            return a;
        }());
        ASSERT_TRUE(p.attendi_testo(c.riga_pagina())) << p.uscita();
        EXPECT_EQ(c.chiedi("/esci"), "{\"ok\":true}");
        EXPECT_EQ(p.attendi().codice, 0) << p.uscita();
    }
    EXPECT_FALSE(fs::exists(nota));
}
