/*
 * Checks the rule for setup names, then saving, loading, listing and deleting setups as files on
 * disk. The fixture points the per-user folder at a temporary home and fills one settings object,
 * which the tests pass to the setup functions. Successful saves, loads and deletes are expected to
 * change that object and the settings file together, so tests compare both through the same
 * serialised text. An empty returned string means success; otherwise it is the exact message.
 */
#include "settings/setup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/json.h"
#include "support/processo.h"

namespace fs = std::filesystem;

TEST(NomeSetupValido, Rule) {
    const std::string lunghezza = "the setup name must be 1 to 60 characters";
    const std::string caratteri = "the setup name cannot contain \\ / : * ? \" < > |";
    const std::string bordi = "the setup name cannot start or end with a space or end with a dot";
    std::string e30, e31;
    // Each pass adds one two-byte UTF-8 letter, so e30 is 60 bytes and passes, while e31 is 62
    // bytes and fails with just 31 letters: the limit counts bytes.
    for (int i = 0; i < 30; ++i) e30 += "\xc3\xa8";
    e31 = e30 + "\xc3\xa8";
    const struct {
        std::string nome, errore;
    } casi[] = {
        {std::string(60, 'a'), ""},
        {std::string(61, 'a'), lunghezza},
        {e30, ""},
        {e31, lunghezza},
        {"", lunghezza},
        {std::string(61, '/'), lunghezza},  // length is tested first
        {"studio.1", ""},
        {"..x", ""},
        {"a\\b", caratteri},
        {"a/b", caratteri},
        {"a:b", caratteri},
        {"a*b", caratteri},
        {"a?b", caratteri},
        {"a\"b", caratteri},
        {"a<b", caratteri},
        {"a>b", caratteri},
        {"a|b", caratteri},
        {"../x", caratteri},
        {" studio", bordi},
        {"studio ", bordi},
        {"studio.", bordi},
        {"..", bordi},
        {".", bordi},
        {"stu dio", ""},
    };
    for (const auto& c : casi) EXPECT_EQ(nome_setup_valido(c.nome), c.errore) << c.nome;
}

// Setups in the per-user folder of a temporary home.
class Setup : public ::testing::Test {
  protected:
    void SetUp() override {
        // The variable is process-wide, so it must be set before a test asks for a path. The
        // fixture has built casa by the time SetUp runs.
        setenv("USERPROFILE", casa.percorso.c_str(), 1);
        imp.cartella = "/media/regia";
        imp.nome = "Live show";
        imp.modo = "2160p25";
        imp.mbit = 481;
        imp.audio = 8;
        imp.porta = 9100;
        imp.ritardi = "Cam 1=2";
    }
    // Builds the path without checking the name, so a test can place files that salva_setup would
    // refuse.
    fs::path file(const std::string& nome) { return cartella_setup() / (nome + ".json"); }
    std::string file_impostazioni() { return leggi_file(percorso_impostazioni()); }
    CartellaTemporanea casa;
    Impostazioni imp;
};

TEST_F(Setup, SaveWritesACopyWithoutTheRecordingName) {
    EXPECT_EQ(cartella_setup(), fs::path(casa.percorso) / "Pelagora" / "setup");
    ASSERT_EQ(salva_setup(imp, "Studio A"), "");
    // Copied after the save, so it already carries setup "Studio A"; just the recording name
    // differs between the two files.
    Impostazioni attesa = imp;
    attesa.nome = "";
    EXPECT_EQ(leggi_file(file("Studio A")), testo_impostazioni(attesa));
    EXPECT_EQ(imp.nome, "Live show");
    EXPECT_EQ(imp.setup, "Studio A");
    EXPECT_EQ(file_impostazioni(), testo_impostazioni(imp));

    ASSERT_EQ(salva_setup(imp, "Studio A"), "");  // replaces the file of that name
    EXPECT_EQ(elenco_setup(), "[\"Studio A\"]");
}

TEST_F(Setup, LoadKeepsNameAndPortAndTakesTheNameItWasLoadedUnder) {
    ASSERT_EQ(salva_setup(imp, "Studio A"), "");
    // The copied file still says "Studio A" inside, which shows that the name passed to
    // carica_setup wins over the stored one.
    fs::copy_file(file("Studio A"), file("Copy"));

    Impostazioni live;
    live.nome = "Evening";
    live.porta = 8811;
    ASSERT_EQ(carica_setup(live, "Copy"), "");
    Impostazioni attesa = imp;
    attesa.nome = "Evening";
    attesa.porta = 8811;
    attesa.setup = "Copy";
    EXPECT_EQ(testo_impostazioni(live), testo_impostazioni(attesa));
    EXPECT_EQ(file_impostazioni(), testo_impostazioni(attesa));
}

