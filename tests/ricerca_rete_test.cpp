// The network search. The address arithmetic is checked on made-up adapters;
// the search itself runs in network namespaces of the test's own making, a
// veth pair between the searching side and a side where a stand-in ATEM
// answers the hello and a stand-in HyperDeck listens on 9993. The machine's
// real networks are never touched. Making namespaces needs root: without it
// those tests are skipped with a message.
#include "devices/ricerca_rete.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "common/json.h"
#include "support/client_http.h"
#include "support/macchina_controllata.h"
#include "support/processo_in_corso.h"
#include "support/registrazioni.h"

namespace fs = std::filesystem;
using piattaforma::SchedaRete;

TEST(RicercaRete, IndirizziDaProvare) {
    const uint32_t a = 0xC0A80A05;  // 192.168.10.5
    struct Caso {
        std::vector<SchedaRete> schede;
        size_t quanti;
    };
    // A /24 has 256 addresses, less the network and broadcast ones: 254. A /22 gives 1024 - 2 =
    // 1022, a /30 gives 4 - 2 = 2. The /16, the /31 and the link-local network give none. Two
    // adapters on the same /24 give 254 and not 508, because an address is listed once.
    const Caso casi[] = {
        {{{"eth0", {{a, 24}}}}, 254},
        {{{"eth0", {{a, 22}}}}, 1022},
        {{{"eth0", {{a, 16}}}}, 0},
        {{{"eth0", {{a, 31}}}}, 0},
        {{{"eth0", {{0xA9FE0102, 24}}}}, 0},  // link-local
        {{{"eth0", {{a, 24}}}, {"wifi", {{0xC0A80A09, 24}}}}, 254},
        {{{"eth0", {{a, 30}}}}, 2},
        {{}, 0},
    };
    for (const Caso& c : casi) {
        const std::vector<uint32_t> v = indirizzi_da_provare(c.schede);
        EXPECT_EQ(v.size(), c.quanti);
        // The order is part of the contract: the checks on front and back below rely on the lowest
        // address coming first and the highest last.
        EXPECT_TRUE(std::is_sorted(v.begin(), v.end()));
    }
    const std::vector<uint32_t> v = indirizzi_da_provare({{"eth0", {{a, 24}}}});
    EXPECT_EQ(testo_indirizzo(v.front()), "192.168.10.1");
    // From .1 to .254 there are 254 addresses, so the adapter's own, .5, is in the list as well.
    EXPECT_EQ(testo_indirizzo(v.back()), "192.168.10.254");
    EXPECT_EQ(riga_ricerca({}), "network search: no ATEM or HyperDeck found");
    // The first list holds the ATEM addresses and the second the HyperDeck ones. The kind is
    // repeated before each address, so two HyperDecks give two labelled entries.
    EXPECT_EQ(riga_ricerca({{"10.0.0.2"}, {"10.0.0.3", "10.0.0.4"}}),
              "network search: ATEM 10.0.0.2 HyperDeck 10.0.0.3 HyperDeck 10.0.0.4");
}

TEST(RicercaRete, StessaRete) {
    const std::vector<SchedaRete> s = {{"eth0", {{0x0A000005, 24}}}};
    EXPECT_TRUE(stessa_rete(s, "10.0.0.200"));
    EXPECT_FALSE(stessa_rete(s, "10.0.1.2"));
    EXPECT_FALSE(stessa_rete(s, ""));
    EXPECT_FALSE(stessa_rete(s, "10.0.0"));
    EXPECT_FALSE(stessa_rete(s, "10.0.0.300"));
    // Prefix 0 is a case of its own when a mask is built by shifting: moving a 32-bit value by 32
    // places is undefined in C++.
    EXPECT_TRUE(stessa_rete({{"x", {{0x0A000005, 0}}}}, "8.8.4.4")) << "prefix 0 holds every address";
    EXPECT_FALSE(atem_risponde("not an address"));
    EXPECT_FALSE(porta_aperta("", 9993));
}

namespace {

// True when the shell ran and the command ended with code 0. The output is thrown away, so a
// failure shows up just as false.
bool esegui(const std::string& comando) { return std::system((comando + " >/dev/null 2>&1").c_str()) == 0; }

// Two namespaces joined by a veth pair on 10.77.0.0/24: the searching side
// at .1, the devices' side at .50 (ATEM) and .60 (HyperDeck).
struct Namespace {
    std::string a, b;
    // Becomes true when the whole chain of commands below has succeeded; the cases skip themselves
    // otherwise.
    bool pronti = false;

