// Careless and hostile marker input against the real program: control bytes
// and broken UTF-8 from the network, lines typed with CR LF, and a marker file
// that stops taking rows in the middle of a recording.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <regex>
#include <thread>

#include "common/json.h"
#include "support/client_http.h"
#include "support/registrazioni.h"

namespace fs = std::filesystem;

namespace {

// Asks "/stato" until its marker count is `n` or 20 s have passed.
void attendi_marker(int porta, const std::string& n) {
    const auto fine = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < fine) {
        if (valore_json(corpo_di(get(porta, "/stato")), "marker") == n) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

bool ha_controlli(const std::string& testo) {
    for (char c : testo) {
        const unsigned char b = static_cast<unsigned char>(c);
        if ((b < 0x20 && c != '\n' && c != '\r') || b == 0x7F) return true;
    }
    return false;
}

}  // namespace

TEST(MarkerOstile, ControlBytesNeverReachConsoleFileOrAnswer) {
    CasaProva casa;
    const std::string cartella = casa.cartella("ostile");
    const int porta = porta_libera();
    ASSERT_NE(porta, 0);
    auto corsa = std::async(std::launch::async, [&] {
        return casa.esegui({"--porte", "(1)", "--cartella", cartella, "--mbit", "36", "--secondi", "6",
                            "--porta-marker", std::to_string(porta)},
                           "red applause\r\nrosso\r\n");
    });
    attendi_marker(porta, "2");
    const std::string fuga = get(porta, "/marker?testo=%1b%5b2J%1b%5d0%3bPWNED%07X");
    const std::string nul = get(porta, "/marker?testo=a%00b%ff%c3");
    EXPECT_EQ(fuga.substr(0, 15), "HTTP/1.1 200 OK") << fuga;
    const std::string tc = valore_json(corpo_di(fuga), "timecode");
    EXPECT_EQ(corpo_di(fuga),
              "{\"marker\":3,\"timecode\":\"" + tc + "\",\"colore\":\"Blue\",\"testo\":\" [2J ]0,PWNED X\"}");
    EXPECT_EQ(valore_json(corpo_di(nul), "testo"), "a b\xEF\xBF\xBD\xEF\xBF\xBD") << nul;

    const RisultatoProcesso r = corsa.get();
    ASSERT_EQ(r.codice, 0) << r.uscita;
    EXPECT_FALSE(ha_controlli(r.uscita)) << r.uscita;
    EXPECT_NE(r.uscita.find(", Blue \" [2J ]0,PWNED X\"\n"), std::string::npos) << r.uscita;
    EXPECT_NE(r.uscita.find(", Blue \"a b\xEF\xBF\xBD\xEF\xBF\xBD\"\n"), std::string::npos) << r.uscita;
    EXPECT_NE(r.uscita.find("marker: 4 in marker.csv\n"), std::string::npos) << r.uscita;

    const std::string csv = leggi_file(fs::path(cartella) / "marker.csv");
    EXPECT_TRUE(
        std::regex_match(csv, std::regex("timecode;colour;duration;source;text\r\n"
                                         "[0-9:]{11};Red;1;keyboard;applause\r\n"
                                         "[0-9:]{11};Red;1;keyboard;\r\n" +
                                         tc +
                                         ";Blue;1;network; \\[2J \\]0,PWNED X\r\n"
                                         "[0-9:]{11};Blue;1;network;a b\xEF\xBF\xBD\xEF\xBF\xBD\r\n")))
        << csv;
}

// The marker file becomes unwritable in the middle of the recording: the
// operator is told on the console, the sender gets an error, and the summary
// counts only the rows that are in the file.
TEST(MarkerOstile, UnwritableMarkerFileIsReportedAndNotCounted) {
    CasaProva casa;
    const std::string cartella = casa.cartella("sola lettura");
    const int porta = porta_libera();
    ASSERT_NE(porta, 0);
    auto corsa = std::async(std::launch::async, [&] {
        return casa.esegui({"--porte", "(1)", "--cartella", cartella, "--mbit", "36", "--secondi", "5",
                            "--porta-marker", std::to_string(porta)},
                           "first\n");
    });
    attendi_marker(porta, "1");
    // Root writes into read-only files, so a folder takes the file's place.
    const fs::path file = fs::path(cartella) / "marker.csv";
    const std::string prima = leggi_file(file);
    fs::remove(file);
    fs::create_directory(file);
    const std::string risposta = get(porta, "/marker?testo=second");
    EXPECT_EQ(risposta.substr(0, 19), "HTTP/1.1 500 Error\r") << risposta;
    const std::string errore = valore_json(corpo_di(risposta), "errore");
    EXPECT_TRUE(
        std::regex_match(errore, std::regex("marker at [0-9:]{11} not written: marker.csv: Is a directory")))
        << risposta;
    EXPECT_EQ(valore_json(corpo_di(get(porta, "/stato")), "marker"), "1");

    const RisultatoProcesso r = corsa.get();
    ASSERT_EQ(r.codice, 0) << r.uscita;
    EXPECT_TRUE(std::regex_search(
        r.uscita,
        std::regex("  ⚠ marker at [0-9:]{11}, Blue \"second\" NOT written: marker.csv: Is a directory\n")))
        << r.uscita;
    EXPECT_NE(r.uscita.find("marker: 1 in marker.csv\n"), std::string::npos) << r.uscita;
    EXPECT_EQ(r.uscita.find("marker: 2"), std::string::npos) << r.uscita;
    EXPECT_NE(prima.find(";Blue;1;keyboard;first\r\n"), std::string::npos) << prima;
}
