#include "web/pagine.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "common/json.h"
#include "support/processo.h"

namespace fs = std::filesystem;

TEST(Pagina, MissingPageText) {
    EXPECT_EQ(testo_pagina_mancante().size(), 130u);
    EXPECT_EQ(testo_pagina_mancante(),
              "<!doctype html><meta charset=utf-8><p>The page is missing from the recorder's interfaccia "
              "folder: copy the whole folder again.</p>");
}

// The program's own lookup: the folder beside the test program and the
// source tree's page folder. Neither may be left through the name.
TEST(Pagina, ProgramFoldersCannotBeLeft) {
    for (const char* nome : {"../CMakeLists.txt", "..", "no-such-page.html", "/etc/passwd", ".gitkeep"})
        EXPECT_EQ(pagina(nome), testo_pagina_mancante()) << nome;
}

class Pagine : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(pagine / "sub");
        fs::create_directories(sviluppo);
        fs::create_directories(fuori);
        scrivi_file(pagine / "registratore.html", "<p>main</p>");
        scrivi_file(pagine / "vuota.html", "");
        scrivi_file(pagine / "sub" / "x.css", "body{}");
        scrivi_file(sviluppo / "registratore.html", "<p>dev</p>");
        scrivi_file(sviluppo / "primo-avvio.html", "<p>first</p>");
        scrivi_file(sviluppo / "vuota.html", "<p>dev copy</p>");
        scrivi_file(fuori / "segreto.txt", "secret");
        fs::create_symlink(fuori / "segreto.txt", pagine / "fuori.html");
        fs::create_symlink("../fuori", pagine / "cartella-fuori");
        fs::create_symlink("registratore.html", pagine / "alias.html");
        fs::create_symlink("sub/x.css", pagine / "stile.css");
        mkfifo((pagine / "tubo.html").c_str(), 0644);
    }
    std::string leggi(const std::string& nome) { return leggi_pagina({pagine, sviluppo}, nome); }

    CartellaTemporanea t;
    fs::path pagine = fs::path(t.percorso) / "interfaccia";
    fs::path sviluppo = fs::path(t.percorso) / "sviluppo";
    fs::path fuori = fs::path(t.percorso) / "fuori";
};

TEST_F(Pagine, LookupOrder) {
    const std::string& mancante = testo_pagina_mancante();
    const struct {
        std::string nome, atteso;
    } casi[] = {
        {"registratore.html", "<p>main</p>"},  // beside the program first
        {"primo-avvio.html", "<p>first</p>"},  // then the development folder
        {"vuota.html", "<p>dev copy</p>"},     // an empty file counts as missing
        {"alias.html", "<p>main</p>"},         // a link inside the folder is followed
        {"stile.css", "body{}"},
        {"assente.html", mancante},
    };
    for (const auto& c : casi) EXPECT_EQ(leggi(c.nome), c.atteso) << c.nome;
    EXPECT_EQ(leggi_pagina({fs::path{}, pagine}, "registratore.html"),
              "<p>main</p>");  // empty folder skipped
    EXPECT_EQ(leggi_pagina({}, "registratore.html"), mancante);
}

TEST_F(Pagine, EscapesAreTheMissingPage) {
    const std::string mancante = testo_pagina_mancante();
    const std::string nomi[] = {
        "",
        ".",
        "..",
        "../fuori/segreto.txt",
        "..\\fuori\\segreto.txt",
        "sub/x.css",
        "sub",
        (fs::path(t.percorso) / "fuori" / "segreto.txt").string(),
        "fuori.html",  // a link leading out of the folder
        "cartella-fuori",
        std::string("registratore.html\0.txt", 22),
        "tubo.html",  // a FIFO would block the reader
    };
    for (const auto& nome : nomi) EXPECT_EQ(leggi(nome), mancante) << nome;
}

// The script and style files a page loads: only a plain .js or .css name
// found in the page folders is served, with its own content type; anything
// else is left to the server's 404, never answered with the missing page.
TEST_F(Pagine, ScriptAndStyleFiles) {
    scrivi_file(pagine / "registratore.js", "let a = 1;");
    scrivi_file(sviluppo / "registratore.css", "body{}");
    scrivi_file(pagine / "note.txt", "text");
    const struct {
        std::string percorso;
        bool servito;
        std::string corpo, tipo;
    } casi[] = {
        {"/registratore.js", true, "let a = 1;", "text/javascript; charset=utf-8"},
        {"/registratore.css", true, "body{}", "text/css; charset=utf-8"},  // from the development folder
        {"/stile.css", true, "body{}", "text/css; charset=utf-8"},         // a link inside the folder
        {"/assente.js", false, "", ""},
        {"/note.txt", false, "", ""},
        {"/registratore.html", false, "", ""},  // pages have routes of their own
        {"/sub/x.css", false, "", ""},
        {"/../fuori/segreto.css", false, "", ""},
        {"registratore.js", false, "", ""},
        {"/.js", false, "", ""},
        {"/", false, "", ""},
    };
    for (const auto& c : casi) {
        std::string corpo = "untouched", tipo = "application/json; charset=utf-8";
        EXPECT_EQ(file_pagina({pagine, sviluppo}, c.percorso, corpo, tipo), c.servito) << c.percorso;
        if (c.servito) {
            EXPECT_EQ(corpo, c.corpo) << c.percorso;
            EXPECT_EQ(tipo, c.tipo) << c.percorso;
        } else {
            EXPECT_EQ(corpo, "untouched") << c.percorso;
        }
    }
}
