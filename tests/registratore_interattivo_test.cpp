// The interactive recorder end to end: the real program on the simulated
// card, driven only through its page server on loopback and its standard
// input, its files read back with ffprobe.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <future>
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
    EXPECT_EQ(valore_json(stato, "errore"), "") << stato;
    // No switcher here: the project is built all the same, by the real builder.
    EXPECT_NE(valore_json(stato, "progetto_stato"), "0") << stato;
    stato = attendi_stato(c, [](const std::string& s) { return valore_json(s, "progetto_stato") != "1"; });
    EXPECT_EQ(valore_json(stato, "progetto_stato"), "2") << stato;
    EXPECT_NE(valore_json(stato, "progetto").find("no live cut (timeline of Cam A)"), std::string::npos)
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

// ---- The page's path is as safe as the console's ----

namespace {

// The object or array that follows "chiave": in the document (test names
// hold no braces of their own).
std::string parte(const std::string& doc, const std::string& chiave) {
    const size_t p = doc.find("\"" + chiave + "\":");
    if (p == std::string::npos) return {};
    const size_t inizio = p + chiave.size() + 3;
    int profondita = 0;
    for (size_t i = inizio; i < doc.size(); ++i) {
        if (doc[i] == '{' || doc[i] == '[') ++profondita;
        if (doc[i] == '}' || doc[i] == ']') --profondita;
        if (profondita == 0) return doc.substr(inizio, i - inizio + 1);
    }
    return {};
}

std::string fase(const std::string& stato) { return valore_json(stato, "fase"); }

// REC from the page for the armed inputs, forced past the checks (they judge
// this machine's drive); the recording folder, after the start worker has
// reached "registra".
std::string registra(const Casa& c, const std::string& armate = "0") {
    const std::string risposta = c.chiedi("/rec?armate=" + armate + "&forza=1");
    EXPECT_EQ(valore_json(risposta, "errore"), "") << risposta;
    const std::string stato = attendi_stato(c, [](const std::string& s) { return fase(s) != "partenza"; });
    EXPECT_EQ(fase(stato), "registra") << stato;
    return valore_json(risposta, "cartella");
}

void ferma(const Casa& c) {
    EXPECT_EQ(c.chiedi("/stop"), "{\"ok\":true}");
    attendi_stato(c, [](const std::string& s) { return fase(s) == "ferma"; });
}

void destinazione(const Casa& c, const std::string& altro = {}) {
    const std::string r = c.chiedi("/impostazioni?cartella=" + c.destinazione + altro);
    EXPECT_EQ(valore_json(r, "errore"), "") << r;
}

}  // namespace

TEST(RegistratoreInterattivo, RecStopRecRecordsEveryTakeWithTheDefaultName) {
    Casa c;
    std::vector<std::string> cartelle;
    for (int avvio = 0; avvio < 2; ++avvio) {
        auto p = c.avvia();
        ASSERT_TRUE(p->attendi_testo(c.riga_pagina())) << p->uscita();
        destinazione(c);
        // Two takes back to back (within one clock minute on any machine
        // that starts a recording in under a minute), then one more after
        // a restart.
        for (int ripresa = 0; ripresa < (avvio == 0 ? 2 : 1); ++ripresa) {
            cartelle.push_back(registra(c));
            ferma(c);
        }
        EXPECT_EQ(c.chiedi("/esci"), "{\"ok\":true}");
        EXPECT_EQ(p->attendi().codice, 0) << p->uscita();
    }
    ASSERT_EQ(cartelle.size(), 3u);
    for (size_t i = 0; i < cartelle.size(); ++i) {
        EXPECT_EQ(fs::path(cartelle[i]).filename().string().rfind("Recording ", 0), 0u) << cartelle[i];
        EXPECT_EQ(file_con_estensione(cartelle[i], ".mov").size(), 1u) << cartelle[i];
        for (size_t j = 0; j < i; ++j) EXPECT_NE(cartelle[i], cartelle[j]);
    }
}

