// Replacing files whole: a save that fails at any step leaves the previous
// file byte for byte and no temporary file behind.
#include "common/file_atomico.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/json.h"
#include "settings/impostazioni.h"
#include "settings/setup.h"
#include "support/processo.h"

namespace fs = std::filesystem;

// This program's own rename(2): the library's call lands here, so a test can
// make the step after the temporary file is written fail, as a crash or a
// full directory would, without any help from the code under test.
namespace {
// Shared by the whole program: while it is true, calls that reach the replacement below fail, so a
// test sets it just around the save it wants to break.
bool rinomina_fallisce = false;
}
extern "C" int rename(const char* da, const char* a) noexcept {
    if (rinomina_fallisce) return -1;
    // The real work goes through renameat(), because calling rename() here would come back to this
    // same function.
    return renameat(AT_FDCWD, da, AT_FDCWD, a);
}

namespace {

// Sorted because a directory is read in no particular order. Hidden names are included, so a
// leftover temporary file shows up whatever it is called.
std::vector<std::string> contenuto_cartella(const fs::path& cartella) {
    std::vector<std::string> nomi;
    for (const auto& voce : fs::directory_iterator(cartella)) nomi.push_back(voce.path().filename().string());
    std::sort(nomi.begin(), nomi.end());
    return nomi;
}

// Runs `corpo` in a child whose files may not grow beyond `limite` bytes, as
// on a full disk; root ignores permissions, but not this limit.
bool in_disco_pieno(rlim_t limite, const std::function<bool()>& corpo) {
    // The limit is set in a child because it lasts for the life of a process, and lowering the
    // hard value as well cannot be undone without privileges.
    const pid_t figlio = fork();
    if (figlio == 0) {
        // By default this signal ends a process that writes past the limit. Ignored, it lets the
        // write fail with an error that the code under test can handle.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit r{limite, limite};
        setrlimit(RLIMIT_FSIZE, &r);
        // The result travels as the exit code, 0 for true. Leaving with _exit() skips the exit
        // handlers and stream buffers copied from the parent, which would otherwise run twice.
        _exit(corpo() ? 0 : 1);
    }
    int stato = 0;
    waitpid(figlio, &stato, 0);
    return WIFEXITED(stato) && WEXITSTATUS(stato) == 0;
}

class FileAtomico : public ::testing::Test {
  protected:
    // Runs even when an ASSERT ends a test early, so the next test does not start with a failing
    // rename.
    void TearDown() override { rinomina_fallisce = false; }
    CartellaTemporanea t;
    // Declared after the temporary folder because it is built from that folder's path, and members
    // are initialised in order of declaration.
    fs::path file = fs::path(t.percorso) / "impostazioni.json";
};

}  // namespace

TEST_F(FileAtomico, CreatesAndReplaces) {
    ASSERT_TRUE(scrivi_file_atomico(file, "first"));
    EXPECT_EQ(leggi_file(file), "first");
    // The sizes go up and then down to nothing, which shows that no part of a longer content
    // survives a shorter one.
    ASSERT_TRUE(scrivi_file_atomico(file, std::string(200000, 'x')));
    EXPECT_EQ(leggi_file(file).size(), 200000u);
    ASSERT_TRUE(scrivi_file_atomico(file, ""));
    EXPECT_EQ(leggi_file(file), "");
    EXPECT_EQ(contenuto_cartella(t.percorso), std::vector<std::string>{"impostazioni.json"});
}

TEST_F(FileAtomico, FailedRenameKeepsTheOldFile) {
    ASSERT_TRUE(scrivi_file_atomico(file, "old\r\ncontent"));
    rinomina_fallisce = true;
    EXPECT_FALSE(scrivi_file_atomico(file, "new"));
    EXPECT_EQ(leggi_file(file), "old\r\ncontent");
    EXPECT_EQ(contenuto_cartella(t.percorso), std::vector<std::string>{"impostazioni.json"});
}