    Namespace() {
        // The process number keeps two runs of the tests at the same time apart. It is also short
        // enough for interface names, which Linux limits to 15 characters: "pv", the number and
        // one letter.
        const std::string id = std::to_string(getpid());
        a = "pelagora-" + id + "-a";
        b = "pelagora-" + id + "-b";
        // The chain stops at the first command that fails, and the namespaces made so far are
        // still removed by the destructor. Both ends of the pair are created straight inside their
        // namespaces, so they never appear among the machine's own interfaces.
        pronti = esegui("ip netns add " + a) && esegui("ip netns add " + b) &&
                 esegui("ip link add pv" + id + "a netns " + a + " type veth peer name pv" + id + "b netns " +
                        b) &&
                 esegui("ip -n " + a + " addr add 10.77.0.1/24 dev pv" + id + "a") &&
                 esegui("ip -n " + b + " addr add 10.77.0.50/24 dev pv" + id + "b") &&
                 esegui("ip -n " + b + " addr add 10.77.0.60/24 dev pv" + id + "b") &&
                 esegui("ip -n " + a + " link set pv" + id + "a up") &&
                 esegui("ip -n " + b + " link set pv" + id + "b up") &&
                 esegui("ip -n " + a + " link set lo up") && esegui("ip -n " + b + " link set lo up");
    }
    // Runs even after a partial set-up; deleting a namespace that was never made fails quietly.
    // The cases declare this object first, so it goes last, after the threads that entered the
    // namespaces have left them.
    ~Namespace() {
        esegui("ip netns del " + a);
        esegui("ip netns del " + b);
    }
};

// Moves the calling thread into a namespace, and back when it goes.
struct Dentro {
    // Descriptor of the namespace the thread came from. It is kept open for the way back, and -1
    // means there is nothing to return to.
    int prima = -1;
    bool ok = false;
    explicit Dentro(const std::string& nome) {
        prima = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        const int fd = open(("/run/netns/" + nome).c_str(), O_RDONLY | O_CLOEXEC);
        // setns with CLONE_NEWNET moves the calling thread and no other. Sockets and child
        // processes made afterwards belong to the new namespace. The target's descriptor can be
        // closed at once, because staying inside does not depend on it.
        ok = prima >= 0 && fd >= 0 && setns(fd, CLONE_NEWNET) == 0;
        if (fd >= 0) close(fd);
    }
    ~Dentro() {
        if (prima >= 0) {
            setns(prima, CLONE_NEWNET);
            close(prima);
        }
    }
};

// The stand-in devices, served from a thread inside the devices' namespace:
// the ATEM answers every hello twice; the HyperDeck accepts connections.
struct Dispositivi {
    // The three atomics are shared between the test's thread, which sets fermo and waits for
    // pronti, and the serving thread.
    std::atomic<bool> fermo{false};
    std::atomic<bool> pronti{false};
    std::atomic<int> saluti{0};
    std::thread filo;

