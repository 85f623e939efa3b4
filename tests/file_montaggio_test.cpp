// Recordings made by the real program, read as editing programs read them:
// FFmpeg's ffprobe and MediaInfo (a reader nobody here wrote) must both find
// the timecode of the picture, discrete channels, a timecode that wraps at
// midnight, the dates and reel name bins sort by, and a repaired WAV with the
// same chunks as one closed normally.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

#include "capture/quadro_prova.h"
#include "common/json.h"
#include "common/timecode.h"
#include "support/registrazioni.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr const char* mediainfo_exe = "/usr/bin/mediainfo";
constexpr int larghezza = 1920, altezza = 1080;

std::string leggi_binario(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

int32_t tc_da_testo(const std::string& t) {
    int h = 0, m = 0, s = 0, f = 0;
    if (std::sscanf(t.c_str(), "%d:%d:%d:%d", &h, &m, &s, &f) != 4) return -1;
    return ((h * 60 + m) * 60 + s) * 25 + f;
}

std::string ffprobe(const std::vector<std::string>& argomenti) {
    return esegui_processo(FFPROBE_EXE, argomenti, {}, {}, 120).uscita;
}

// "key=value" of ffprobe's default output.
std::string valore(const std::string& testo, const std::string& chiave) {
    const size_t p = testo.find(chiave + "=");
    if (p == std::string::npos) return "(none)";
    const size_t inizio = p + chiave.size() + 1;
    return testo.substr(inizio, testo.find_first_of("\r\n", inizio) - inizio);
}

// One track ("General", "Video", "Audio", "Other") of MediaInfo's JSON.
std::string traccia_mediainfo(const std::string& json, const std::string& tipo) {
    const std::string segno = "\"@type\": \"" + tipo + "\"";
    size_t p = json.find(segno);
    if (p == std::string::npos) return {};
    const size_t fine = json.find("\"@type\"", p + segno.size());
    return json.substr(p, fine == std::string::npos ? std::string::npos : fine - p);
}

std::string mediainfo(const fs::path& file) {
    return esegui_processo(mediainfo_exe, {"--Output=JSON", file.string()}, {}, {}, 120).uscita;
}

// The value of a MediaInfo key in one of its tracks; "(none)" when absent.
std::string chiave_mi(const std::string& traccia, const std::string& chiave) {
    const std::string c = "\"" + chiave + "\":";
    const size_t p = traccia.find(c);
    if (p == std::string::npos) return "(none)";
    const size_t a = traccia.find('"', p + c.size());
    const size_t b = traccia.find('"', a + 1);
    return traccia.substr(a + 1, b - a - 1);
}

// The chunks of a RIFF/RF64 file, and those of its INFO list after a "/".
std::string blocchi_wav(const fs::path& file) {
    const std::string d = leggi_binario(file);
    std::string r;
    for (size_t p = 12; p + 8 <= d.size();) {
        uint64_t n = 0;
        for (int i = 3; i >= 0; --i) n = n << 8 | static_cast<uint8_t>(d[p + 4 + i]);
        const std::string id = d.substr(p, 4);
        r += (r.empty() ? "" : " ") + id;
        if (id == "LIST" && d.compare(p + 8, 4, "INFO") == 0)
            for (size_t q = p + 12; q + 8 <= p + 8 + n && q + 8 <= d.size();) {
                uint32_t m = 0;
                for (int i = 3; i >= 0; --i) m = m << 8 | static_cast<uint8_t>(d[q + 4 + i]);
                r += "/" + d.substr(q, 4);
                q += 8 + m + (m & 1);
            }
        if (id == "data" && n == 0xFFFFFFFF) break;
        p += 8 + n + (n & 1);
    }
    return r;
}

// The WAV's channel mask (WAVE_FORMAT_EXTENSIBLE), -1 without one.
int64_t maschera_wav(const fs::path& file) {
    const std::string d = leggi_binario(file);
    const size_t fmt = d.find("fmt ");
    if (fmt == std::string::npos || fmt + 8 + 24 > d.size()) return -1;
    if (static_cast<uint8_t>(d[fmt + 8]) != 0xFE || static_cast<uint8_t>(d[fmt + 9]) != 0xFF) return -1;
    uint32_t m = 0;
    for (int i = 3; i >= 0; --i) m = m << 8 | static_cast<uint8_t>(d[fmt + 8 + 20 + i]);
    return m;
}

// The first timecode whose frame the track wrote from a real picture, from
// its diagnostics (-1 when none).
int32_t primo_scritto(const fs::path& csv) {
    std::istringstream in(leggi_binario(csv));
    std::string riga;
    while (std::getline(in, riga))
        if (riga.size() > 11 && riga.find(";scritto") != std::string::npos)
            return tc_da_testo(riga.substr(0, 11));
    return -1;
}

// The luma of picture `indice` of a MOV, decoded by the ffmpeg tool.
std::string luma(const fs::path& mov, int indice) {
    const std::string fotogrammi =
        esegui_processo(FFMPEG_EXE,
                        {"-v", "error", "-i", mov.string(), "-map", "0:v:0", "-frames:v",
                         std::to_string(indice + 1), "-f", "rawvideo", "-pix_fmt", "yuv422p", "-"},
                        {}, {}, 120)
            .uscita;
    const size_t quadro = size_t(larghezza) * altezza * 2;
    if (fotogrammi.size() < quadro * (indice + 1)) return {};
    return fotogrammi.substr(quadro * indice, size_t(larghezza) * altezza);
}

// The timecode burned into a picture of the simulated card's port `numero`:
// the candidate around `vicino` whose drawing matches the picture best
// (the moving square's rows are left out; the rest of the picture only
// differs by the digits).
int32_t timecode_disegnato(const std::string& y, int numero, int32_t vicino) {
    int32_t migliore = -1;
    int64_t minimo = -1;
    for (int32_t c = vicino - 3; c <= vicino + 3; ++c) {
        QuadroProva q;
        q.prepara(larghezza, altezza, numero);
        q.aggiorna(0, c);
        int64_t scarto = 0;
        for (int r = 0; r < altezza; ++r) {
            if (r >= q.y_quadrato() && r < q.y_quadrato() + q.lato_quadrato()) continue;
            for (int x = 0; x < larghezza; ++x)
                scarto += std::abs(int(static_cast<uint8_t>(y[size_t(r) * larghezza + x])) -
                                   int(q.byte()[size_t(r) * q.riga_byte() + 2 * x + 1]));
        }
        if (minimo < 0 || scarto < minimo) {
            minimo = scarto;
            migliore = c;
        }
    }
    return migliore;
}

// Starts the program, waits until its first track's MOV holds two complete
// fragments and its diagnostics show a written frame on disk, and kills it as
// a power cut would.
bool registra_e_uccidi(const CasaProva& casa, const std::vector<std::string>& argomenti, const fs::path& mov,
                       const fs::path& csv) {
    std::vector<std::string> ambiente;
    for (char** e = environ; *e; ++e) {
        const std::string v = *e;
        if (v.rfind("HOME=", 0) != 0 && v.rfind("USERPROFILE=", 0) != 0) ambiente.push_back(v);
    }
    ambiente.push_back("HOME=" + casa.casa.percorso);
    std::vector<std::string> a{PELAGORA_EXE};
    a.insert(a.end(), argomenti.begin(), argomenti.end());
    std::vector<char*> av, ev;
    for (auto& s : a) av.push_back(s.data());
    av.push_back(nullptr);
    for (auto& s : ambiente) ev.push_back(s.data());
    ev.push_back(nullptr);
    // Its standard input stays open (and silent) until it is killed, so the
    // console never sees an end of input.
    int tubo[2];
    if (pipe(tubo) != 0) return false;
    posix_spawn_file_actions_t azioni;
    posix_spawn_file_actions_init(&azioni);
    posix_spawn_file_actions_adddup2(&azioni, tubo[0], 0);
    posix_spawn_file_actions_addclose(&azioni, tubo[1]);
    posix_spawn_file_actions_addopen(&azioni, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&azioni, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int esito = posix_spawn(&pid, PELAGORA_EXE, &azioni, nullptr, av.data(), ev.data());
    posix_spawn_file_actions_destroy(&azioni);
    close(tubo[0]);
    struct Chiudi {
        int fd;
        ~Chiudi() { close(fd); }
    } scrittura{tubo[1]};
    if (esito != 0) return false;
    // Hang guard only: the wait ends as soon as the fragments are there.
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    bool pronto = false;
    while (!pronto && std::chrono::steady_clock::now() < limite) {
        const std::string d = leggi_binario(mov);
        size_t frammenti = 0;
        for (size_t p = 0; p + 8 <= d.size();) {
            uint64_t n = 0;
            for (int i = 0; i < 4; ++i) n = n << 8 | static_cast<uint8_t>(d[p + i]);
            if (n < 8 || p + n > d.size()) break;
            if (d.compare(p + 4, 4, "moof") == 0) ++frammenti;
            p += n;
        }
        // A fragment is a "moof" and its "mdat": the second "moof" means the
        // first fragment is whole on disk.
        pronto = frammenti >= 2 && primo_scritto(csv) >= 0;
        int stato = 0;
        if (waitpid(pid, &stato, WNOHANG) == pid) return false;  // ended by itself
        if (!pronto) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill(pid, SIGKILL);
    int stato = 0;
    waitpid(pid, &stato, 0);
    return pronto;
}

struct Caso {
    const char* nome;
    const char* porte;  // --porte
    int canali;
    int secondi;
    bool interrotta;                                  // killed, then repaired with --ripara
    bool mezzanotte;                                  // the recording runs through midnight
    std::vector<std::pair<const char*, int>> tracce;  // track name, port number on the card
};

std::ostream& operator<<(std::ostream& o, const Caso& c) { return o << c.nome; }

std::string porta(const char* nome, int canali, const char* timecode) {
    return std::string("{\"nome\": \"") + nome + "\", \"canali_audio\": " + std::to_string(canali) +
           ", \"timecode\": \"" + timecode + "\"}";
}

const Caso casi[] = {
    {"embedded_2ch", "(1)", 2, 3, false, false, {{"Cam (1)", 1}}},
    {"clock_8ch", "(2);(3)", 8, 3, false, false, {{"Cam (2)", 2}, {"Cam (3)", 3}}},
    {"clock_16ch", "(2)", 16, 3, false, false, {{"Cam (2)", 2}}},
    // The port's timecode starts 15 s before midnight when its stream starts:
    // the recording begins a few seconds later and lasts 20.
    {"midnight_2ch", "(4)", 2, 20, false, true, {{"Cam (4)", 4}}},
    {"repaired_8ch", "(2)", 8, 0, true, false, {{"Cam (2)", 2}}},
    {"repaired_embedded_2ch", "(1)", 2, 0, true, false, {{"Cam (1)", 1}}},
};

class FileMontaggio : public ::testing::TestWithParam<Caso> {};

TEST_P(FileMontaggio, EditingProgramsReadWhatTheRecordingWas) {
    const Caso& c = GetParam();
    ASSERT_TRUE(fs::exists(mediainfo_exe)) << "mediainfo is missing: run tools/install-deps.sh";
    CasaProva casa;
    casa.scenario("{\"porte\": [" + porta("Cam (1)", c.canali, "ora") + "," +
                  porta("Cam (2)", c.canali, "nessuno") + "," + porta("Cam (3)", c.canali, "nessuno") + "," +
                  porta("Cam (4)", c.canali, "23:59:45:00") + "]}");
    const fs::path cartella = casa.cartella(c.nome);
    std::vector<std::string> argomenti{
        "--porte", c.porte,          "--cartella", cartella.string(), "--mbit",
        "36",      "--porta-marker", "0",          "--audio",         std::to_string(c.canali), "--forza"};
    const auto prima = std::chrono::system_clock::now();
    if (c.interrotta) {
        const std::string prima_traccia = c.tracce[0].first;
        ASSERT_TRUE(registra_e_uccidi(casa, argomenti, cartella / (prima_traccia + ".mov"),
                                      cartella / (prima_traccia + ".csv")));
        ASSERT_TRUE(fs::exists(cartella / "RECORDING IN PROGRESS.txt"));
        const RisultatoProcesso r = casa.esegui({"--ripara", cartella.string()});
        ASSERT_EQ(r.codice, 0) << r.uscita;
        ASSERT_FALSE(righe_con(r.uscita, "verified").empty()) << r.uscita;
    } else {
        argomenti.insert(argomenti.end(), {"--secondi", std::to_string(c.secondi)});
        const RisultatoProcesso r = casa.esegui(argomenti, {}, 300);
        ASSERT_EQ(r.codice, 0) << r.uscita;
    }
    const auto dopo = std::chrono::system_clock::now();
    if (c.mezzanotte) {
        const std::string json = leggi_file(cartella / "registrazione.json");
        const int32_t inizio = tc_da_testo(valore_json(json, "inizio"));
        const int32_t fine = tc_da_testo(valore_json(json, "fine"));
        ASSERT_GT(inizio, fine) << "the recording did not run through midnight: " << json;
    }

    for (const auto& [nome, numero] : c.tracce) {
        SCOPED_TRACE(nome);
        const fs::path mov = cartella / (std::string(nome) + ".mov");
        const fs::path wav = cartella / (std::string(nome) + ".wav");
        const std::string fmov =
            ffprobe({"-v", "error", "-show_data", "-show_entries",
                     "format_tags:stream=codec_type,channels,channel_layout,extradata:stream_"
                     "tags=timecode,reel_name",
                     "-of", "default", mov.string()});
        const std::string fwav =
            ffprobe({"-v", "error", "-show_entries", "format_tags:stream=channels,channel_layout", "-of",
                     "default", wav.string()});
        const std::string mi_mov = mediainfo(mov);
        const std::string mi_wav = mediainfo(wav);
        ASSERT_FALSE(traccia_mediainfo(mi_mov, "Other").empty()) << mi_mov;

        // 1. The label of the first written frame is the time of day it shows.
        const int32_t etichetta = tc_da_testo(valore(fmov, "TAG:timecode"));
        EXPECT_EQ(testo_timecode(etichetta, 25),
                  chiave_mi(traccia_mediainfo(mi_mov, "Other"), "TimeCode_FirstFrame"));
        const int32_t scritto = primo_scritto(cartella / (std::string(nome) + ".csv"));
        ASSERT_GE(scritto, 0);
        const int indice = static_cast<int>(distanza_tc(etichetta, scritto, 25));
        ASSERT_GE(indice, 0);
        ASSERT_LT(indice, 100);
        const std::string y = luma(mov, indice);
        ASSERT_FALSE(y.empty());
        EXPECT_EQ(testo_timecode(timecode_disegnato(y, numero, scritto), 25), testo_timecode(scritto, 25))
            << "picture " << indice << " of the file, labelled " << testo_timecode(scritto, 25);

        // 2. Discrete channels beyond two: no speaker positions anywhere.
        const std::string disposizione = c.canali == 2 ? "stereo" : "unknown";
        const std::string posizioni = c.canali == 2 ? "Front: L R" : "(none)";
        const std::string audio_mov = fmov.substr(fmov.find("codec_type=audio"));
        EXPECT_EQ(valore(audio_mov, "channels"), std::to_string(c.canali));
        EXPECT_EQ(valore(audio_mov, "channel_layout"), disposizione);
        EXPECT_EQ(valore(fwav, "channels"), std::to_string(c.canali));
        EXPECT_EQ(valore(fwav, "channel_layout"), disposizione);
        EXPECT_EQ(maschera_wav(wav), c.canali == 2 ? 3 : 0);
        for (const std::string* mi : {&mi_mov, &mi_wav}) {
            const std::string a = traccia_mediainfo(*mi, "Audio");
            EXPECT_EQ(chiave_mi(a, "Channels"), std::to_string(c.canali));
            EXPECT_EQ(chiave_mi(a, "ChannelPositions"), posizioni);
        }

        // 3. The timecode counts to 24 hours: flags of the timecode track.
        const std::string dati = fmov.substr(fmov.find("codec_type=data"));
        const size_t riga = dati.find("00000000: ");
        ASSERT_NE(riga, std::string::npos) << fmov;
        EXPECT_EQ(dati.substr(riga + 20, 9), "0000 0002");
        EXPECT_NE(chiave_mi(traccia_mediainfo(mi_mov, "Video"), "Delay_Settings").find("24HourMax=Yes"),
                  std::string::npos)
            << traccia_mediainfo(mi_mov, "Video");
        if (c.mezzanotte) EXPECT_GT(etichetta, 25 * 86400 - 25 * 20);

        // 4. Dates and reel name. The MOV's creation time lies within the run
        // (whole seconds, UTC); the WAV's origination is the same instant in
        // local time; the reel name is the track's.
        const std::string creazione = valore(fmov, "TAG:creation_time");
        std::tm u{};
        ASSERT_NE(strptime(creazione.c_str(), "%Y-%m-%dT%H:%M:%S", &u), nullptr) << creazione;
        const std::time_t t = timegm(&u);
        EXPECT_GE(t, std::chrono::system_clock::to_time_t(prima) - 1) << creazione;
        EXPECT_LE(t, std::chrono::system_clock::to_time_t(dopo) + 1) << creazione;
        char utc[32], data[16], ora[16];
        std::tm l{};
        localtime_r(&t, &l);
        std::strftime(utc, sizeof utc, "%Y-%m-%d %H:%M:%S UTC", &u);
        std::strftime(data, sizeof data, "%Y-%m-%d", &l);
        std::strftime(ora, sizeof ora, "%H:%M:%S", &l);
        EXPECT_EQ(chiave_mi(traccia_mediainfo(mi_mov, "General"), "Encoded_Date"), utc);
        // FFmpeg's WAV reader calls the origination date and time thus.
        EXPECT_EQ(valore(fwav, "TAG:date"), data);
        EXPECT_EQ(valore(fwav, "TAG:creation_time"), ora);
        EXPECT_EQ(chiave_mi(traccia_mediainfo(mi_wav, "General"), "Encoded_Date"),
                  std::string(data) + " " + ora);
        EXPECT_EQ(valore(dati, "TAG:reel_name"), nome);
        EXPECT_EQ(chiave_mi(traccia_mediainfo(mi_mov, "Other"), "Title"), nome);

        // 5. The WAV's chunks and fields are those of a normal close: the
        // broadcast extension, and in the INFO list only the writing library.
        EXPECT_EQ(blocchi_wav(wav), "JUNK fmt  bext LIST/ISFT data");
        const std::string generale = traccia_mediainfo(mi_wav, "General");
        EXPECT_EQ(chiave_mi(generale, "Description"), "timecode " + testo_timecode(etichetta, 25));
        EXPECT_EQ(chiave_mi(generale, "Producer"), "Pelagora");
        EXPECT_EQ(chiave_mi(generale, "Comment"), "(none)");
        EXPECT_EQ(chiave_mi(generale, "EncodedBy"), "(none)");
        EXPECT_EQ(valore(fwav, "TAG:comment"), "timecode " + testo_timecode(etichetta, 25));
        EXPECT_EQ(valore(fwav, "TAG:time_reference"), std::to_string(int64_t(etichetta) * 1920));
    }
}

INSTANTIATE_TEST_SUITE_P(Casi, FileMontaggio, ::testing::ValuesIn(casi),
                         [](const ::testing::TestParamInfo<Caso>& i) { return std::string(i.param.nome); });

}  // namespace