TEST_F(FileAtomico, FullDiskKeepsTheOldFile) {
    ASSERT_TRUE(scrivi_file_atomico(file, "old"));
    // The limit of 100 bytes stops the 5000 while they are being written, before the rename. The
    // child works on the same disk, so the parent can inspect what it left.
    EXPECT_FALSE(in_disco_pieno(100, [&] { return scrivi_file_atomico(file, std::string(5000, 'n')); }));
    EXPECT_EQ(leggi_file(file), "old");
    EXPECT_EQ(contenuto_cartella(t.percorso), std::vector<std::string>{"impostazioni.json"});
}

TEST_F(FileAtomico, Refusals) {
    fs::create_directory(file);  // a folder where the file should be
    // The inner folder makes the target a directory with content, which a rename cannot replace.
    fs::create_directory(file / "inside");
    EXPECT_FALSE(scrivi_file_atomico(file, "x"));
    EXPECT_TRUE(fs::is_directory(file / "inside"));
    EXPECT_EQ(contenuto_cartella(t.percorso), std::vector<std::string>{"impostazioni.json"});

    EXPECT_FALSE(scrivi_file_atomico(fs::path(t.percorso) / "missing" / "a.json", "x"));
    // Joining an empty name leaves a path that ends in a separator and names no file.
    EXPECT_FALSE(scrivi_file_atomico(fs::path(t.percorso) / "", "x"));
}

TEST_F(FileAtomico, ALinkIsReplacedNotFollowed) {
    const fs::path fuori = fs::path(t.percorso) / "outside.txt";
    ASSERT_TRUE(scrivi_file(fuori, "keep"));
    fs::create_symlink(fuori, file);
    ASSERT_TRUE(scrivi_file_atomico(file, "new"));
    EXPECT_EQ(leggi_file(fuori), "keep");
    EXPECT_FALSE(fs::is_symlink(file));
    EXPECT_EQ(leggi_file(file), "new");
}

TEST_F(FileAtomico, InterruptedSettingsSaveLeavesThePreviousFile) {
    // The settings path follows this variable, which puts the file in the "Pelagora" folder inside
    // the temporary one.
    setenv("USERPROFILE", t.percorso.c_str(), 1);
    Impostazioni imp;
    imp.cartella = "/media/regia";
    ASSERT_TRUE(salva_impostazioni(imp));
    const std::string prima = leggi_file(percorso_impostazioni());

    imp.cartella = "/elsewhere";
    // Makes the settings larger than the 1000 bytes allowed further down, so that the second save
    // fails by size.
    imp.tracce = std::string(7000, 't');
    rinomina_fallisce = true;
    EXPECT_FALSE(salva_impostazioni(imp));
    // Cleared before the next attempt because the child inherits the flag; left set, the save
    // would fail at the rename even without the limit.
    rinomina_fallisce = false;
    EXPECT_EQ(leggi_file(percorso_impostazioni()), prima);

    EXPECT_FALSE(in_disco_pieno(1000, [&] { return salva_impostazioni(imp); }));
    EXPECT_EQ(leggi_file(percorso_impostazioni()), prima);
    EXPECT_EQ(contenuto_cartella(fs::path(t.percorso) / "Pelagora"),
              std::vector<std::string>{"impostazioni.json"});
}

TEST_F(FileAtomico, InterruptedSetupSaveChangesNothing) {
    setenv("USERPROFILE", t.percorso.c_str(), 1);
    Impostazioni imp;
    // The result is an error text, and an empty one means that the setup was saved.
    ASSERT_EQ(salva_setup(imp, "Studio"), "");
    const fs::path file_setup = cartella_setup() / "Studio.json";
    const std::string prima = leggi_file(file_setup);

    Impostazioni altra;
    altra.audio = 16;
    rinomina_fallisce = true;
    EXPECT_EQ(salva_setup(altra, "Studio"), "could not write the setup file");
    rinomina_fallisce = false;
    // The failed save does not record the name in memory either, so the settings do not claim a
    // setup that was not written.
    EXPECT_EQ(altra.setup, "");
    EXPECT_EQ(leggi_file(file_setup), prima);
    EXPECT_EQ(contenuto_cartella(cartella_setup()), std::vector<std::string>{"Studio.json"});
}
