// The Windows platform layer against the real Windows calls (run under Wine
// on the build machine): wide paths and names, child processes with pipes
// and their job, the folder lock, durable and unbuffered files, the drive's
// space, sockets on loopback, the session log's pipe and the machine's
// counters. The program is also its own child: "--figlio MODE" runs one of
// the small roles the process tests need.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/ambiente.h"
#include "platform/blocco_cartella.h"
#include "platform/carico_sistema.h"
#include "platform/connessione_tcp.h"
#include "platform/disco.h"
#include "platform/file_durevoli.h"
#include "platform/processi.h"
#include "platform/rete.h"
#include "platform/sistema.h"
#include "platform/tempi_cpu.h"
#include "platform/uscite.h"
#include "platform/veglia.h"

namespace fs = std::filesystem;
using namespace piattaforma;

namespace {

// A fresh folder under the user's temporary folder, with a non-ASCII name
// so that every path below goes through the UTF-16 conversions.
struct Cartella {
    fs::path p;
    Cartella() {
        wchar_t base[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, base);
        p = fs::path(base) / (L"pelagora prova \u00e8\u00fc\u65e5 " + std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(GetTickCount64()));
        fs::create_directories(p);
    }
    ~Cartella() {
        std::error_code ec;
        fs::remove_all(p, ec);
    }
};

std::string leggi_tutto(int fd) {
    std::string r;
    char b[4096];
    for (;;) {
        const long n = leggi_blocco(fd, b, sizeof b);
        if (n <= 0) return r;
        r.append(b, size_t(n));
    }
}

std::string questo_programma() { return percorso_eseguibile().string(); }

}  // namespace

TEST(Testo, PercorsiEVariabiliInUtf8) {
    const fs::path exe = percorso_eseguibile();
    EXPECT_TRUE(fs::exists(exe));
    EXPECT_EQ(exe.extension(), ".exe");

    SetEnvironmentVariableW(L"PELAGORA_PROVA", L"caf\u00e9 \u65e5\u672c");
    bool presente = false;
    EXPECT_EQ(variabile_ambiente("PELAGORA_PROVA", &presente), "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac");
    EXPECT_TRUE(presente);
    SetEnvironmentVariableW(L"PELAGORA_PROVA", nullptr);
    EXPECT_EQ(variabile_ambiente("PELAGORA_PROVA", &presente), "");
    EXPECT_FALSE(presente);

    // A file named in UTF-8 is the file Windows knows by its UTF-16 name.
    Cartella c;
    const fs::path nome = c.p / L"r\u00e9sum\u00e9.txt";
    std::FILE* f = apri_file(nome, "wbe");
    ASSERT_NE(f, nullptr);
    std::fputs("ok", f);
    std::fclose(f);
    EXPECT_TRUE(fs::exists(nome));
    EXPECT_EQ(nome.filename().string(), "r\xc3\xa9sum\xc3\xa9.txt");
}

TEST(Processi, UscitaIngressoECodice) {
    Processo p;
    AvvioProcesso a;
    a.argomenti = {questo_programma(), "--figlio", "eco", "argomento con \"virgolette\" e \\ barre\\"};
    a.ingresso = Flusso::pipe;
    a.uscita = Flusso::pipe;
    int errore = 0;
    ASSERT_EQ(p.avvia(a, errore), EsitoAvvio::avviato) << errore;
    const std::string dentro = "riga \xc3\xa8\n";
    ASSERT_EQ(_write(p.fd_ingresso(), dentro.data(), unsigned(dentro.size())), int(dentro.size()));
    p.chiudi_ingresso();
    EXPECT_EQ(attendi_dati(p.fd_uscita(), 20000), 1);
    const std::string fuori = leggi_tutto(p.fd_uscita());
    EXPECT_EQ(fuori, "argomento con \"virgolette\" e \\ barre\\|" + dentro);
    ASSERT_TRUE(p.attendi(20000));
    EXPECT_EQ(p.codice_uscita(), 7);
}