TEST(RegistratoreInterattivo, ARefusedStartKeepsTheOperatorsNameAndLeavesNoFolder) {
    Casa c;
    auto p = c.avvia();
    ASSERT_TRUE(p->attendi_testo(c.riga_pagina())) << p->uscita();
    const fs::path dest(c.destinazione);

    // A name that already holds tracks: refused before anything is made.
    fs::create_directories(dest / "Old take");
    std::ofstream(dest / "Old take" / "Cam 1.mov") << "not overwritten";
    destinazione(c, "&nome=Old%20take");
    EXPECT_EQ(c.chiedi("/rec?armate=0&forza=1"),
              "{\"errore\":\"the folder already contains MOV files: record to a new folder so they are not "
              "overwritten\"}");
    EXPECT_EQ(valore_json(c.chiedi("/impostazioni"), "nome"), "Old take");
    EXPECT_EQ(leggi_file(dest / "Old take" / "Cam 1.mov"), "not overwritten");

    // Track names become file names: the track list's rule, on the server.
    for (const char* nome : {"a%0Ab%09c", "quote%22d", "back%5Cslash"})
        EXPECT_EQ(c.chiedi(std::string("/rec?armate=0&forza=1&nome0=") + nome),
                  "{\"errore\":\"invalid track name for Simulated Input (1): it cannot hold a control "
                  "character, a double quote or a backslash\"}")
            << nome;
    EXPECT_EQ(valore_json(c.chiedi("/stato"), "fase"), "ferma");

    // A start the worker refuses (a file is in the folder's way): the name
    // comes back to its field, and no folder is shown as the last recording.
    std::ofstream(dest / "Tight drive") << "in the way";
    destinazione(c, "&nome=Tight%20drive");
    EXPECT_EQ(valore_json(c.chiedi("/rec?armate=0&forza=1"), "errore"), "");
    std::string stato = attendi_stato(c, [](const std::string& s) {
        return fase(s) == "ferma" && valore_json(parte(s, "impostazioni"), "nome") == "Tight drive";
    });
    EXPECT_NE(valore_json(stato, "errore").find("cannot create the folder"), std::string::npos) << stato;
    EXPECT_NE(valore_json(stato, "errore_tc"), "0") << stato;
    EXPECT_EQ(stato.find("\"cartella\":\"" + (dest / "Tight drive").string()), std::string::npos) << stato;
    EXPECT_TRUE(fs::is_regular_file(dest / "Tight drive"));

    // With the way clear the same name records, as typed.
    fs::remove(dest / "Tight drive");
    EXPECT_EQ(registra(c), (dest / "Tight drive").string());
    ferma(c);
    EXPECT_EQ(file_con_estensione(dest / "Tight drive", ".mov").size(), 1u);
    EXPECT_EQ(c.chiedi("/esci"), "{\"ok\":true}");
    EXPECT_EQ(p->attendi().codice, 0) << p->uscita();
}

TEST(RegistratoreInterattivo, AnEndRequestStopsThePageRecordingWholeThenCloses) {
    const struct {
        int segnale;
        const char* nome;
    } casi[] = {{SIGINT, "Ctrl-C"}, {SIGTERM, "termination request"}, {SIGHUP, "terminal closed"}};
    for (const auto& caso : casi) {
        SCOPED_TRACE(caso.nome);
        Casa c;
        auto p = c.avvia();
        ASSERT_TRUE(p->attendi_testo(c.riga_pagina())) << p->uscita();
        destinazione(c);
        const fs::path cartella = registra(c, "0,1");
        attendi_stato(c, [](const std::string& s) { return numero(s, "secondi") >= 2.0; });
        p->segnala(caso.segnale);
        const RisultatoProcesso fine = p->attendi();
        EXPECT_EQ(fine.codice, 0) << fine.uscita;
        EXPECT_NE(fine.uscita.find(std::string(caso.nome) + ": stopping the recording, then closing\n"),
                  std::string::npos)
            << fine.uscita;
        for (const char* f : {"registrazione.json", "rapporto.txt", "carico.json"})
            EXPECT_TRUE(fs::exists(cartella / f)) << f;
        EXPECT_EQ(errore_json(leggi_file(cartella / "carico.json")), "");
        EXPECT_FALSE(fs::exists(cartella / "RECORDING IN PROGRESS.txt"));
        EXPECT_FALSE(fs::exists(cartella / "riserva.tmp"));
        const std::vector<std::string> mov = file_con_estensione(cartella, ".mov");
        ASSERT_EQ(mov.size(), 2u);
        const FattiTraccia a = leggi_traccia(cartella / fs::path(mov[0]).stem());
        const FattiTraccia b = leggi_traccia(cartella / fs::path(mov[1]).stem());
        // Closed as STOP closes them: both readable, the same frames and start.
        EXPECT_GT(a.fotogrammi, 25);
        EXPECT_EQ(a.fotogrammi, b.fotogrammi);
        EXPECT_EQ(a.timecode, b.timecode);
        EXPECT_EQ(a.campioni_mov, a.campioni_wav);
    }
}

