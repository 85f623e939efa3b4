/*
 * Checks the JSON answer that elenco_cartelle() gives for a path: the path as received, its parent
 * and the names of the folders inside, or an error with an empty list. The tests build small trees
 * in a temporary folder and compare the whole answer where its content is known. For the root,
 * which differs between machines, they check the beginning, the end and two familiar names.
 */
#include "web/elenco_cartelle.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "common/json.h"
#include "support/processo.h"

namespace fs = std::filesystem;

namespace {

// Expects the path already quoted and escaped by stringa_json(), and has no "su" key, since a
// refused path is given no parent.
std::string non_trovata(const std::string& percorso_json) {
    return "{\"percorso\":" + percorso_json + ",\"errore\":\"folder not found\",\"cartelle\":[]}";
}

}  // namespace

TEST(ElencoCartelle, RootHasNoParent) {
    const std::string r = elenco_cartelle("/");
    // A search backwards from position 0 can match only there, so this tests the beginning of the
    // answer.
    EXPECT_EQ(r.rfind("{\"percorso\":\"/\",\"su\":\"\",\"cartelle\":[", 0), 0u) << r;
    EXPECT_NE(r.find("\"usr\""), std::string::npos) << r;
    EXPECT_NE(r.find("\"proc\""), std::string::npos) << r;  // a mount point is an ordinary folder
    EXPECT_EQ(r.substr(r.size() - 2), "]}");
    EXPECT_EQ(elenco_cartelle("//").rfind("{\"percorso\":\"//\",\"su\":\"\",", 0), 0u);
}

TEST(ElencoCartelle, Listing) {
    CartellaTemporanea t;
    const fs::path base = fs::path(t.percorso) / "Eventi";
    // The accented name is split in two literals because the "c" after the escape is itself a
    // hexadecimal digit and would be read as part of it.
    for (const char* nome : {"beta", "Alpha", "alpha",
                             "\xc3\xa8"
                             "cole",
                             "Q \"4\"", ".nascosta"})
        fs::create_directories(base / nome);
    scrivi_file(base / "file.txt", "x");
    fs::create_directory_symlink(base / "beta", base / "collegamento");
    // The order is by bytes: capitals, then small letters, then the accented name, whose first
    // byte is 0xC3. The file, the hidden folder and the link are left out.
    const std::string attesa = "{\"percorso\":" + stringa_json(base.string()) +
                               ",\"su\":" + stringa_json(t.percorso) +
                               ",\"cartelle\":[\"Alpha\",\"Q \\\"4\\\"\",\"alpha\",\"beta\",\"\xc3\xa8"
                               "cole\"]}";
    EXPECT_EQ(elenco_cartelle(base.string()), attesa);

    // Trailing separators: the path is answered as received, "su" is the parent.
    const std::string con_barra = elenco_cartelle(base.string() + "/");
    EXPECT_EQ(con_barra.rfind("{\"percorso\":" + stringa_json(base.string() + "/") +
                                  ",\"su\":" + stringa_json(t.percorso) + ",",
                              0),
              0u)
        << con_barra;

    EXPECT_EQ(elenco_cartelle((base / "beta").string()),
              "{\"percorso\":" + stringa_json((base / "beta").string()) +
                  ",\"su\":" + stringa_json(base.string()) + ",\"cartelle\":[]}");
}

TEST(ElencoCartelle, NotFound) {
    CartellaTemporanea t;
    const fs::path base(t.percorso);
    fs::create_directory(base / "vera");
    scrivi_file(base / "file.txt", "x");
    fs::create_directory_symlink(base / "vera", base / "collegamento");
    // The last path has a zero byte after the name of a real folder. A system call would stop
    // reading there and find the folder, so the whole string has to be judged.
    const std::string percorsi[] = {
        "",
        (base / "file.txt").string(),
        (base / "manca").string(),
        (base / "collegamento").string(),
        (base / "vera").string() + std::string("\0/x", 3),
    };
    for (const auto& p : percorsi) EXPECT_EQ(elenco_cartelle(p), non_trovata(stringa_json(p))) << p;
}

TEST(ElencoCartelle, AtMostOneThousandNames) {
    CartellaTemporanea t;
    for (int i = 0; i < 1500; ++i) {
        char nome[16] = {};
        std::snprintf(nome, sizeof nome, "c%04d", i);
        fs::create_directory(fs::path(t.percorso) / nome);
    }
    const std::string r = elenco_cartelle(t.percorso);
    size_t nomi = 0;
    // The first search includes the bracket, which keeps the key "cartelle" from being counted as
    // a name.
    for (size_t p = r.find("[\"c"); p != std::string::npos; p = r.find("\"c", p + 2)) ++nomi;
    EXPECT_EQ(nomi, 1000u);
    // Sorted: whichever thousand were kept come out in byte order.
    const size_t inizio = r.find("[\"") + 1;
    std::string precedente;
    // The names have five characters, so two quotes and a comma make 8 from one name to the next.
    for (size_t p = inizio; p < r.size() && r[p] == '"'; p += 8) {
        const std::string nome = r.substr(p + 1, 5);
        EXPECT_LT(precedente, nome);
        precedente = nome;
    }
}