TEST(Processi, ProgrammaAssente) {
    Processo p;
    AvvioProcesso a;
    a.argomenti = {"pelagora-programma-che-non-esiste"};
    int errore = 0;
    EXPECT_EQ(p.avvia(a, errore), EsitoAvvio::avvio_fallito);
    EXPECT_EQ(errore, ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(p.attivo());
}

// Stopping a child stops what it started: the grandchild is in its job.
TEST(Processi, TerminaPortaViaINipoti) {
    Processo p;
    AvvioProcesso a;
    a.argomenti = {questo_programma(), "--figlio", "nonno"};
    a.uscita = Flusso::pipe;
    int errore = 0;
    ASSERT_EQ(p.avvia(a, errore), EsitoAvvio::avviato);
    std::string letto;
    while (letto.find('\n') == std::string::npos && attendi_dati(p.fd_uscita(), 20000) == 1) {
        char b[64];
        const long n = leggi_blocco(p.fd_uscita(), b, sizeof b);
        if (n <= 0) break;
        letto.append(b, size_t(n));
    }
    const DWORD nipote = DWORD(std::stoul(letto));
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, nipote);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(WaitForSingleObject(h, 0), DWORD(WAIT_TIMEOUT));
    EXPECT_EQ(attendi_dati(p.fd_uscita(), 0), 0);  // nothing more written: nothing to read
    p.termina();
    EXPECT_FALSE(p.attivo());
    EXPECT_EQ(p.codice_uscita(), -1);
    EXPECT_EQ(WaitForSingleObject(h, 20000), DWORD(WAIT_OBJECT_0));
    CloseHandle(h);
}

TEST(BloccoCartella, EsclusivoERilasciato) {
    Cartella c;
    BloccoCartella primo, secondo;
    std::string errore;
    ASSERT_EQ(primo.prendi(c.p, errore), EsitoBlocco::preso) << errore;
    EXPECT_TRUE(fs::exists(c.p / file_blocco_cartella));
    EXPECT_EQ(secondo.prendi(c.p, errore), EsitoBlocco::occupata);
    primo.rilascia();
    EXPECT_FALSE(fs::exists(c.p / file_blocco_cartella));
    EXPECT_EQ(secondo.prendi(c.p, errore), EsitoBlocco::preso) << errore;
    EXPECT_EQ(primo.prendi(c.p / "manca", errore), EsitoBlocco::fallito);
    EXPECT_FALSE(errore.empty());
}

TEST(FileDurevoli, NuovoSostituitoSincronizzato) {
    Cartella c;
    const fs::path a = c.p / L"a\u00e8.json", b = c.p / "b.json";
    ASSERT_TRUE(scrivi_file_nuovo_durevole(a, "uno"));
    EXPECT_FALSE(scrivi_file_nuovo_durevole(a, "due"));  // never over an existing file
    ASSERT_TRUE(scrivi_file_nuovo_durevole(b, "tre"));
    ASSERT_TRUE(sostituisci_file(b, a));
    EXPECT_FALSE(fs::exists(b));
    std::ifstream f(a);
    std::string t;
    f >> t;
    EXPECT_EQ(t, "tre");
    f.close();
    EXPECT_TRUE(sincronizza_file(a));
    EXPECT_FALSE(sincronizza_file(c.p / "manca"));
}

TEST(Disco, ScritturaSenzaCacheESpazio) {
    Cartella c;
    const fs::path nome = c.p / "prova.bin";
    {
        MemoriaPagine m = alloca_pagine(1 << 20);
        ASSERT_TRUE(m);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(m.get()) % 4096, 0u);
        std::memset(m.get(), 0x5a, 1 << 20);
        FileProva f;
        std::string errore;
        ASSERT_TRUE(f.apri(nome, errore)) << errore;
        for (int i = 0; i < 4; ++i) ASSERT_TRUE(f.scrivi(m.get(), 1 << 20, errore)) << errore;
        FileProva g;
        EXPECT_FALSE(g.apri(nome, errore));  // a test file is always a new one
    }
    EXPECT_FALSE(fs::exists(nome));  // gone once closed

    const auto v = spazio_volume(c.p);
    ASSERT_TRUE(v);
    EXPECT_GT(v->totale, 0u);
    EXPECT_LE(v->libero, v->totale);
    EXPECT_TRUE(spazio_libero(c.p));
    EXPECT_FALSE(spazio_volume(c.p / "manca"));
}

