// The system check's routes on the host in process: what they answer, what
// they refuse while recording, and the prerequisites' skip list.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "capture/scenario_simulato.h"
#include "capture/scheda_simulata.h"
#include "common/json.h"
#include "support/json_valido.h"
#include "support/processo.h"
#include "web/host.h"
#include "web/pagine.h"
#include "web/rotte.h"

namespace fs = std::filesystem;

namespace {

// The length check comes first because the subtraction is unsigned and would wrap for a text
// shorter than the ending; an empty ending matches any text.
bool finisce(const std::string& t, const std::string& coda) {
    return t.size() >= coda.size() && t.compare(t.size() - coda.size(), coda.size(), coda) == 0;
}

class RotteAnalisi : public ::testing::Test {
  protected:
    // gtest builds a new fixture object per test, so the tests do not share this folder or the
    // files written under it.
    CartellaTemporanea casa;

    // The environment is set here, before a test calls host(), so the host starts with the
    // temporary folder as its home and with no Resolve path inherited from the machine.
    void SetUp() override {
        setenv("HOME", casa.percorso.c_str(), 1);
        unsetenv("USERPROFILE");
        unsetenv("RESOLVE_SCRIPT_API");
    }
    fs::path utente() const { return fs::path(casa.percorso) / "Pelagora"; }

    // Builds a host on the default simulated card with fixed load readings: zeroed CPU times, 50%
    // of memory with 8 GiB and 4 GiB, and no GPU figure. The comma in the lambdas fills the
    // argument first and then returns true.
    std::unique_ptr<StatoInterfaccia> host() {
        Carico::Sorgenti sorgenti;
        sorgenti.tempi_cpu = [](piattaforma::TempiCpu& t) { return t = {}, true; };
        sorgenti.memoria = [](piattaforma::StatoMemoria& m) {
            return m = {50.0, 8ull << 30, 4ull << 30}, true;
        };
        sorgenti.gpu = [] { return std::optional<double>(); };
        return prepara_host(std::make_unique<SchedaSimulata>(scenario_predefinito()), false, sorgenti);
    }
    // Sends one request through the recorder's handler and returns the body. A refused request
    // still counts as handled, so the refusal code travels separately in r; it restarts from 0 on
    // each call, and 0 means answered.
    static std::string chiedi(StatoInterfaccia& s, const std::string& percorso, const std::string& query = {},
                              int* rifiuto = nullptr) {
        std::string corpo, tipo = "application/json; charset=utf-8";
        int r = 0;
        Richiesta q{percorso, query, corpo, tipo, r};
        EXPECT_TRUE(gestore_registratore(s, q)) << percorso;
        if (rifiuto) *rifiuto = r;
        return corpo;
    }
};

}  // namespace

TEST_F(RotteAnalisi, AnalisiPrimaDiOgniControllo) {
    auto s = host();
    EXPECT_EQ(
        chiedi(*s, "/analisi"),
        "{\"perche\":\"\",\"da_controllare\":false,\"accettato\":false,\"in_corso\":false,\"mai\":true}");
    // The stored document is served until a check starts in this run.
    fs::create_directories(utente());
    // The expected answer further down is this text with its opening brace replaced by the live
    // fields of the host; the rest, line breaks included, goes out unchanged.
    scrivi_file(utente() / "macchina.json", "{\n\"programma\": \"Pelagora\",\n\"verdetto\": \"no\"\n}\n");
    s->perche = "check requested";
    s->da_controllare = true;
    EXPECT_EQ(chiedi(*s, "/analisi"),
              "{\"perche\":\"check requested\",\"da_controllare\":true,\"accettato\":false,\n\"programma\": "
              "\"Pelagora\",\n\"verdetto\": \"no\"\n}\n");
}

TEST_F(RotteAnalisi, ApriPassaAlRegistratore) {
    auto s = host();
    s->da_controllare = true;
    std::string corpo, tipo;
    EXPECT_TRUE(gestore_interfaccia(*s, "/", "", corpo, tipo));
    EXPECT_EQ(corpo, pagina("primo-avvio.html"));
    // Serving the first page must not open the card; the default scenario's four input ports open
    // on /apri, while its fifth port, an output, is not counted.
    EXPECT_TRUE(s->ingressi.ingressi.empty());
    EXPECT_EQ(chiedi(*s, "/apri"), "{\"ok\":true}");
    EXPECT_TRUE(s->accettato);
    EXPECT_EQ(s->ingressi.ingressi.size(), 4u) << "the inputs open when the operator goes on";
    EXPECT_TRUE(gestore_interfaccia(*s, "/", "", corpo, tipo));
    EXPECT_EQ(corpo, pagina("registratore.html"));
}

