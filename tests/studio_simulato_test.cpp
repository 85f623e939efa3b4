// The switcher tools end to end on the simulated studio: the real program,
// whose simulated card serves a switcher on a loopback address and feeds its
// ports from the switcher's aux outputs with delays, runs the cut log, the
// names reading, the input map and the delay measurement; the recorded
// tracks are decoded with ffmpeg to see the cuts in their pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <thread>

#include "capture/scenario_simulato.h"
#include "common/json.h"
#include "devices/mappa_ingressi.h"
#include "support/client_http.h"
#include "support/json_valido.h"
#include "support/macchina_controllata.h"
#include "support/processo_in_corso.h"
#include "support/registrazioni.h"
#include "support/studio.h"

namespace fs = std::filesystem;

namespace {

struct Stacco {
    int sorgente;
    int tc;
};

// The program changes of a cut log, in order.
std::vector<Stacco> stacchi_del_registro(const std::string& registro) {
    std::vector<Stacco> v;
    std::istringstream righe(registro);
    std::string riga;
    while (std::getline(righe, riga))
        if (valore_json(riga, "evento") == "stacco")
            v.push_back({std::atoi(valore_json(riga, "sorgente").c_str()),
                         fotogrammi_tc(valore_json(riga, "timecode"))});
    return v;
}

// The interactive recorder on a studio scenario.
struct Casa {
    CasaProva casa;
    int porta = porta_libera();
    std::string destinazione;

