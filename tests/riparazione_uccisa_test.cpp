// A real recording written through FileTraccia in a child process, killed
// with SIGKILL at a chosen moment, then repaired with "--ripara": a power cut
// costs at most the frames after the last complete fragment, never a track
// and never the alignment of a track's files.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <thread>
#include <vector>

#include "repair/ripara_cartella.h"
#include "support/ffprobe.h"
#include "support/processo.h"
#include "tracks/file_traccia.h"

namespace fs = std::filesystem;

namespace {

constexpr int32_t dieci_ore = 10 * 3600 * 25;  // start timecode 10:00:00:00
constexpr int fotogrammi_frammento = 25;       // one-second fragments at 25 fps
constexpr int fotogrammi_massimi = 100;        // 4 s, then the child waits to be killed
const char* const tracce[] = {"cam1", "cam2"};
constexpr const char* variabile_figlio = "PELAGORA_RIPARAZIONE_FIGLIO";

std::string leggi_tutto(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

std::map<std::string, std::string> contenuto(const fs::path& cartella) {
    std::map<std::string, std::string> r;
    for (const auto& e : fs::recursive_directory_iterator(cartella))
        if (e.is_regular_file()) r[fs::relative(e.path(), cartella).string()] = leggi_tutto(e.path());
    return r;
}

// The recording process: two tracks of DNxHD 36 at 1080p25 with stereo audio
// and WAVs, paced like live input; "written N" after every frame of both.
[[noreturn]] void registra(const fs::path& cartella) {
    std::ofstream(cartella / marcatore_registrazione) << "recording\n";
    FormatoTraccia f;
    f.mbit = 36;
    f.canali_audio = 2;
    f.wav = true;
    std::vector<std::unique_ptr<FileTraccia>> file;
    for (const char* t : tracce) {
        file.push_back(std::make_unique<FileTraccia>());
        std::string errore;
        if (!file.back()->apri((cartella / t).string(), f, dieci_ore, errore)) {
            std::printf("open failed: %s\n", errore.c_str());
            std::fflush(stdout);
            _exit(3);
        }
    }
    const int riga = f.larghezza * 2;
    std::vector<uint8_t> immagine(static_cast<size_t>(riga) * f.altezza);
    std::vector<int32_t> audio(1920u * 2);
    auto prossimo = std::chrono::steady_clock::now();
    for (int k = 0; k < fotogrammi_massimi; ++k) {
        for (size_t i = 0; i < immagine.size(); ++i)
            immagine[i] = static_cast<uint8_t>(16 + (i * 7 + k * 13) % 220);
        for (size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<int32_t>((k * 3840 + i) << 12);
        for (auto& t : file) {
            std::string errore;
            if (!t->scrivi(immagine.data(), riga, audio.data(), errore)) {
                std::printf("write failed: %s\n", errore.c_str());
                std::fflush(stdout);
                _exit(4);
            }
        }
        std::printf("written %d\n", k + 1);
        std::fflush(stdout);
        prossimo += std::chrono::milliseconds(40);
        std::this_thread::sleep_until(prossimo);
    }
    for (;;) pause();  // never closed: only the kill ends it
}

// When the child is killed: after `dopo_fotogrammi` frames, or `dopo_ms`
// milliseconds after its first frame (whichever is set).
struct Momento {
    const char* nome;
    int dopo_fotogrammi;
    int dopo_ms;
};

// Starts the recording child, kills it at the moment and returns the frames
// it had reported written by then (-1 if it failed on its own).
int registra_e_uccidi(const fs::path& cartella, const Momento& m, std::string& uscita) {
    int tubo[2];
    if (pipe(tubo) != 0) return -1;
    const std::string se_stesso = fs::read_symlink("/proc/self/exe").string();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(tubo[1], 1);
        dup2(tubo[1], 2);
        close(tubo[0]);
        close(tubo[1]);
        setenv(variabile_figlio, cartella.c_str(), 1);
        execl(se_stesso.c_str(), se_stesso.c_str(), "--gtest_filter=RiparazioneFiglio.*", nullptr);
        _exit(127);
    }
    close(tubo[1]);
    int scritti = 0;
    std::chrono::steady_clock::time_point primo{};
    std::string riga;
    // One byte of the child's output; false at its end.
    auto leggi = [&] {
        char c = 0;
        if (read(tubo[0], &c, 1) != 1) return false;
        uscita.push_back(c);
        if (c != '\n') {
            riga.push_back(c);
            return true;
        }
        if (riga.rfind("written ", 0) == 0) {
            scritti = std::atoi(riga.c_str() + 8);
            if (scritti == 1) primo = std::chrono::steady_clock::now();
        }
        riga.clear();
        return true;
    };
    bool ucciso = false;
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!ucciso && std::chrono::steady_clock::now() < limite) {
        pollfd p{tubo[0], POLLIN, 0};
        if (poll(&p, 1, 5) > 0 && !leggi()) break;  // the child ended by itself
        const bool ora = m.dopo_fotogrammi > 0 ? scritti >= m.dopo_fotogrammi
                                               : scritti > 0 && std::chrono::steady_clock::now() - primo >=
                                                                    std::chrono::milliseconds(m.dopo_ms);
        if (ora) {
            kill(pid, SIGKILL);
            ucciso = true;
        }
    }
    if (!ucciso) kill(pid, SIGKILL);
    int stato = 0;
    waitpid(pid, &stato, 0);
    // What the child reported before it died but was not read yet: the
    // count of frames surely written is the last one it printed.
    while (leggi()) {
    }
    close(tubo[0]);
    return ucciso && WIFSIGNALED(stato) ? scritti : -1;
}

// A moment within the recording's first 3.5 s, different on every run.
int ms_a_caso() {
    std::random_device caso;
    return std::uniform_int_distribution<int>(300, 3500)(caso);
}

class RiparazioneUccisa : public testing::TestWithParam<Momento> {};

}  // namespace

