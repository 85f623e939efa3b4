// A folder being recorded is busy: the folder lock itself, then the real
// program refusing to repair or to record again into the folder of a
// recording that is still running, and repairing it as soon as that
// recording has ended or been killed.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>

#include "platform/blocco_cartella.h"
#include "repair/ripara_cartella.h"
#include "support/ffprobe.h"
#include "support/processo_in_corso.h"
#include "support/registrazioni.h"

namespace fs = std::filesystem;
using piattaforma::BloccoCartella;
using piattaforma::EsitoBlocco;

namespace {

std::string leggi_tutto(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// The entries of the folder (recursively), with the bytes of the files that
// a recording no longer writes to.
std::map<std::string, std::string> voci(const fs::path& cartella) {
    std::map<std::string, std::string> r;
    for (const auto& e : fs::recursive_directory_iterator(cartella)) {
        const std::string nome = fs::relative(e.path(), cartella).string();
        const std::string ext = e.path().extension().string();
        const bool vivo = ext == ".mov" || ext == ".wav" || ext == ".csv";
        r[nome] = e.is_regular_file() && !vivo ? leggi_tutto(e.path()) : std::string();
    }
    return r;
}

std::vector<std::string> registra(const std::string& cartella, const std::string& porta) {
    return {"--porte", porta, "--cartella", cartella, "--mbit", "36", "--porta-marker", "0", "--forza"};
}

}  // namespace

TEST(BloccoCartella, OneHolderAtATimeAndNothingLeftBehind) {
    CartellaTemporanea t;
    const fs::path c(t.percorso);
    std::string errore;
    BloccoCartella a, b;
    ASSERT_EQ(a.prendi(c, errore), EsitoBlocco::preso) << errore;
    EXPECT_TRUE(a.preso());
    // A second holder in the same process is refused as another process is.
    EXPECT_EQ(b.prendi(c, errore), EsitoBlocco::occupata);
    EXPECT_FALSE(b.preso());
    a.rilascia();
    EXPECT_FALSE(fs::exists(c / piattaforma::file_blocco_cartella));
    EXPECT_EQ(b.prendi(c, errore), EsitoBlocco::preso) << errore;
    b.rilascia();
    b.rilascia();  // harmless twice
    EXPECT_TRUE(fs::is_empty(c));
}

TEST(BloccoCartella, AFileLeftByADeadHolderIsTakenOver) {
    CartellaTemporanea t;
    const fs::path c(t.percorso);
    std::ofstream(c / piattaforma::file_blocco_cartella) << "";
    std::string errore;
    BloccoCartella a;
    EXPECT_EQ(a.prendi(c, errore), EsitoBlocco::preso) << errore;
    a.rilascia();
    EXPECT_FALSE(fs::exists(c / piattaforma::file_blocco_cartella));
    EXPECT_EQ(a.prendi(c / "missing", errore), EsitoBlocco::fallito);
    EXPECT_NE(errore.find("missing"), std::string::npos) << errore;
}

TEST(BloccoCartella, TheLockDiesWithItsProcess) {
    CartellaTemporanea t;
    const fs::path c(t.percorso);
    int tubo[2];
    ASSERT_EQ(pipe(tubo), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        close(tubo[0]);
        BloccoCartella b;
        std::string errore;
        const char esito = b.prendi(c, errore) == EsitoBlocco::preso ? 'y' : 'n';
        if (write(tubo[1], &esito, 1) != 1) _exit(1);
        for (;;) pause();
    }
    close(tubo[1]);
    char esito = 0;
    ASSERT_EQ(read(tubo[0], &esito, 1), 1);
    close(tubo[0]);
    EXPECT_EQ(esito, 'y');
    std::string errore;
    BloccoCartella b;
    EXPECT_EQ(b.prendi(c, errore), EsitoBlocco::occupata);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    // The holder never let go, yet the folder is free at once.
    EXPECT_EQ(b.prendi(c, errore), EsitoBlocco::preso) << errore;
}

TEST(CartellaOccupata, ALiveRecordingIsNeitherRepairedNorRecordedOver) {
    CasaProva casa;
    const std::string cartella = casa.cartella("live");
    const fs::path dir(cartella);
    ProcessoInCorso prima(PELAGORA_EXE, registra(cartella, "(1)"),
                          {{"HOME", casa.casa.percorso}, {"USERPROFILE", ""}});
    // The first status line: every track file is open by then.
    ASSERT_TRUE(prima.attendi_testo(" s | CPU ")) << prima.uscita();
    ASSERT_TRUE(fs::exists(dir / marcatore_registrazione));

    const auto stato = voci(dir);
    const RisultatoProcesso riparazione = casa.esegui({"--ripara", cartella});
    EXPECT_EQ(riparazione.codice, 1) << riparazione.uscita;
    EXPECT_NE(riparazione.uscita.find(
                  "the folder is busy: a recording or another repair is using it; nothing was touched\n"),
              std::string::npos)
        << riparazione.uscita;
    const RisultatoProcesso seconda = casa.esegui(registra(cartella, "(2)"));
    EXPECT_EQ(seconda.codice, 1) << seconda.uscita;
    EXPECT_NE(seconda.uscita.find(
                  "the folder is busy: a recording or a repair is using it; record to another folder\n"),
              std::string::npos)
        << seconda.uscita;
    // Neither touched a file: the live tracks, the marker and the rest are
    // where they were, nothing went to "interrotti".
    EXPECT_EQ(voci(dir), stato);

    // The first recording ends as any other, and its folder is free again.
    prima.scrivi("q\n");
    const RisultatoProcesso fine = prima.attendi();
    ASSERT_EQ(fine.codice, 0) << fine.uscita;
    EXPECT_FALSE(fs::exists(dir / marcatore_registrazione));
    EXPECT_FALSE(fs::exists(dir / piattaforma::file_blocco_cartella));
    const FattiTraccia f = leggi_traccia(dir / "Simulated Input (1)");
    EXPECT_GT(f.fotogrammi, 0);
    EXPECT_EQ(f.campioni_mov, f.fotogrammi * 1920);
    EXPECT_EQ(f.campioni_wav, f.fotogrammi * 1920);
    const RisultatoProcesso dopo = casa.esegui({"--ripara", cartella});
    EXPECT_EQ(dopo.codice, 0) << dopo.uscita;
    EXPECT_NE(dopo.uscita.find("Simulated Input (1).mov: intact, " + std::to_string(f.fotogrammi) +
                               " frames\ntracks repaired: 0, nothing was moved\n"),
              std::string::npos)
        << dopo.uscita;
}

TEST(CartellaOccupata, AKilledRecordingIsRepairableAtOnce) {
    CasaProva casa;
    const std::string cartella = casa.cartella("killed");
    const fs::path dir(cartella);
    {
        ProcessoInCorso prima(PELAGORA_EXE, registra(cartella, "(1)"),
                              {{"HOME", casa.casa.percorso}, {"USERPROFILE", ""}});
        ASSERT_TRUE(prima.attendi_testo("start at ")) << prima.uscita();
        prima.uccidi();
        prima.attendi();
    }
    ASSERT_TRUE(fs::exists(dir / marcatore_registrazione));
    const RisultatoProcesso r = casa.esegui({"--ripara", cartella});
    EXPECT_EQ(r.uscita.find("busy"), std::string::npos) << r.uscita;
    // Whatever the kill left (nothing yet, or fragments), the repair ran.
    EXPECT_TRUE(r.uscita.find("tracks repaired: ") != std::string::npos ||
                r.uscita.find("repair failed: ") != std::string::npos)
        << r.uscita;
    EXPECT_FALSE(fs::exists(dir / piattaforma::file_blocco_cartella));
}