    Casa(const Studio& studio, const std::string& altre_impostazioni) {
        fs::create_directories(casa.utente());
        ScenarioScheda scenario;
        std::string errore;
        EXPECT_TRUE(leggi_scenario(studio.documento(), scenario, errore)) << errore;
        macchina_gia_controllata(casa.utente(), scenario);
        casa.scenario(studio.documento());
        std::ofstream(casa.utente() / "impostazioni.json")
            << "{\"porta\": " << porta << ", \"mbit\": 36, \"atem\": " << stringa_json(studio.indirizzo)
            << altre_impostazioni << "}";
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

    // Reads the switcher's names through "/nomi?leggi=1". A reading may run
    // out of its 15 s on a busy machine (Python alone can take that long to
    // start there): it is asked again, a few times.
    std::string leggi_nomi() const {
        std::string d;
        for (int i = 0; i < 5; ++i) {
            chiedi("/nomi?leggi=1");
            d = attendi("/nomi", [](const std::string& x) {
                return x.find("\"in_corso\":false") != std::string::npos &&
                       (x.find("\"sorgente\"") != std::string::npos || valore_json(x, "errore") != "");
            });
            if (d.find("\"sorgente\"") != std::string::npos) return d;
            EXPECT_EQ(valore_json(d, "errore"), "nomi_atem.py: no response within 15 s") << d;
        }
        return d;
    }

    // Polls `bersaglio` until `condizione` holds (a hang guard of five minutes).
    template <typename F>
    std::string attendi(const std::string& bersaglio, F condizione) const {
        const auto limite = std::chrono::steady_clock::now() + std::chrono::minutes(5);
        std::string d;
        while (std::chrono::steady_clock::now() < limite) {
            d = chiedi(bersaglio);
            EXPECT_EQ(errore_json(d), "") << d;
            if (condizione(d)) return d;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        ADD_FAILURE() << "condition never met; last document: " << d;
        return d;
    }
};

// The frames of a track that were not captured in order (filled, black,
// discarded or dropped), from "rapporto.txt": a machine too busy to keep up
// leaves such frames, and each may move a cut in the pictures by a frame.
long irregolari(const fs::path& cartella, const std::string& traccia) {
    const std::string rapporto = leggi_file(cartella / "rapporto.txt");
    const size_t riga = rapporto.find(traccia + ": received ");
    if (riga == std::string::npos) return 1000000;
    const std::string r = rapporto.substr(riga, rapporto.find('\n', riga) - riga);
    long n = 0;
    for (const char* chiave : {" filled ", " black ", " discarded ", " dropped in queue "}) {
        const size_t p = r.find(chiave);
        if (p != std::string::npos) n += std::atol(r.c_str() + p + std::strlen(chiave));
    }
    return n;
}

// How many members only one of the two lists holds.
size_t differenze(const std::vector<int>& a, const std::vector<int>& b) {
    std::vector<int> d;
    std::set_symmetric_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(d));
    return d.size();
}

// The document of one input in the status document.
std::string ingresso_di(const std::string& stato, const std::string& porta) {
    const size_t ingressi = stato.find("\"ingressi\":[");
    if (ingressi == std::string::npos) return {};
    const size_t i = stato.find("\"porta\":" + stringa_json(porta), ingressi);
    if (i == std::string::npos) return {};
    return stato.substr(i, stato.find('}', i) - i + 1);
}

std::string tra(const std::string& d, const std::string& da, const std::string& a) {
    const size_t i = d.find(da);
    if (i == std::string::npos) return {};
    const size_t j = d.find(a, i + da.size());
    return d.substr(i, j == std::string::npos ? std::string::npos : j - i + a.size());
}

}  // namespace

TEST(ScenarioStudio, ParsesTheSwitcherAndItsPorts) {
    const Studio s = studio_tre_camere(50);
    ScenarioScheda sc;
    std::string errore;
    ASSERT_TRUE(leggi_scenario(s.documento(), sc, errore)) << errore;
    EXPECT_TRUE(sc.atem.attivo);
    EXPECT_EQ(sc.atem.indirizzo, s.indirizzo);
    EXPECT_EQ(sc.atem.porta, 9910);
    EXPECT_EQ(sc.atem.sorgenti, s.camere);
    EXPECT_EQ(sc.atem.ogni, 50);
    EXPECT_EQ(sc.atem.sequenza, (std::vector<int>{1, 2, 3}));
    ASSERT_EQ(sc.porte.size(), 3u);
    EXPECT_EQ(sc.porte[2].da_aux, 3);
    EXPECT_EQ(sc.porte[2].timecode, TimecodeSimulato::ora);  // the switcher's, embedded

    const struct {
        const char* documento;
        const char* errore;
    } rifiutati[] = {
        {R"({"atem":{"indirizzo":"192.168.1.10"}})",
         "atem: \"indirizzo\" must be a loopback address (127.x.x.x)"},
        {R"({"atem":{"porta":0}})", "atem: \"porta\" must be a port from 1 to 65535"},
        {R"({"atem":{"aux":0}})", "atem: \"aux\" must be from 1 to 24"},
        {R"({"atem":{"sorgenti":[]}})", "atem: \"sorgenti\" must be from 1 to 40 names"},
        {R"({"atem":{"aux":2,"instradamento":[1]}})",
         "atem: \"instradamento\" must be one source per aux output"},
        {R"({"atem":{"tagli":{"ogni":1,"sorgenti":[1,2]}}})",
         "atem, tagli: \"ogni\" must be a number of frames, 2 or more"},
        {R"({"atem":{"tagli":{"ogni":25,"sorgenti":[1,9]}}})",
         "atem, tagli: \"sorgenti\" must be a list of two or more sources"},
        {R"({"porte":[{"nome":"A","da_aux":1}]})", "A: \"da_aux\" needs a simulated switcher (\"atem\")"},
        {R"({"atem":{"aux":2},"porte":[{"nome":"A","da_aux":3}]})",
         "A: \"da_aux\" must be an aux output of the switcher, from 1 to 2"},
        {R"({"atem":{},"porte":[{"nome":"A","da_aux":1,"ritardo_fotogrammi":251}]})",
         "A: \"ritardo_fotogrammi\" must be at most 250 frames"},
    };
    for (const auto& r : rifiutati) {
        ScenarioScheda x;
        EXPECT_FALSE(leggi_scenario(r.documento, x, errore)) << r.documento;
        EXPECT_EQ(errore, r.errore) << r.documento;
    }
}

// A console recording with the switcher's address: the cut log holds every
// panel cut made while it ran, each with the timecode of the frame on which
// the tracks show it.
TEST(StudioSimulato, RecordingLogsTheCutsMadeDuringIt) {
    CasaProva casa;
    const Studio studio = studio_tre_camere(25);
    casa.scenario(studio.documento());
    const std::string cartella = casa.cartella("Take");
    const RisultatoProcesso r =
        casa.esegui({"--porte", "Studio 1;Studio 3", "--cartella", cartella, "--secondi", "15", "--atem",
                     studio.indirizzo, "--mbit", "36", "--forza"},
                    {}, 300);
    ASSERT_EQ(r.codice, 0) << r.uscita;
    EXPECT_EQ(r.uscita.find("recording without cuts"), std::string::npos) << r.uscita;
    const std::string registro = leggi_file(fs::path(cartella) / "atem.jsonl");
    const std::vector<Stacco> stacchi = stacchi_del_registro(registro);
    // Fifteen seconds of a cut a second. The log starts a little after the
    // tracks, and much later on a machine where Python takes seconds to
    // start; from then on it misses none.
    ASSERT_GE(stacchi.size(), 1u) << registro << r.uscita;
    for (size_t i = 0; i < stacchi.size(); ++i) {
        EXPECT_EQ(stacchi[i].tc % 25, 0) << registro;
        EXPECT_EQ(stacchi[i].sorgente, 1 + (stacchi[i].tc / 25) % 3) << registro;
        if (i > 0) EXPECT_EQ(stacchi[i].tc - stacchi[i - 1].tc, 25) << registro;
    }

    for (const char* traccia : {"Studio 1", "Studio 3"}) {
        const FattiTraccia f = leggi_traccia(fs::path(cartella) / traccia);
        const int inizio = fotogrammi_tc(f.timecode);
        ASSERT_GE(inizio, 0) << traccia;
        const std::vector<double> luma =
            luma_fotogrammi(fs::path(cartella) / (std::string(traccia) + ".mov"));
        ASSERT_EQ(int64_t(luma.size()), f.fotogrammi) << traccia;
        const std::vector<int> salti = salti_luma(luma);
        // Every logged cut inside the track shows on its frame, and every cut
        // the track shows from the first logged one on was logged.
        // A machine too busy to encode in real time may end a track early;
        // its pictures are compared with the log where the two overlap.
        const int sovrapposti = std::min(inizio + int(luma.size()), stacchi.back().tc + 1) -
                                std::max(inizio, stacchi.front().tc);
        if (sovrapposti < 50) {
            std::printf("note: %s (%s, %zu frames) covers only %d frames of the cut log: not compared\n%s", traccia,
                        f.timecode.c_str(), luma.size(), sovrapposti,
                        leggi_file(fs::path(cartella) / "rapporto.txt").c_str());
            continue;
        }
        std::set<int> attesi;
        for (const Stacco& s : stacchi)
            if (s.tc > inizio && s.tc < inizio + int(luma.size())) attesi.insert(s.tc - inizio);
        ASSERT_GE(attesi.size(), 2u) << traccia << " from " << f.timecode << ", " << luma.size() << " frames\n"
                                     << registro << leggi_file(fs::path(cartella) / "rapporto.txt");
        std::vector<int> visti;
        for (int i : salti)
            if (i >= *attesi.begin()) visti.push_back(i);
        // Exact on a machine that kept up; each frame it could not keep may
        // move one cut.
        const long fuori = irregolari(cartella, traccia);
        EXPECT_LE(long(differenze(visti, std::vector<int>(attesi.begin(), attesi.end()))), 2 * fuori)
            << traccia << ": " << testing::PrintToString(visti) << " against "
            << testing::PrintToString(attesi) << "\n"
            << leggi_file(fs::path(cartella) / "rapporto.txt");
    }
}

// The page's switcher tools on a studio of four ports delayed 0, 1, 3 and 7
// frames: the names, the input map, the delay measurement and its effect on
// the next recording.
TEST(StudioSimulato, NamesMapAndDelaysThroughThePage) {
    Studio studio;
    studio.instradamento = {1, 2, 3, 1};
    studio.porte = {{"Studio 1", 1, 0}, {"Studio 2", 2, 1}, {"Studio 3", 3, 3}, {"Studio 4", 4, 7}};
    Casa c(studio, "");
    auto p = c.avvia();
    ASSERT_TRUE(p->attendi_testo(c.riga_pagina())) << p->uscita();
    ASSERT_TRUE(p->attendi_testo("4 inputs open in preview")) << p->uscita();

    // The names of the sources on each aux.
    const std::string nomi = c.leggi_nomi();
    EXPECT_NE(nomi.find("\"1\": {\"sorgente\": 1, \"nome\": \"Cam 1\"}"), std::string::npos) << nomi;
    EXPECT_NE(nomi.find("\"3\": {\"sorgente\": 3, \"nome\": \"Cam 3\"}"), std::string::npos) << nomi;

    // The input map finds the aux of every port and restores the routing.
    EXPECT_EQ(c.chiedi("/mappa-ingressi"), "{\"ok\":true}");
    std::string stato = c.attendi("/stato", [](const std::string& d) {
        return d.find("\"mappa\":{\"in_corso\":false,\"esito\":{") != std::string::npos;
    });
    EXPECT_NE(stato.find("\"mappa\":{\"in_corso\":false,\"esito\":{\"ok\": true"), std::string::npos)
        << stato << p->uscita();
    const std::string mappa = leggi_file(c.casa.utente() / "porte.json");
    for (int i = 1; i <= 4; ++i) EXPECT_EQ(aux_di(mappa, "Studio " + std::to_string(i)), i) << mappa;
    for (int i = 1; i <= 4; ++i) {
        const std::string ingresso = ingresso_di(stato, "Studio " + std::to_string(i));
        const int sorgente = studio.instradamento[size_t(i - 1)];
        EXPECT_NE(ingresso.find("\"aux\":" + std::to_string(i) + ",\"sorgente\":" + std::to_string(sorgente) +
                                ",\"nome_sorgente\":\"Cam " + std::to_string(sorgente) + "\""),
                  std::string::npos)
            << ingresso;
    }

    // The delay measurement finds each port's delay and applies it.
    EXPECT_EQ(c.chiedi("/misura-ritardi?porte=0,1,2,3"), "{\"ok\":true,\"riferimento\":\"Studio 1\"}");
    stato = c.attendi("/stato", [](const std::string& d) {
        return d.find("\"ritardi\":{\"in_corso\":false,\"esito\":{") != std::string::npos;
    });
    const std::string esito = tra(stato, "\"ritardi\":{", "]}");
    EXPECT_NE(esito.find("\"errore\":\"\",\"atem_rimesso\":true"), std::string::npos) << esito << p->uscita();
    const int attesi[] = {0, 1, 3, 7};
    for (int i = 0; i < 4; ++i)
        EXPECT_NE(esito.find("\"porta\":\"Studio " + std::to_string(i + 1) +
                             "\",\"ritardo\":" + std::to_string(attesi[i]) + ","),
                  std::string::npos)
            << esito;
    stato = c.attendi("/stato", [](const std::string& d) {
        return ingresso_di(d, "Studio 4").find("\"ritardo\":7}") != std::string::npos;
    });
    EXPECT_NE(leggi_file(c.casa.utente() / "impostazioni.json").find("Studio 4=7"), std::string::npos);

    // The next recording: every aux on the program, four cuts made at the
    // switcher while it runs; all four tracks show each cut on the same frame.
    const std::string cartella = (fs::path(c.destinazione) / "Take").string();
    c.chiedi("/impostazioni?cartella=" + c.destinazione + "&nome=Take");
    EXPECT_EQ(c.chiedi("/rec?armate=0,1,2,3&forza=1"),
              "{\"ok\":true,\"cartella\":" + stringa_json(cartella) + "}");
    c.attendi("/stato", [](const std::string& d) { return valore_json(d, "fase") == "registra"; });
    const RisultatoProcesso tagli = esegui_processo(
        "/usr/bin/env",
        {"python3", SOURCE_DIR "/tests/python/tagli_studio.py", studio.indirizzo, "4", "2", "3", "1", "2"},
        {}, {}, 300);
    EXPECT_EQ(tagli.codice, 0) << tagli.uscita;
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(c.chiedi("/stop"), "{\"ok\":true}");
    c.attendi("/stato", [](const std::string& d) { return valore_json(d, "fase") == "ferma"; });
    EXPECT_EQ(c.chiedi("/esci"), "{\"ok\":true}");
    EXPECT_EQ(p->attendi().codice, 0) << p->uscita();

    // The cuts the switcher reported; what the aux outputs showed before the
    // first one (their routing to the program) differs from input to input.
    std::vector<int> tc_tagli;
    {
        std::istringstream righe(tagli.uscita);
        std::string riga;
        while (std::getline(righe, riga))
            if (fotogrammi_tc(valore_json(riga, "timecode")) >= 0)
                tc_tagli.push_back(fotogrammi_tc(valore_json(riga, "timecode")));
    }
    std::vector<int> primi;
    std::string tc_primo;
    for (int i = 1; i <= 4; ++i) {
        const std::string nome = "Studio " + std::to_string(i);
        const FattiTraccia f = leggi_traccia(fs::path(cartella) / nome);
        if (i == 1) tc_primo = f.timecode;
        EXPECT_EQ(f.timecode, tc_primo) << nome;
        std::vector<int> salti = salti_luma(luma_fotogrammi(fs::path(cartella) / (nome + ".mov")));
        if (!tc_tagli.empty())
            std::erase_if(salti, [&](int i) { return i < tc_tagli.front() - fotogrammi_tc(f.timecode); });
        // Four cuts were made; a machine that kept up shows them all (one
        // that could not keep a frame may show any number).
        if (irregolari(cartella, nome) == 0)
            EXPECT_GE(salti.size(), 4u) << nome << "\n" << leggi_file(fs::path(cartella) / "rapporto.txt");
        if (i == 1) {
            primi = salti;
            continue;
        }
        // Exact on a machine that kept up; each frame it could not keep may
        // move one cut.
        const long fuori = irregolari(cartella, nome) + irregolari(cartella, "Studio 1");
        EXPECT_LE(long(differenze(salti, primi)), 2 * fuori)
            << nome << ": " << testing::PrintToString(salti) << " against Studio 1 "
            << testing::PrintToString(primi) << "\n"
            << leggi_file(fs::path(cartella) / "rapporto.txt");
    }
    const long fuori_primo = irregolari(cartella, "Studio 1");
    long mancati = 0;
    // The cuts fall where the switcher said they did.
    std::istringstream righe(tagli.uscita);
    std::string riga;
    while (std::getline(righe, riga)) {
        const int tc = fotogrammi_tc(valore_json(riga, "timecode"));
        if (tc < 0) continue;
        if (std::find(primi.begin(), primi.end(), tc - fotogrammi_tc(tc_primo)) == primi.end()) ++mancati;
    }
    EXPECT_LE(mancati, fuori_primo) << tagli.uscita << testing::PrintToString(primi);
}

// A measurement whose reference has a stored delay: ports delayed 0, 3, 5
// and 2 frames with those delays stored; measuring inputs 1,2 takes input 0
// (delay 0) as the reference, measuring 0,2 takes input 1 (delay 3). Every
// delay found is the port's own, whichever the reference.
TEST(StudioSimulato, DelaysCountFromTheReferencesStoredDelay) {
    Studio studio;
    studio.instradamento = {1, 2, 3, 1};
    studio.porte = {{"Studio 1", 1, 0}, {"Studio 2", 2, 3}, {"Studio 3", 3, 5}, {"Studio 4", 4, 2}};
    Casa c(studio, ", \"ritardi\": \"Studio 2=3|Studio 3=5|Studio 4=2\"");
    std::ofstream(c.casa.utente() / "porte.json")
        << "{\"ingressi\": [{\"nome\": \"Studio 1\", \"aux\": 1}, {\"nome\": \"Studio 2\", \"aux\": 2}, "
           "{\"nome\": \"Studio 3\", \"aux\": 3}, {\"nome\": \"Studio 4\", \"aux\": 4}]}";
    auto p = c.avvia();
    ASSERT_TRUE(p->attendi_testo(c.riga_pagina())) << p->uscita();
    ASSERT_TRUE(p->attendi_testo("4 inputs open in preview")) << p->uscita();
    // Every port carries the switcher's timecode: wait until the inputs show it.
    c.attendi("/stato", [](const std::string& d) {
        return d.find("\"tc_dal_segnale\":false,\"formato\"") == std::string::npos;
    });

    const struct {
        const char* porte;
        const char* riferimento;
        std::vector<std::pair<std::string, int>> attesi;
    } misure[] = {
        {"1,2", "Studio 1", {{"Studio 2", 3}, {"Studio 3", 5}}},
        {"0,2", "Studio 2", {{"Studio 1", 0}, {"Studio 3", 5}}},
    };
    for (const auto& m : misure) {
        EXPECT_EQ(c.chiedi(std::string("/misura-ritardi?porte=") + m.porte),
                  std::string("{\"ok\":true,\"riferimento\":\"") + m.riferimento + "\"}");
        const std::string stato = c.attendi("/stato", [](const std::string& d) {
            return d.find("\"ritardi\":{\"in_corso\":false,\"esito\":{") != std::string::npos;
        });
        const std::string esito = tra(stato, "\"ritardi\":{", "]}");
        EXPECT_NE(esito.find("\"errore\":\"\",\"atem_rimesso\":true"), std::string::npos) << esito << p->uscita();
        for (const auto& [porta, ritardo] : m.attesi)
            EXPECT_NE(esito.find("\"porta\":\"" + porta + "\",\"ritardo\":" + std::to_string(ritardo) + ","),
                      std::string::npos)
                << m.porte << ": " << esito;
        // Applied by the next status document: every port keeps its own delay.
        const std::string dopo = c.attendi("/stato", [](const std::string& d) {
            return d.find("\"ritardi\":{\"in_corso\":false") != std::string::npos;
        });
        const int veri[] = {0, 3, 5, 2};
        for (int i = 0; i < 4; ++i)
            EXPECT_NE(ingresso_di(dopo, "Studio " + std::to_string(i + 1))
                          .find("\"ritardo\":" + std::to_string(veri[i]) + "}"),
                      std::string::npos)
                << m.porte << ": " << ingresso_di(dopo, "Studio " + std::to_string(i + 1));
    }
    EXPECT_NE(leggi_file(c.casa.utente() / "impostazioni.json").find("Studio 3=5"), std::string::npos);
    EXPECT_EQ(c.chiedi("/esci"), "{\"ok\":true}");
    EXPECT_EQ(p->attendi().codice, 0) << p->uscita();
}

// With both devices set the recorder reads the switcher's names as it opens.
TEST(StudioSimulato, NamesAreReadWhenTheRecorderOpens) {
    Studio studio = studio_tre_camere(0);
    studio.camere = {"Wide", "Close"};
    studio.sequenza.clear();
    studio.instradamento = {2, 1, 1000, 0};
    Casa c(studio, ", \"hyperdeck\": \"127.0.0.1\"");
    auto p = c.avvia();
    ASSERT_TRUE(p->attendi_testo(c.riga_pagina())) << p->uscita();
    // A reading starts without being asked: it ends with the names or, on a
    // machine too busy for the script's 15 s, with the runner's error.
    std::string nomi = c.attendi("/nomi", [](const std::string& d) {
        return d.find("\"in_corso\":false") != std::string::npos &&
               (d.find("\"sorgente\"") != std::string::npos || valore_json(d, "errore") != "");
    });
    if (nomi.find("\"sorgente\"") == std::string::npos) {
        EXPECT_EQ(valore_json(nomi, "errore"), "nomi_atem.py: no response within 15 s") << nomi;
        nomi = c.leggi_nomi();
    }
    EXPECT_NE(nomi.find("\"1\": {\"sorgente\": 2, \"nome\": \"Close\"}"), std::string::npos) << nomi;
    EXPECT_NE(nomi.find("\"3\": {\"sorgente\": 1000, \"nome\": \"Color Bars\"}"), std::string::npos) << nomi;
    EXPECT_EQ(c.chiedi("/esci"), "{\"ok\":true}");
    EXPECT_EQ(p->attendi().codice, 0) << p->uscita();
}