    explicit Dispositivi(const std::string& ns) {
        // ns is captured by value because the thread goes on after the constructor has returned.
        // this is captured too, so the object must stay where it is until the destructor has
        // joined the thread.
        filo = std::thread([this, ns] {
            // Entered on the serving thread itself, and before the sockets are made: a socket
            // belongs to the namespace its thread was in when it was created.
            Dentro d(ns);
            const int u = socket(AF_INET, SOCK_DGRAM, 0);
            const int t = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(9910);
            inet_pton(AF_INET, "10.77.0.50", &a.sin_addr);
            // d.ok is tested first, so that nothing is bound on the machine's real network when
            // the move failed. The same address structure is then refilled for the HyperDeck.
            const bool u_ok = d.ok && bind(u, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            a.sin_port = htons(9993);
            inet_pton(AF_INET, "10.77.0.60", &a.sin_addr);
            const int uno = 1;
            setsockopt(t, SOL_SOCKET, SO_REUSEADDR, &uno, sizeof uno);
            const bool t_ok =
                d.ok && bind(t, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(t, 16) == 0;
            // Published after both sockets are bound and the TCP one is listening. The constructor
            // waits for this, so the case never searches before the devices can answer.
            pronti = u_ok && t_ok;
            while (!fermo) {
                pollfd p[2] = {{u, POLLIN, 0}, {t, POLLIN, 0}};
                // The wait ends after 50 ms at most, so that fermo is looked at regularly even
                // when nobody calls.
                if (poll(p, 2, 50) <= 0) continue;
                if (p[0].revents & POLLIN) {
                    char buf[64];
                    sockaddr_in da{};
                    socklen_t l = sizeof da;
                    const ssize_t n = recvfrom(u, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&da), &l);
                    // A packet of 20 bytes starting with 0x10 0x14 is taken as a hello; others get
                    // no reply. The answer is the same packet sent back, twice, so that the search
                    // has a duplicate to drop.
                    if (n == 20 && uint8_t(buf[0]) == 0x10 && uint8_t(buf[1]) == 0x14) {
                        ++saluti;
                        for (int i = 0; i < 2; ++i)
                            sendto(u, buf, 20, 0, reinterpret_cast<sockaddr*>(&da), l);
                    }
                }
                if (p[1].revents & POLLIN) {
                    // Accepted and closed at once, which takes the connection off the listening
                    // queue. The search has to see an open port and nothing more.
                    const int c = accept(t, nullptr, nullptr);
                    if (c >= 0) close(c);
                }
            }
            close(u);
            close(t);
        });
        // If a socket could not be set up, pronti stays false and the constructor gives up after
        // 30 seconds; the cases then fail on their ASSERT instead of hanging.
        const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!pronti && std::chrono::steady_clock::now() < limite)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~Dispositivi() {
        // The flag must be set before the join, or the loop would never end and the join would
        // wait forever.
        fermo = true;
        filo.join();
    }
};

}  // namespace

TEST(RicercaRete, TrovaAtemEHyperDeckInUnaRete24) {
    if (geteuid() != 0) GTEST_SKIP() << "network namespaces need root: the search over a /24 was not run";
    Namespace ns;
    if (!ns.pronti)
        GTEST_SKIP() << "network namespaces cannot be made here: the search over a /24 was not run";
    Dispositivi dispositivi(ns.b);
    ASSERT_TRUE(dispositivi.pronti);

    // Declared after the devices, so it is destroyed first: the test's thread is back home before
    // the serving thread is joined and the namespaces are deleted.
    Dentro dentro(ns.a);
    ASSERT_TRUE(dentro.ok);
    const std::vector<SchedaRete> schede = piattaforma::elenco_schede_rete();
    ASSERT_EQ(schede.size(), 1u) << "only the veth end, loopback left out";
    ASSERT_EQ(schede[0].indirizzi.size(), 1u);
    EXPECT_EQ(testo_indirizzo(schede[0].indirizzi[0].ip), "10.77.0.1");
    EXPECT_EQ(schede[0].indirizzi[0].prefisso, 24);

    const RisultatoRicerca r = cerca_in_rete(schede);
    EXPECT_EQ(r.atem, std::vector<std::string>{"10.77.0.50"}) << "answered twice, listed once";
    EXPECT_EQ(r.hyperdeck, std::vector<std::string>{"10.77.0.60"});
    EXPECT_TRUE(atem_risponde("10.77.0.50"));
    EXPECT_FALSE(atem_risponde("10.77.0.60"));
    EXPECT_TRUE(porta_aperta("10.77.0.60", 9993));
    EXPECT_FALSE(porta_aperta("10.77.0.50", 9993));
    EXPECT_TRUE(stessa_rete(schede, "10.77.0.60"));
}

TEST(RicercaRete, IlRegistratoreRiempieLeImpostazioniVuote) {
    if (geteuid() != 0) GTEST_SKIP() << "network namespaces need root: the search from the page was not run";
    Namespace ns;
    if (!ns.pronti)
        GTEST_SKIP() << "network namespaces cannot be made here: the search from the page was not run";
    Dispositivi dispositivi(ns.b);
    ASSERT_TRUE(dispositivi.pronti);

    CasaProva casa;
    const int porta = porta_libera();
    macchina_gia_controllata(casa.utente());
    // Neither "atem" nor "hyperdeck" is written, so the recorder starts with both addresses empty,
    // which is what makes it search by itself.
    std::ofstream(casa.utente() / "impostazioni.json") << "{\"porta\": " << porta << ", \"mbit\": 36}";
    // The recorder and the test's requests both live on the searching side.
    Dentro dentro(ns.a);
    ASSERT_TRUE(dentro.ok);
    // Started after the thread has entered the namespace: a child process inherits the network
    // namespace of the thread that creates it.
    ProcessoInCorso p(
        PELAGORA_EXE, {"--senza-browser"},
        {{"HOME", casa.casa.percorso},
         {"USERPROFILE", ""},
         {"DISPLAY", ""},
         {"WAYLAND_DISPLAY", ""},
         {"PELAGORA_SENZA_RICERCA_RETE", ""}});
    ASSERT_TRUE(p.attendi_testo("Pelagora: the page is")) << p.uscita();
    auto chiedi = [&](const std::string& b) { return corpo_di(get(porta, b, {}, 60)); };
    // With both addresses empty the recorder searches as it opens.
    EXPECT_TRUE(p.attendi_testo("network search: ATEM 10.77.0.50 HyperDeck 10.77.0.60\n")) << p.uscita();
    // Found addresses are applied by the status document, so it is asked for
    // until the recorder says it took them (a hang guard of two minutes).
    const std::string presi = "addresses found on the network: ATEM 10.77.0.50, HyperDeck 10.77.0.60\n";
    bool visti = false;
    const auto limite = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!visti && std::chrono::steady_clock::now() < limite) {
        // The reply is dropped on purpose. Asking for the document is what makes the recorder take
        // the addresses over.
        chiedi("/stato");
        visti = p.attendi_testo(presi, 1);
    }
    EXPECT_TRUE(visti) << p.uscita();
    // The addresses must also have been saved in the settings file, not just used by the running
    // program.
    const std::string impostazioni = leggi_file(casa.utente() / "impostazioni.json");
    EXPECT_EQ(valore_json(impostazioni, "atem"), "10.77.0.50");
    EXPECT_EQ(valore_json(impostazioni, "hyperdeck"), "10.77.0.60");
    // The page can search again; found addresses never replace set ones.
    EXPECT_EQ(chiedi("/cerca"), "{\"ok\":true}");
    // The page's own way out: the program must then end by itself with code 0.
    EXPECT_EQ(chiedi("/esci"), "{\"ok\":true}");
    EXPECT_EQ(p.attendi().codice, 0) << p.uscita();
}