// Not a test of its own: the body of the recording child.
TEST(RiparazioneFiglio, Registra) {
    const char* cartella = std::getenv(variabile_figlio);
    if (!cartella) GTEST_SKIP() << "runs only as the child of RiparazioneUccisa";
    registra(cartella);
}

TEST_P(RiparazioneUccisa, EveryTrackKeepsItsCompleteFragments) {
    const Momento m = GetParam();
    CartellaTemporanea radice, casa;
    const fs::path cartella = fs::path(radice.percorso) / "registrazione";
    fs::create_directories(cartella);
    std::string uscita_figlio;
    const int scritti = registra_e_uccidi(cartella, m, uscita_figlio);
    ASSERT_GT(scritti, 0) << uscita_figlio;
    // A fragment is cut and flushed when the first frame of the next one is
    // written: what was surely complete on disk when the child was killed.
    const int minimo = (scritti - 1) / fotogrammi_frammento * fotogrammi_frammento;

    const auto prima = contenuto(cartella);
    const auto r = esegui_processo(PELAGORA_EXE, {"--ripara", cartella.string()},
                                   {{"HOME", casa.percorso}, {"USERPROFILE", ""}});
    SCOPED_TRACE(std::string(m.nome) + (m.dopo_ms ? " (" + std::to_string(m.dopo_ms) + " ms)" : "") +
                 ": killed after " + std::to_string(scritti) + " frames\n" + r.uscita);

    // Whatever happened, every file that was there is still there or in
    // "interrotti", byte for byte.
    const auto dopo = contenuto(cartella);
    for (const auto& [nome, byte] : prima) {
        if (nome == marcatore_registrazione) continue;
        bool trovato = dopo.count(nome) && dopo.at(nome) == byte;
        for (const auto& [n, b] : dopo)
            if (n.rfind("interrotti/", 0) == 0 && b == byte) trovato = true;
        EXPECT_TRUE(trovato) << nome;
    }

    // Killed before a track's first fragment was cut, its MOV holds no frame
    // at all: it is put aside with its WAV. Killed while that fragment was
    // being written, it may hold no frame complete in every file: it is
    // left for another attempt.
    bool lasciata = false;
    std::string figure;
    int64_t lunghezza = -1;
    for (const char* t : tracce) {
        const std::string nome = std::string(t) + ".mov";
        if (r.uscita.find(nome +
                          ": no frame at all, put aside with its WAV in the \"interrotti\" folder\n") !=
            std::string::npos) {
            EXPECT_EQ(minimo, 0) << nome;
            EXPECT_FALSE(fs::exists(cartella / nome)) << nome;
            EXPECT_FALSE(fs::exists(cartella / (std::string(t) + ".wav"))) << nome;
            EXPECT_TRUE(fs::exists(cartella / "interrotti" / nome)) << nome;
            figure += " " + std::string(t) + " put aside";
            continue;
        }
        if (r.uscita.find(nome + ": no complete frame, left as it is\n") != std::string::npos) {
            EXPECT_EQ(minimo, 0) << nome;
            EXPECT_EQ(dopo.at(nome), prima.at(nome)) << nome;
            lasciata = true;
            figure += " " + std::string(t) + " left as it was";
            continue;
        }
        // The first fragment alone is a plain MOV (its index is written with
        // it) and needs no rewriting; later ones always do.
        if (minimo > fotogrammi_frammento)
            EXPECT_NE(r.uscita.find(nome + ": MOV from "), std::string::npos) << nome;
        EXPECT_NE(r.uscita.find(nome + ": WAV from "), std::string::npos) << nome;
        EXPECT_NE(r.uscita.find(nome + ": verified\n"), std::string::npos) << nome;
        const std::string mov = (cartella / (std::string(t) + ".mov")).string();
        const std::string wav = (cartella / (std::string(t) + ".wav")).string();
        const int64_t c = pacchetti_video_ffprobe(mov);
        EXPECT_GE(c, minimo) << t;
        EXPECT_LE(c, scritti + 1) << t;
        // The tracks kept end on the same frame, even when the kill fell
        // between the fragments of two tracks.
        if (lunghezza < 0) lunghezza = c;
        EXPECT_EQ(c, lunghezza) << t;
        EXPECT_EQ(campioni_audio_ffprobe(mov), c * 1920) << t;
        EXPECT_EQ(campioni_audio_ffprobe(wav), c * 1920) << t;
        EXPECT_EQ(tag_ffprobe(mov, "v", "timecode"), "10:00:00:00") << t;
        EXPECT_EQ(tag_ffprobe(wav, "", "time_reference"), "1728000000") << t;
        EXPECT_TRUE(fs::exists(cartella / "interrotti" / (std::string(t) + ".wav"))) << t;
        figure += " " + std::string(t) + " kept " + std::to_string(c);
    }
    // Done, or left marked for another attempt when a track could not be.
    EXPECT_EQ(r.codice, lasciata ? 1 : 0);
    EXPECT_EQ(fs::exists(cartella / marcatore_registrazione), lasciata);
    std::printf("[ figures  ] %s %d ms: killed after %d frames written (complete fragments hold %d):%s\n",
                m.nome, m.dopo_ms, scritti, minimo, figure.c_str());
}

INSTANTIATE_TEST_SUITE_P(Momenti, RiparazioneUccisa,
                         testing::Values(Momento{"right after the start", 1, 0},
                                         Momento{"just after the first fragment", 26, 0},
                                         Momento{"just after the second fragment", 51, 0},
                                         Momento{"random", 0, ms_a_caso()},
                                         Momento{"random", 0, ms_a_caso()}),
                         [](const testing::TestParamInfo<Momento>& i) {
                             const Momento& m = i.param;
                             return m.dopo_fotogrammi > 0
                                        ? "After" + std::to_string(m.dopo_fotogrammi) + "Frames"
                                        : "Random" + std::to_string(i.index);
                         });