TEST(RegistratoreInterattivo, AnInterruptedTakeIsFoundAndRepairedAtTheNextOpen) {
    Casa c;
    fs::path cartella;
    {
        auto p = c.avvia();
        ASSERT_TRUE(p->attendi_testo(c.riga_pagina())) << p->uscita();
        destinazione(c);
        cartella = registra(c, "0,1");
        attendi_stato(c, [](const std::string& s) { return numero(s, "secondi") >= 3.0; });
        p->uccidi();
        p->attendi();
    }
    ASSERT_TRUE(fs::exists(cartella / "RECORDING IN PROGRESS.txt"));

    auto p = c.avvia();
    ASSERT_TRUE(p->attendi_testo(c.riga_pagina())) << p->uscita();
    EXPECT_TRUE(p->attendi_testo("⚠ interrupted recording found: " + cartella.string())) << p->uscita();
    const std::string stato = attendi_stato(c, [](const std::string& s) {
        return valore_json(parte(s, "interrotte"), "stato") == "riparata" ||
               valore_json(parte(s, "interrotte"), "stato") == "non riparata";
    });
    const std::string interrotte = parte(stato, "interrotte");
    EXPECT_EQ(valore_json(interrotte, "cartella"), cartella.string()) << interrotte;
    EXPECT_EQ(valore_json(interrotte, "stato"), "riparata") << interrotte;
    EXPECT_NE(valore_json(interrotte, "esito").find("tracks repaired: "), std::string::npos) << interrotte;
    EXPECT_FALSE(fs::exists(cartella / "RECORDING IN PROGRESS.txt"));
    const FattiTraccia a = leggi_traccia(cartella / "Simulated Input (1)");
    const FattiTraccia b = leggi_traccia(cartella / "Simulated Input (2)");
    EXPECT_GT(a.fotogrammi, 0);
    EXPECT_EQ(a.fotogrammi, b.fotogrammi);
    // Only recordings of this recorder can be asked for again.
    EXPECT_EQ(c.chiedi("/ripara?cartella=%2Fetc"),
              "{\"errore\":\"this folder is not a recording of this recorder\"}");
    EXPECT_EQ(c.chiedi("/esci"), "{\"ok\":true}");
    EXPECT_EQ(p->attendi().codice, 0) << p->uscita();
}

// A drive that refuses more bytes (here: a file size limit on the recorder,
// the same error path as a full drive) fails the tracks while recording.
TEST(RegistratoreInterattivo, AFailingTrackIsShownWhileItRecordsAndAfterTheStop) {
    if (!fs::exists("/usr/bin/prlimit")) GTEST_SKIP() << "prlimit (util-linux) is not installed";
    Casa c;
    ProcessoInCorso p("/usr/bin/prlimit", {"--fsize=12000000", "--", PELAGORA_EXE, "--senza-browser"},
                      c.ambiente());
    ASSERT_TRUE(p.attendi_testo(c.riga_pagina())) << p.uscita();
    destinazione(c);
    const fs::path cartella = registra(c, "0");
    std::string stato = attendi_stato(c, [](const std::string& s) {
        return valore_json(parte(s, "tracce"), "errore") != "" && numero(s, "persi") > 0;
    });
    EXPECT_EQ(fase(stato), "registra") << stato;
    EXPECT_NE(valore_json(parte(stato, "tracce"), "errore").find("File too large"), std::string::npos)
        << stato;

    ferma(c);
    stato = c.chiedi("/stato");
    const std::string ultima = parte(stato, "ultima");
    EXPECT_EQ(valore_json(ultima, "cartella"), cartella.string()) << ultima;
    EXPECT_EQ(valore_json(ultima, "esito"), "errori") << ultima;
    EXPECT_EQ(valore_json(ultima, "da_riparare"), "true") << ultima;
    EXPECT_EQ(valore_json(ultima, "tracce"), "1") << ultima;
    EXPECT_GT(std::atol(valore_json(ultima, "persi").c_str()), 0) << ultima;
    EXPECT_NE(parte(ultima, "errori").find("File too large"), std::string::npos) << ultima;
    // The records are written whatever failed.
    for (const char* f : {"registrazione.json", "rapporto.txt", "carico.json"})
        EXPECT_TRUE(fs::exists(cartella / f)) << f;
    EXPECT_TRUE(fs::exists(cartella / "RECORDING IN PROGRESS.txt"));
    EXPECT_EQ(c.chiedi("/esci"), "{\"ok\":true}");
    EXPECT_EQ(p.attendi().codice, 0) << p.uscita();
}