TEST_F(Setup, DamagedSetupLoadsLikeADamagedSettingsFile) {
    ASSERT_TRUE(scrivi_file(file("Broken"), "not a settings document"));
    ASSERT_EQ(carica_setup(imp, "Broken"), "");
    // Starts from default settings: the folder and delays set in SetUp are lost, and mbit goes
    // from 481 to 728, while the recording name and port stay.
    Impostazioni attesa;
    attesa.nome = "Live show";
    attesa.porta = 9100;
    attesa.modo = "2160p25";
    attesa.mbit = 728;
    attesa.audio = 8;
    attesa.setup = "Broken";
    EXPECT_EQ(testo_impostazioni(imp), testo_impostazioni(attesa));
}

TEST_F(Setup, Refusals) {
    const std::string prima = testo_impostazioni(imp);
    EXPECT_EQ(carica_setup(imp, "Missing"), "setup \"Missing\" not found");
    // An empty file counts as missing, unlike one with unreadable content, which loads.
    ASSERT_TRUE(scrivi_file(file("Empty"), ""));
    EXPECT_EQ(carica_setup(imp, "Empty"), "setup \"Empty\" not found");
    EXPECT_EQ(cancella_setup(imp, "Missing"), "setup \"Missing\" not found");
    EXPECT_EQ(salva_setup(imp, "x/"), "the setup name cannot contain \\ / : * ? \" < > |");
    EXPECT_EQ(carica_setup(imp, " x"), "the setup name cannot start or end with a space or end with a dot");
    EXPECT_EQ(cancella_setup(imp, ""), "the setup name must be 1 to 60 characters");

    // A folder named like a setup is neither loaded nor deleted.
    fs::create_directory(file("Folder"));
    EXPECT_EQ(carica_setup(imp, "Folder"), "setup \"Folder\" not found");
    EXPECT_EQ(cancella_setup(imp, "Folder"), "setup \"Folder\" not found");
    EXPECT_TRUE(fs::is_directory(file("Folder")));

    // A NUL would cut the file name short: nothing is written anywhere.
    EXPECT_EQ(salva_setup(imp, std::string("ab\0c", 4)), "could not write the setup file");
    // The cut would drop the extension too, hence "ab" and not "ab.json".
    EXPECT_FALSE(fs::exists(cartella_setup() / "ab"));
    EXPECT_EQ(testo_impostazioni(imp), prima);
    EXPECT_FALSE(fs::exists(percorso_impostazioni()));
}

TEST_F(Setup, UnwritableSetupChangesNothing) {
    // create_directory makes a single level, so this relies on cartella_setup() having its parent
    // folders in place.
    fs::create_directory(file("Busy"));
    fs::create_directory(file("Busy") / "inside");  // the name is taken by a folder
    EXPECT_EQ(salva_setup(imp, "Busy"), "could not write the setup file");
    EXPECT_EQ(imp.setup, "");
    EXPECT_FALSE(fs::exists(percorso_impostazioni()));
}

TEST_F(Setup, DeleteEmptiesTheCurrentNameOnly) {
    ASSERT_EQ(salva_setup(imp, "One"), "");
    // This save makes "Two" current, so deleting "One" must leave imp.setup alone.
    ASSERT_EQ(salva_setup(imp, "Two"), "");
    ASSERT_EQ(cancella_setup(imp, "One"), "");
    EXPECT_EQ(imp.setup, "Two");
    ASSERT_EQ(cancella_setup(imp, "Two"), "");
    EXPECT_EQ(imp.setup, "");
    EXPECT_EQ(file_impostazioni(), testo_impostazioni(imp));
    EXPECT_EQ(elenco_setup(), "[]");
}

TEST_F(Setup, ListingIsSortedByBytes) {
    EXPECT_EQ(elenco_setup(), "[]");
    for (const char* nome : {"beta", "Zeta", "alpha", "\xc3\xa8lite"})
        ASSERT_EQ(salva_setup(imp, nome), "") << nome;
    // The quotes make this name invalid for saving, yet the listing shows it, escaped for JSON.
    ASSERT_TRUE(scrivi_file(file("Studio \"A\""), "copied in by hand"));
    ASSERT_TRUE(scrivi_file(cartella_setup() / "notes.txt", "x"));
    fs::create_directory(cartella_setup() / "folder.json");
    // By first byte: S 0x53, Z 0x5A, a 0x61, b 0x62, then 0xC3. The text file and the folder are
    // left out.
    EXPECT_EQ(elenco_setup(), "[\"Studio \\\"A\\\"\",\"Zeta\",\"alpha\",\"beta\",\"\xc3\xa8lite\"]");
}

TEST_F(Setup, MissingUserFolderIsCreated) {
    fs::remove_all(fs::path(casa.percorso) / "Pelagora");
    EXPECT_EQ(elenco_setup(), "[]");
    EXPECT_EQ(salva_setup(imp, "Again"), "");
}
