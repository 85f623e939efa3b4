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
#include <vector>

#include "common/cartelle.h"
#include "common/json.h"
#include "devices/script.h"
#include "platform/ambiente.h"
#include "platform/blocco_cartella.h"
#include "platform/carico_sistema.h"
#include "platform/connessione_tcp.h"
#include "platform/disco.h"
#include "platform/file_durevoli.h"
#include "platform/percorsi.h"
#include "platform/processi.h"
#include "platform/rete.h"
#include "platform/sistema.h"
#include "platform/tempi_cpu.h"
#include "platform/terminale.h"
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

std::string questo_programma() { return utf8(percorso_eseguibile()); }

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

// Names the operator may give a destination, a recording, a track or a
// profile: accents, spaces, other scripts. Each is made, found, listed,
// renamed and read back under the wide name Windows knows it by.
TEST(Percorsi, NomiDaUtf8AlNomeLargoEIndietro) {
    const struct {
        const char* utf8;
        const wchar_t* largo;
    } casi[] = {
        {"Serata \xc3\xa8 bella", L"Serata \u00e8 bella"},
        {"Gr\xc3\xbc\xc3\x9f""e  \xc3\xbc", L"Gr\u00fc\u00dfe  \u00fc"},
        {"\xe6\x97\xa5\xe6\x9c\xac \xe9\x8c\xb2\xe7\x94\xbb", L"\u65e5\u672c \u9332\u753b"},
        {"Soci\xc3\xa9t\xc3\xa0 \xc3\xa8 qui", L"Soci\u00e9t\u00e0 \u00e8 qui"},
    };
    Cartella c;
    const std::string base = utf8(c.p);
    EXPECT_EQ(percorso_utf8(base), c.p);
    for (const auto& k : casi) {
        SCOPED_TRACE(k.utf8);
        const fs::path p = percorso_utf8(base + "\\" + k.utf8);
        EXPECT_EQ(p, c.p / k.largo);
        EXPECT_EQ(utf8(p), base + "\\" + k.utf8);
        EXPECT_EQ(utf8(p.filename()), k.utf8);

        ASSERT_TRUE(fs::create_directories(p));
        EXPECT_NE(GetFileAttributesW((c.p / k.largo).wstring().c_str()), INVALID_FILE_ATTRIBUTES);
        ASSERT_TRUE(scrivi_file(p / percorso_utf8(std::string(k.utf8) + ".txt"), k.utf8));
        EXPECT_EQ(leggi_file(percorso_utf8(base + "\\" + k.utf8 + "\\" + k.utf8 + ".txt")), k.utf8);

        std::vector<std::string> nomi;
        for (const auto& e : fs::directory_iterator(p)) nomi.push_back(utf8(e.path().filename()));
        EXPECT_EQ(nomi, std::vector<std::string>{std::string(k.utf8) + ".txt"});

        const fs::path rinominato = percorso_utf8(base + "\\" + k.utf8 + " (2)");
        fs::rename(p, rinominato);
        EXPECT_TRUE(fs::is_directory(c.p / (std::wstring(k.largo) + L" (2)")));
        EXPECT_FALSE(fs::exists(p));
    }
    // Nothing was made under a name read in another code page.
    size_t voci = 0;
    for (const auto& e : fs::directory_iterator(c.p)) {
        (void)e;
        ++voci;
    }
    EXPECT_EQ(voci, std::size(casi));
}

// A user profile with an accent, a space and a non-Latin name: the
// program's own folder is made inside it, under its real name.
TEST(Percorsi, ProfiloAccentato) {
    Cartella c;
    const fs::path profilo = c.p / L"Matt\u00e8 \u65e5\u672c";
    fs::create_directories(profilo);
    std::wstring prima(32767, L'\0');
    prima.resize(GetEnvironmentVariableW(L"USERPROFILE", prima.data(), DWORD(prima.size())));
    SetEnvironmentVariableW(L"USERPROFILE", profilo.wstring().c_str());
    const fs::path utente = cartella_utente();
    SetEnvironmentVariableW(L"USERPROFILE", prima.c_str());
    EXPECT_EQ(utente, profilo / L"Pelagora");
    EXPECT_TRUE(fs::is_directory(profilo / L"Pelagora"));
    size_t voci = 0;
    for (const auto& e : fs::directory_iterator(c.p)) voci += e.path().filename() == profilo.filename() ? 1 : 100;
    EXPECT_EQ(voci, 1u) << "nothing made under a name read in another code page";
}