// A start worker that throws (here: memory refused by an address-space limit
// put on the running recorder) leaves a phase the operator can act on, and
// REC works again once memory is there.
TEST(RegistratoreInterattivo, AStartWorkerThatThrowsComesBackToStopped) {
    Casa c;
    auto p = c.avvia();
    ASSERT_TRUE(p->attendi_testo(c.riga_pagina())) << p->uscita();
    ASSERT_TRUE(p->attendi_testo("4 inputs open in preview")) << p->uscita();
    destinazione(c);
    const std::string stato_processo = leggi_file("/proc/" + std::to_string(p->pid()) + "/status");
    const size_t vm = stato_processo.find("VmSize:");
    ASSERT_NE(vm, std::string::npos);
    const rlim_t ora = static_cast<rlim_t>(std::atoll(stato_processo.c_str() + vm + 7)) * 1024;
    // Room for the page server's small needs, not for four tracks' frames.
    struct rlimit stretto {
        ora + (96 << 20), RLIM_INFINITY
    };
    ASSERT_EQ(prlimit(p->pid(), RLIMIT_AS, &stretto, nullptr), 0);
    EXPECT_EQ(valore_json(c.chiedi("/rec?armate=0,1,2,3&forza=1"), "errore"), "");
    std::string stato = attendi_stato(c, [](const std::string& s) { return fase(s) != "partenza"; });
    EXPECT_EQ(fase(stato), "ferma") << stato << p->uscita();
    EXPECT_NE(valore_json(stato, "errore"), "") << stato;

    struct rlimit libero {
        RLIM_INFINITY, RLIM_INFINITY
    };
    ASSERT_EQ(prlimit(p->pid(), RLIMIT_AS, &libero, nullptr), 0);
    const fs::path cartella = registra(c, "0");
    ferma(c);
    EXPECT_EQ(file_con_estensione(cartella, ".mov").size(), 1u);
    EXPECT_EQ(c.chiedi("/esci"), "{\"ok\":true}");
    EXPECT_EQ(p->attendi().codice, 0) << p->uscita();
}

// A route that runs a slow script never holds the page server: STOP and the
// status are answered while it runs.
TEST(RegistratoreInterattivo, ASlowScriptRouteDoesNotHoldTheServer) {
    Casa c;
    // A copy of the program beside a "script" folder of our own: a clip
    // lister that waits until the test lets it answer.
    const fs::path programma = fs::path(c.casa.casa.percorso) / "programma";
    fs::create_directories(programma / "script");
    fs::copy_file(PELAGORA_EXE, programma / "pelagora");
    const fs::path partito = programma / "partito";
    const fs::path via = programma / "via";
    std::ofstream(programma / "script" / "clip_hyperdeck.py")
        << "import os, time\nopen(" << stringa_json(partito.string()) << ", 'w').close()\n"
        << "for _ in range(1200):\n    if os.path.exists(" << stringa_json(via.string()) << "): break\n"
        << "    time.sleep(0.1)\nprint('{\"clip\": []}')\n";
    ProcessoInCorso p((programma / "pelagora").string(), {"--senza-browser"}, c.ambiente());
    ASSERT_TRUE(p.attendi_testo(c.riga_pagina())) << p.uscita();
    destinazione(c, "&resolve=false");
    // The clips are listed for a recording of this recorder's own, with a cut log.
    const fs::path registrazione = registra(c, "0");
    ferma(c);
    std::ofstream(registrazione / "atem.jsonl") << "";
    registra(c, "0");
    auto elenco = std::async(std::launch::async, [&] {
        return corpo_di(
            get(c.porta,
                "/hyperdeck/elenco?registrazione=" + registrazione.string() + "&cartella=" + c.destinazione,
                {}, 200));
    });
    const auto limite = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!fs::exists(partito) && std::chrono::steady_clock::now() < limite)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(fs::exists(partito)) << p.uscita();
    // The script is still waiting: everything else is answered meanwhile.
    EXPECT_EQ(errore_json(c.chiedi("/stato")), "");
    EXPECT_EQ(c.chiedi("/stop"), "{\"ok\":true}");
    attendi_stato(c, [](const std::string& s) { return fase(s) == "ferma"; });
    EXPECT_EQ(elenco.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    std::ofstream(via) << "";
    EXPECT_EQ(elenco.get(), "{\"clip\": []}\n");
    EXPECT_EQ(c.chiedi("/esci"), "{\"ok\":true}");
    EXPECT_EQ(p.attendi().codice, 0) << p.uscita();
}