TEST(Rete, AscoltoConnessioneEScambio) {
    ASSERT_TRUE(avvia_rete());
    // A port that is free now: bind to 0 and read it back.
    int porta = 0;
    for (int p = 47000; p < 47100 && porta == 0; ++p) {
        Presa prova = ascolta_tcp(p, 4);
        if (prova.valida()) porta = p;
    }
    ASSERT_NE(porta, 0);
    Presa ascolto = ascolta_tcp(porta, 4);
    ASSERT_TRUE(ascolto.valida());
    EXPECT_FALSE(ascolta_tcp(porta, 4).valida());  // the port is taken exclusively
    EXPECT_FALSE(accetta(ascolto).valida());       // nobody waits: no wait either

    ConnessioneTcp c;
    ASSERT_TRUE(c.connetti("127.0.0.1", porta, 5000, 5000));
    std::vector<Attesa> attese{{ascolto.maniglia(), false, false}};
    ASSERT_TRUE(attendi(attese, 10000));
    EXPECT_TRUE(attese[0].pronta);
    Presa servita = accetta(ascolto);
    ASSERT_TRUE(servita.valida());
    char b[16];
    EXPECT_EQ(ricevi(servita, b, sizeof b), non_ora);
    ASSERT_TRUE(c.invia("ciao"));
    std::vector<Attesa> dati{{servita.maniglia(), false, false}};
    ASSERT_TRUE(attendi(dati, 10000));
    EXPECT_EQ(ricevi(servita, b, sizeof b), 4);
    EXPECT_EQ(std::string(b, 4), "ciao");
    EXPECT_EQ(invia(servita, "ok", 2), 2);
    chiudi_invio(servita);
    EXPECT_EQ(c.ricevi(b, sizeof b), 2);
    EXPECT_EQ(c.ricevi(b, sizeof b), 0);  // our end was closed for sending
    EXPECT_FALSE(nomi_macchina().empty());

    ConnessioneTcp rifiutata;
    ascolto.chiudi();
    EXPECT_FALSE(rifiutata.connetti("127.0.0.1", porta, 5000, 1000));
    EXPECT_FALSE(rifiutata.connetti("not an address", porta, 100, 100));
}

// printf reaches the pipe while it is in place, the console after.
TEST(Uscite, DeviaERipristina) {
    Uscite u;
    ASSERT_TRUE(devia_uscite(u));
    std::printf("nel tubo \xc3\xa8\n");
    std::fflush(stdout);
    ripristina_uscite(u);
    EXPECT_EQ(leggi_tutto(u.lettura), "nel tubo \xc3\xa8\n");
    _close(u.lettura);
    if (u.console >= 0) _close(u.console);
    EXPECT_EQ(id_processo(), int(GetCurrentProcessId()));
}

TEST(Macchina, ContatoriEStato) {
    TempiCpu t;
    ASSERT_TRUE(leggi_tempi_cpu(t));
    EXPECT_GE(t.kernel, t.inattivo);
    StatoMemoria m;
    ASSERT_TRUE(leggi_memoria(m));
    EXPECT_GT(m.totale, 0u);
    EXPECT_LE(m.disponibile, m.totale);
    EXPECT_GE(m.carico, 0.0);
    EXPECT_LE(m.carico, 100.0);
    EXPECT_FALSE(maiuscole_distinte());
    EXPECT_EQ(chiave_cartella("C:\\a\\b\\..\\c\\"), "C:\\a\\c");
    EXPECT_EQ(chiave_cartella("C:\\"), "C:\\");
    EXPECT_EQ(disco_di("C:\\windows"), disco_di("C:\\users"));
    EXPECT_TRUE(prova_blocco_sospensione().empty()) << prova_blocco_sospensione();
}

TEST(Cartelle, NascosteECollegamenti) {
    Cartella c;
    fs::create_directories(c.p / "visibile");
    fs::create_directories(c.p / "nascosta");
    SetFileAttributesW((c.p / "nascosta").wstring().c_str(), FILE_ATTRIBUTE_HIDDEN);
    EXPECT_FALSE(voce_nascosta(c.p / "visibile"));
    EXPECT_TRUE(voce_nascosta(c.p / "nascosta"));
    EXPECT_FALSE(voce_nascosta(c.p / "manca"));
    EXPECT_FALSE(e_collegamento(c.p / "visibile"));
    EXPECT_FALSE(e_collegamento(c.p / "manca"));
}

namespace {

// The child's roles.
int figlio(const std::string& ruolo, int argc, char** argv) {
    if (ruolo == "eco") {
        // The argument as the C runtime split it, then the whole input.
        std::string r = argc > 3 ? argv[3] : "";
        r += "|";
        char b[256];
        size_t n;
        _setmode(0, _O_BINARY);
        _setmode(1, _O_BINARY);
        while ((n = std::fread(b, 1, sizeof b, stdin)) > 0) r.append(b, n);
        std::fwrite(r.data(), 1, r.size(), stdout);
        return 7;
    }
    if (ruolo == "nonno") {
        // The grandchild writes its own number on our output, which it inherits.
        Processo nipote;
        AvvioProcesso a;
        a.argomenti = {questo_programma(), "--figlio", "dormi"};
        int errore = 0;
        if (nipote.avvia(a, errore) != EsitoAvvio::avviato) return 2;
        Sleep(120000);
        return 0;
    }
    if (ruolo == "dormi") {
        std::printf("%lu\n", static_cast<unsigned long>(GetCurrentProcessId()));
        std::fflush(stdout);
        Sleep(120000);
        return 0;
    }
    return 3;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2 && std::strcmp(argv[1], "--figlio") == 0) return figlio(argv[2], argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