TEST_F(RotteAnalisi, RifiutiDuranteLaRegistrazione) {
    auto s = host();
    // Setting the phase directly is enough to trigger the refusals; no recording is started.
    s->fase = fase_registra;
    int r = 0;
    EXPECT_EQ(chiedi(*s, "/analisi/avvia", "", &r),
              "{\"errore\":\"the system check cannot run while recording\"}");
    EXPECT_EQ(r, rifiuto_conflitto);
    // The refusal must come before any state changes, otherwise a check would count as started in
    // this run.
    EXPECT_FALSE(s->analisi_avviata);
    EXPECT_EQ(chiedi(*s, "/cerca", "", &r),
              "{\"errore\":\"network search is not available while recording\"}");
    EXPECT_EQ(chiedi(*s, "/misura-disco", "cartella=%2Ftmp", &r),
              "{\"errore\":\"the drive cannot be measured while recording\"}");
    EXPECT_EQ(r, rifiuto_conflitto);
    // Without a folder the same route just reports the measurement's state, so it is answered even
    // while recording.
    EXPECT_EQ(chiedi(*s, "/misura-disco", "", &r), "{\"in_corso\":false,\"mb_s\":-1,\"cartella\":\"\"}");
    EXPECT_EQ(r, 0);
    s->fase = fase_ferma;
}

TEST_F(RotteAnalisi, Dischi) {
    auto s = host();
    // The drives depend on the machine running the test, so just the shape is checked: valid JSON
    // that is an array.
    const std::string d = chiedi(*s, "/dischi");
    EXPECT_EQ(errore_json(d), "") << d;
    EXPECT_EQ(d.front(), '[');
}

TEST_F(RotteAnalisi, Prerequisiti) {
    auto s = host();
    int r = 0;
    EXPECT_EQ(chiedi(*s, "/prerequisiti", "apri=nessuno", &r), "{\"errore\":\"unknown item\"}");
    EXPECT_EQ(r, rifiuto_mancante);
    std::string d = chiedi(*s, "/prerequisiti");
    EXPECT_EQ(errore_json(d), "") << d;
    // The simulated card's driver is recent: it is not missing.
    EXPECT_EQ(d.find("\"id\":\"desktop_video\""), std::string::npos) << d;
    // The driver keeps its own key in the answer even though it is absent from the entries that
    // carry an id.
    EXPECT_NE(valore_json(d, "desktop_video"), "");
    EXPECT_NE(d.find("\"id\":\"resolve\""), std::string::npos) << "no Resolve on a test machine";
    EXPECT_TRUE(finisce(d, ",\"saltati\":[]}")) << d;

    // Valid ids are appended as they come: two requests for resolve leave two entries, while the
    // unknown id between them is dropped without reaching the file.
    chiedi(*s, "/prerequisiti", "salta=resolve");
    chiedi(*s, "/prerequisiti", "salta=ignoto");
    d = chiedi(*s, "/prerequisiti", "salta=resolve");
    EXPECT_TRUE(finisce(d, ",\"saltati\":[\"resolve\",\"resolve\"]}")) << d;
    EXPECT_EQ(leggi_file(utente() / "prerequisites skipped.txt"), "resolve\nresolve\n");
    // Lines written on Windows lose their carriage return.
    scrivi_file(utente() / "prerequisites skipped.txt", "webview2\r\n\r\nresolve\r\n");
    // The same host sees the edited file, so the list is read again at this request; the empty
    // line in the middle yields no entry.
    d = chiedi(*s, "/prerequisiti");
    EXPECT_TRUE(finisce(d, ",\"saltati\":[\"webview2\",\"resolve\"]}")) << d;
}

TEST_F(RotteAnalisi, ResolveDallaVariabile) {
    CartellaTemporanea api;
    fs::create_directories(fs::path(api.percorso) / "Modules");
    // The temporary stream closes at the end of this statement, so the script is on disk before
    // the host looks for it.
    std::ofstream(fs::path(api.percorso) / "Modules" / "DaVinciResolveScript.py") << "#\n";
    setenv("RESOLVE_SCRIPT_API", api.percorso.c_str(), 1);
    auto s = host();
    EXPECT_EQ(chiedi(*s, "/prerequisiti").find("\"id\":\"resolve\""), std::string::npos);
    // The variable belongs to the whole process and would otherwise reach tests that do not use
    // this fixture.
    unsetenv("RESOLVE_SCRIPT_API");
}