// A drive that really fills up (a small file system of the test's own): the
// tracks fail with the system's reason, the status says so while recording,
// and the records still reach the drive.
TEST(RegistratoreInterattivo, AFullDriveFailsTheTracksAndKeepsTheRecords) {
    Casa c;
    const fs::path piccolo = fs::path(c.casa.casa.percorso) / "piccolo";
    fs::create_directories(piccolo);
    const std::string monta = "mount -t tmpfs -o size=40m tmpfs '" + piccolo.string() + "' 2>/dev/null";
    if (std::system(monta.c_str()) != 0)
        GTEST_SKIP() << "a small file system cannot be mounted here (it needs root)";
    struct Smonta {
        fs::path p;
        ~Smonta() { std::system(("umount -l '" + p.string() + "'").c_str()); }
    } smonta{piccolo};

    auto p = c.avvia();
    ASSERT_TRUE(p->attendi_testo(c.riga_pagina())) << p->uscita();
    EXPECT_EQ(valore_json(c.chiedi("/impostazioni?cartella=" + piccolo.string()), "errore"), "");
    const fs::path cartella = registra(c, "0,1");
    std::string stato = attendi_stato(c, [](const std::string& s) {
        return valore_json(parte(s, "tracce"), "errore") != "" && numero(s, "persi") > 0;
    });
    EXPECT_EQ(fase(stato), "registra") << stato;
    EXPECT_NE(valore_json(parte(stato, "tracce"), "errore").find("No space left on device"), std::string::npos)
        << stato;
    ferma(c);
    const std::string ultima = parte(c.chiedi("/stato"), "ultima");
    EXPECT_EQ(valore_json(ultima, "esito"), "errori") << ultima;
    EXPECT_EQ(valore_json(ultima, "da_riparare"), "true") << ultima;
    for (const char* f : {"registrazione.json", "rapporto.txt", "carico.json"}) {
        std::error_code ec;
        EXPECT_GT(fs::file_size(cartella / f, ec), 10u) << f << ": " << ec.message();
    }
    EXPECT_EQ(errore_json(leggi_file(cartella / "registrazione.json")), "");
    EXPECT_EQ(errore_json(leggi_file(cartella / "carico.json")), "");
    EXPECT_EQ(c.chiedi("/esci"), "{\"ok\":true}");
    EXPECT_EQ(p->attendi().codice, 0) << p->uscita();
}