// The program's arguments arrive in UTF-8 from the wide command line.
TEST(Percorsi, ArgomentiDelProgrammaInUtf8) {
    Processo p;
    AvvioProcesso a;
    a.argomenti = {questo_programma(), "--figlio", "argomenti", "C:\\Rec\\Serata \xc3\xa8 bella",
                   "\xe6\x97\xa5\xe6\x9c\xac", "Gr\xc3\xbc\xc3\x9f""e"};
    a.uscita = Flusso::pipe;
    int errore = 0;
    ASSERT_EQ(p.avvia(a, errore), EsitoAvvio::avviato) << errore;
    EXPECT_EQ(attendi_dati(p.fd_uscita(), 20000), 1);
    EXPECT_EQ(leggi_tutto(p.fd_uscita()),
              "--figlio|argomenti|C:\\Rec\\Serata \xc3\xa8 bella|\xe6\x97\xa5\xe6\x9c\xac|Gr\xc3\xbc\xc3\x9f""e|");
    ASSERT_TRUE(p.attendi(20000));
}

// Python as Windows users have it, in order: the launcher, python.exe on
// the PATH (not the Store's stand-in), the registry's PythonCore keys
// (newest Python 3 whose file is there); the folder beside the program
// comes before all of them. A PATH and registry keys of the test's own.
TEST(Python, OrdineDiRicercaEMessaggioSenzaPython) {
    Cartella c;
    auto file = [&](const std::wstring& relativo) {
        const fs::path p = c.p / relativo;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "";
        return utf8(p);
    };
    const std::string py = file(L"launcher\\py.exe");
    const std::string sul_path = file(L"path \u00e8\\python.exe");
    file(L"WindowsApps\\python.exe");
    const std::string nuovo = file(L"Python312\\python.exe");
    file(L"Python39\\python.exe");
    file(L"Python27\\python.exe");

    std::wstring path_prima(32767, L'\0');
    path_prima.resize(GetEnvironmentVariableW(L"PATH", path_prima.data(), DWORD(path_prima.size())));
    auto path = [&](std::initializer_list<const wchar_t*> cartelle) {
        std::wstring v;
        for (const wchar_t* d : cartelle) v += (c.p / d).wstring() + L";";
        SetEnvironmentVariableW(L"PATH", v.c_str());
    };
    const wchar_t* core = L"Software\\Python\\PythonCore";
    auto chiave = [&](const std::wstring& versione, const wchar_t* valore, const std::wstring& dato) {
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (std::wstring(core) + L"\\" + versione + L"\\InstallPath").c_str(),
                                  0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExW(k, valore, 0, REG_SZ, reinterpret_cast<const BYTE*>(dato.c_str()),
                       DWORD((dato.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(k);
    };
    struct Ripristina {
        std::wstring path;
        ~Ripristina() {
            SetEnvironmentVariableW(L"PATH", path.c_str());
            RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Python");
        }
    } ripristina{path_prima};

    path({L"WindowsApps"});
    EXPECT_EQ(python_di_sistema(), std::vector<std::string>{}) << "the Store's stand-in is no Python";
    std::string errore;
    EXPECT_EQ(esegui_script("x.py", "", 5000, errore, c.p), "");
    EXPECT_EQ(errore, "x.py: Python is missing: install Python 3 from https://www.python.org/downloads/");
    EXPECT_FALSE(avvia_script("x.py", "", errore, nullptr, c.p));
    EXPECT_EQ(errore, "x.py: Python is missing: install Python 3 from https://www.python.org/downloads/");

    chiave(L"2.7", nullptr, (c.p / L"Python27").wstring());
    chiave(L"3.9", nullptr, (c.p / L"Python39").wstring() + L"\\");
    chiave(L"3.12", L"ExecutablePath", (c.p / L"Python312" / L"python.exe").wstring());
    chiave(L"3.13", nullptr, (c.p / L"Python313").wstring());  // removed: its file is gone
    EXPECT_EQ(python_di_sistema(), std::vector<std::string>{nuovo});

    path({L"WindowsApps", L"path \u00e8"});
    EXPECT_EQ(python_di_sistema(), std::vector<std::string>{sul_path});

    path({L"launcher", L"path \u00e8"});
    EXPECT_EQ(python_di_sistema(), (std::vector<std::string>{py, "-3"}));

    const std::string script = file(L"programma\\script\\x.py");
    EXPECT_EQ(comando_script("x.py", "--a", c.p / L"programma"), (std::vector<std::string>{py, "-3", script, "--a"}));
    const std::string spedito = file(L"programma\\python\\python.exe");
    EXPECT_EQ(comando_script("x.py", "--a", c.p / L"programma"), (std::vector<std::string>{spedito, script, "--a"}));

    EXPECT_EQ(nome_programma("ffprobe"), fs::path(L"ffprobe.exe"));
}

// The repair hint is pasted into cmd or PowerShell: double quotes.
TEST(Terminale, ParolaTraVirgoletteDoppie) {
    EXPECT_EQ(parola_terminale("C:\\Rec\\Serata \xc3\xa8 l'ultima"), "\"C:\\Rec\\Serata \xc3\xa8 l'ultima\"");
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
    if (ruolo == "argomenti") {
        std::string r;
        for (const std::string& x : argomenti_programma(argc, argv)) r += x + "|";
        _setmode(1, _O_BINARY);
        std::fwrite(r.data(), 1, r.size(), stdout);
        return 0;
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