namespace {

// Polls "/analisi" until the system check is inside its encode test (a hang
// guard of five minutes: the steps before it probe the machine).
bool attendi_prova_codifica(const Casa& c) {
    const auto limite = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (std::chrono::steady_clock::now() < limite) {
        if (c.chiedi("/analisi").find("{\"nome\":\"DNxHD encoding test\",\"stato\":\"in corso\"") !=
            std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

}  // namespace

// A second copy (a double-click on the icon while the first records) finds
// the port taken before it opens an input or starts a check or a search.
TEST(RegistratoreInterattivo, ASecondCopyLeavesBeforeItStartsAnything) {
    Casa c;
    auto p = c.avvia();
    ASSERT_TRUE(p->attendi_testo(c.riga_pagina())) << p->uscita();
    const std::string macchina = leggi_file(c.casa.utente() / "macchina.json");

    // "--controllo" asks for a check: the second copy must not start it.
    const RisultatoProcesso secondo =
        esegui_processo(PELAGORA_EXE, {"--senza-browser", "--controllo"}, c.ambiente(), {}, 120);
    EXPECT_EQ(secondo.codice, 1) << secondo.uscita;
    EXPECT_NE(secondo.uscita.find("⚠ marker: port " + std::to_string(c.porta) +
                                  " is already in use: is another recorder already open?\n"),
              std::string::npos)
        << secondo.uscita;
    for (const char* mai : {"system check", "inputs open in preview", "Pelagora: the page is http"})
        EXPECT_EQ(secondo.uscita.find(mai), std::string::npos) << mai << "\n" << secondo.uscita;
    EXPECT_EQ(leggi_file(c.casa.utente() / "macchina.json"), macchina);
    EXPECT_EQ(errore_json(c.chiedi("/stato")), "");  // the first copy serves on

    EXPECT_EQ(c.chiedi("/esci"), "{\"ok\":true}");
    EXPECT_EQ(p->attendi().codice, 0) << p->uscita();
}

// "quit" while the check runs its encode test cancels the check: the program
// closes without waiting for the test, and stores no half-check.
TEST(RegistratoreInterattivo, QuitDuringTheCheckCancelsIt) {
    Casa c;
    const std::string macchina = leggi_file(c.casa.utente() / "macchina.json");
    auto p = c.avvia({"--senza-browser", "--controllo"});
    ASSERT_TRUE(p->attendi_testo("system check: check requested\n")) << p->uscita();
    ASSERT_TRUE(p->attendi_testo(c.riga_pagina())) << p->uscita();
    ASSERT_TRUE(attendi_prova_codifica(c)) << p->uscita();

    p->scrivi("quit\n");
    EXPECT_EQ(p->attendi().codice, 0) << p->uscita();
    const std::string uscita = p->uscita();
    EXPECT_NE(uscita.find("system check cancelled\n"), std::string::npos) << uscita;
    EXPECT_LT(uscita.find("closing\n"), uscita.find("system check cancelled\n")) << uscita;
    EXPECT_EQ(leggi_file(c.casa.utente() / "macchina.json"), macchina) << "the encode test never finished";
}

// REC from the page while the check runs: the check is stopped and waited
// for before the recording's own checks and tracks start, and the console
// and "/stato" say so.
TEST(RegistratoreInterattivo, RecStopsARunningCheckFirst) {
    Casa c;
    const std::string macchina = leggi_file(c.casa.utente() / "macchina.json");
    auto p = c.avvia({"--senza-browser", "--controllo"});
    ASSERT_TRUE(p->attendi_testo(c.riga_pagina())) << p->uscita();
    EXPECT_EQ(c.chiedi("/apri"), "{\"ok\":true}");
    ASSERT_TRUE(p->attendi_testo("4 inputs open in preview")) << p->uscita();
    c.chiedi("/impostazioni?cartella=" + c.destinazione + "&nome=Show");
    ASSERT_TRUE(attendi_prova_codifica(c)) << p->uscita();

    EXPECT_EQ(c.chiedi("/rec?armate=0&forza=1"),
              "{\"ok\":true,\"cartella\":" + stringa_json((fs::path(c.destinazione) / "Show").string()) + "}");
    const std::string stato =
        attendi_stato(c, [](const std::string& d) { return valore_json(d, "fase") == "registra"; });
    EXPECT_EQ(valore_json(stato, "lavori_fermati"), "REC stopped the system check: run it again after the recording")
        << stato;
    const std::string analisi = c.chiedi("/analisi");
    EXPECT_NE(analisi.find("\"in_corso\":false,\"annullato\":true"), std::string::npos) << analisi;

    EXPECT_EQ(c.chiedi("/stop"), "{\"ok\":true}");
    attendi_stato(c, [](const std::string& d) { return valore_json(d, "fase") == "ferma"; });
    EXPECT_EQ(c.chiedi("/esci"), "{\"ok\":true}");
    EXPECT_EQ(p->attendi().codice, 0) << p->uscita();
    const std::string uscita = p->uscita();
    const size_t annullato = uscita.find("system check cancelled\n");
    const size_t detto = uscita.find("REC stopped the system check: run it again after the recording\n");
    ASSERT_NE(annullato, std::string::npos) << uscita;
    ASSERT_NE(detto, std::string::npos) << uscita;
    EXPECT_LT(annullato, detto) << uscita;
    EXPECT_LT(detto, uscita.find("start at ")) << "the recording starts after the check has ended\n" << uscita;
    EXPECT_EQ(leggi_file(c.casa.utente() / "macchina.json"), macchina);
    EXPECT_TRUE(fs::exists(fs::path(c.destinazione) / "Show" / "registrazione.json"));
}
