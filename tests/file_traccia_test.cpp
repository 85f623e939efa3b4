// Track files written for real and read back with ffprobe/ffmpeg.
#include "tracks/file_traccia.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "support/processo.h"

namespace fs = std::filesystem;

namespace {

// As an audio position this is 900000 frames * 1920 samples = 1728000000, the time_reference that
// HdTrackWithWav expects in the WAV.
constexpr int32_t dieci_ore = 10 * 3600 * 25;  // 10:00:00:00 at 25 fps

// Sets only rate, channels and WAV flag. The picture size stays at the defaults of FormatoTraccia,
// which HdTrackWithWav expects to be 1920x1080, so a test that needs another size must overwrite
// it before apri.
FormatoTraccia formato_hd(int canali, bool wav, int mbit = 36) {
    FormatoTraccia f;
    f.mbit = mbit;
    f.canali_audio = canali;
    f.wav = wav;
    return f;
}

// A packed Cb Y0 Cr Y1 picture with a pattern the encoder must work on.
std::vector<uint8_t> immagine(int larghezza, int altezza, int riga_byte, int seme) {
    // Starts from zeros so that the bytes between larghezza * 2 and riga_byte stay 0 as padding.
    // The pattern itself stays between 16 and 235, because the remainder is at most 219.
    std::vector<uint8_t> v(static_cast<size_t>(riga_byte) * altezza, 0);
    for (int y = 0; y < altezza; ++y)
        for (int x = 0; x < larghezza * 2; ++x)
            v[static_cast<size_t>(y) * riga_byte + x] =
                static_cast<uint8_t>(16 + (x * 7 + y * 3 + seme * 11) % 220);
    return v;
}

// The flat format gives one "streams.stream.N.key=value" per line, with text values in quotes and
// numbers bare, which is why the expected strings below differ in quoting. The exit code is
// dropped: a failed probe shows up as a key that is not found.
std::string sonda(const std::string& file, std::vector<std::string> argomenti = {}) {
    std::vector<std::string> a{"-v", "error", "-of", "flat", "-show_format", "-show_streams"};
    a.insert(a.end(), argomenti.begin(), argomenti.end());
    a.push_back(file);
    return esegui_processo(FFPROBE_EXE, a).uscita;
}

// A file that cannot be opened gives an empty string, not an error.
std::string leggi_tutto(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes `n` pictures; audio (when `canali` > 0) is a ramp whose low byte is
// junk that the 24-bit conversion must drop. Frame `senza_audio` gets none.
void scrivi_fotogrammi(FileTraccia& t, const FormatoTraccia& f, int n, int senza_audio = -1) {
    const int riga = f.larghezza * 2;
    // One picture serves for the whole run; only the audio changes from frame to frame.
    const auto img = immagine(f.larghezza, f.altezza, riga, 0);
    // One picture lasts 1/25 s, so it carries 48000 / 25 = 1920 samples per channel, interleaved.
    // Without channels the buffer keeps 1920 values, so a non-null pointer is still passed and the
    // track has to ignore it.
    std::vector<int32_t> audio(static_cast<size_t>(1920) * (f.canali_audio > 0 ? f.canali_audio : 1));
    std::string errore;
    for (int k = 0; k < n; ++k) {
        // The step of 100000 per frame is larger than a frame's sample count (1920 * 16 = 30720
        // for 16 channels), so two frames never share an input value. AudioKeepsUpper24Bits
        // rebuilds these samples with the same formula: change both together.
        for (size_t i = 0; i < audio.size(); ++i)
            audio[i] = static_cast<int32_t>((static_cast<uint32_t>(k * 100000 + i) * 2654435761u) | 0x5a);
        // A failed ASSERT returns from this helper only. The calling test is marked as failed but
        // goes on with its next line, so callers can still close the track or restore their state.
        ASSERT_TRUE(t.scrivi(img.data(), riga, k == senza_audio ? nullptr : audio.data(), errore)) << errore;
    }
}

// Top-level atom types of a MOV file, in order.
std::vector<std::string> atomi(const std::string& file) {
    // Walks the file from atom to atom by size, without entering them: an atom nested in another
    // is not listed.
    const std::string d = leggi_tutto(file);
    std::vector<std::string> tipi;
    size_t pos = 0;
    while (pos + 8 <= d.size()) {
        uint64_t misura = 0;
        for (int i = 0; i < 4; ++i) misura = misura << 8 | static_cast<uint8_t>(d[pos + i]);
        tipi.push_back(d.substr(pos + 4, 4));
        // A 32-bit size of 1 means that the real size is in the 8 bytes after the type. It counts
        // the whole atom, header included, so pos advances by it in the same way.
        if (misura == 1 && pos + 16 <= d.size()) {
            misura = 0;
            for (int i = 8; i < 16; ++i) misura = misura << 8 | static_cast<uint8_t>(d[pos + i]);
        } else if (misura == 0) {
            // Size 0 marks an atom that runs to the end of the file, so it becomes the last one
            // listed.
            misura = d.size() - pos;
        }
        // A size smaller than the 8-byte header cannot be right, and following it would read the
        // next header from inside this one. The type was already added to the list.
        if (misura < 8) break;
        pos += misura;
    }
    return tipi;
}

// GoogleTest builds a new fixture for each test, so the tests do not share a folder. base() gives
// a path without extension, since FileTraccia adds ".mov" and ".wav" itself.
class FileTracciaTest : public ::testing::Test {
  protected:
    CartellaTemporanea cartella;
    std::string base(const std::string& nome = "P") { return (fs::path(cartella.percorso) / nome).string(); }
};

TEST_F(FileTracciaTest, HdTrackWithWav) {
    FileTraccia t;
    std::string errore;
    const FormatoTraccia f = formato_hd(2, true);
    ASSERT_TRUE(t.apri(base(), f, dieci_ore, errore)) << errore;
    // Picture 2 arrives without audio. The track has to fill the gap with silence, or sound would
    // slip one frame earlier: the expected duration is still 5 * 1920 = 9600 samples.
    scrivi_fotogrammi(t, f, 5, 2);
    ASSERT_TRUE(t.chiudi(errore)) << errore;

    // With -count_frames ffprobe reads the frames and counts them, so nb_read_frames does not rest
    // on what the header declares.
    const std::string mov = sonda(base() + ".mov", {"-count_frames"});
    for (const char* atteso : {
             "streams.stream.0.codec_name=\"dnxhd\"",
             "streams.stream.0.pix_fmt=\"yuv422p\"",
             "streams.stream.0.width=1920",
             "streams.stream.0.height=1080",
             "streams.stream.0.color_range=\"tv\"",
             "streams.stream.0.color_space=\"bt709\"",
             "streams.stream.0.color_transfer=\"bt709\"",
             "streams.stream.0.color_primaries=\"bt709\"",
             "streams.stream.0.r_frame_rate=\"25/1\"",
             "streams.stream.0.nb_read_frames=\"5\"",
             "streams.stream.1.codec_name=\"pcm_s24le\"",
             "streams.stream.1.sample_rate=\"48000\"",
             "streams.stream.1.channels=2",
             "streams.stream.1.bits_per_sample=24",
             "streams.stream.1.duration_ts=9600",
             "timecode=\"10:00:00:00\"",
         })
        EXPECT_NE(mov.find(atteso), std::string::npos) << atteso << "\n" << mov;

    const std::string wav = sonda(base() + ".wav");
    for (const char* atteso : {
             "streams.stream.0.codec_name=\"pcm_s24le\"", "streams.stream.0.channels=2",
             "streams.stream.0.sample_rate=\"48000\"", "format.tags.time_reference=\"1728000000\"",
             // FFmpeg's WAV reader names the bext originator and description thus.
             "format.tags.encoded_by=\"Pelagora\"", "format.tags.comment=\"timecode 10:00:00:00\"",
             "streams.stream.0.duration_ts=9600",  // five frames, the silent one included
         })
        EXPECT_NE(wav.find(atteso), std::string::npos) << atteso << "\n" << wav;
}

// A WAV needs both the flag and at least one channel: asking for one with 0 channels is not an
// error, it just produces none. The MOV carries its timecode in the three cases, even when it
// starts at frame 0.
TEST_F(FileTracciaTest, NoWavWhenOffOrWithoutAudio) {
    const struct {
        int canali;
        bool wav;
        bool audio_nel_mov;
    } casi[] = {
        {2, false, true},
        {0, true, false},
        {0, false, false},
    };
    for (const auto& c : casi) {
        // A folder per case, because the base name is the same "P" and a WAV left by one case
        // would spoil the check of the next.
        CartellaTemporanea qui;
        const std::string b = (fs::path(qui.percorso) / "P").string();
        FileTraccia t;
        std::string errore;
        const FormatoTraccia f = formato_hd(c.canali, c.wav);
        ASSERT_TRUE(t.apri(b, f, 0, errore)) << errore;
        scrivi_fotogrammi(t, f, 2);
        ASSERT_TRUE(t.chiudi(errore)) << errore;
        EXPECT_FALSE(fs::exists(b + ".wav")) << c.canali << " " << c.wav;
        const std::string mov = sonda(b + ".mov");
        EXPECT_EQ(mov.find("codec_type=\"audio\"") != std::string::npos, c.audio_nel_mov) << mov;
        EXPECT_NE(mov.find("timecode=\"00:00:00:00\""), std::string::npos) << mov;
    }
}

TEST_F(FileTracciaTest, UhdCodecIsDnxhrHq) {
    FileTraccia t;
    std::string errore;
    FormatoTraccia f = formato_hd(2, false, 728);
    // The size has to be replaced before apri, which receives the format and sets up the encoder
    // with it.
    f.larghezza = 3840;
    f.altezza = 2160;
    ASSERT_TRUE(t.apri(base(), f, 0, errore)) << errore;
    scrivi_fotogrammi(t, f, 2);
    ASSERT_TRUE(t.chiudi(errore)) << errore;
    const std::string mov = sonda(base() + ".mov");
    EXPECT_NE(mov.find("streams.stream.0.profile=\"DNXHR HQ\""), std::string::npos) << mov;
    EXPECT_NE(mov.find("streams.stream.0.width=3840"), std::string::npos) << mov;
    EXPECT_NE(mov.find("streams.stream.0.height=2160"), std::string::npos) << mov;
}

// After a normal close the fragments are gone: one movie header, no
// fragment left in use, and the pictures still all there.
TEST_F(FileTracciaTest, NormalCloseLeavesAPlainMov) {
    FileTraccia t;
    std::string errore;
    const FormatoTraccia f = formato_hd(2, true);
    ASSERT_TRUE(t.apri(base(), f, dieci_ore, errore)) << errore;
    // With fragments of 25 pictures, 60 make two full ones and a rest of 10, so the close has to
    // deal with both kinds. The audio must then last 60 * 1920 = 115200 samples.
    scrivi_fotogrammi(t, f, 60);
    ASSERT_TRUE(t.chiudi(errore)) << errore;
    const auto tipi = atomi(base() + ".mov");
    EXPECT_EQ(std::count(tipi.begin(), tipi.end(), "moov"), 1);
    EXPECT_EQ(std::count(tipi.begin(), tipi.end(), "moof"), 0);
    const std::string mov = sonda(base() + ".mov", {"-count_frames"});
    EXPECT_NE(mov.find("streams.stream.0.nb_read_frames=\"60\""), std::string::npos) << mov;
    EXPECT_NE(mov.find("streams.stream.1.duration_ts=115200"), std::string::npos) << mov;
}

// Run in a child process by KilledWriterLeavesReadableFragments: writes a
// few seconds and dies without closing anything.
TEST(FileTracciaFiglio, ScriveEMuore) {
    // The variable carries the parent's base path, so the files land in the parent's folder. In an
    // ordinary run of the suite it is not set and the test skips itself, which also keeps the
    // SIGKILL below from ending the whole run.
    const char* b = std::getenv("PELAGORA_PROVA_BASE");
    if (!b) GTEST_SKIP() << "runs only as the child of another test";
    FileTraccia t;
    std::string errore;
    const FormatoTraccia f = formato_hd(2, true);
    // Leaves with an ordinary exit code, which the parent can tell from the -1 it expects for a
    // killed child.
    if (!t.apri(b, f, dieci_ore, errore)) _exit(3);
    // 90 pictures are three full fragments of 25 and 15 more that are still pending when the
    // process dies.
    scrivi_fotogrammi(t, f, 90);
    // SIGKILL cannot be caught, so no destructor or exit handler gets to finish the files.
    std::raise(SIGKILL);
}

TEST_F(FileTracciaTest, KilledWriterLeavesReadableFragments) {
    // Runs this same test binary again, found through /proc/self/exe, with a filter that leaves
    // only the child test.
    const auto r =
        esegui_processo(fs::read_symlink("/proc/self/exe").string(),
                        {"--gtest_filter=FileTracciaFiglio.ScriveEMuore"}, {{"PELAGORA_PROVA_BASE", base()}});
    ASSERT_EQ(r.codice, -1) << r.uscita;  // killed, not exited
    const std::string mov = sonda(base() + ".mov", {"-count_frames"});
    const std::string chiave = "streams.stream.0.nb_read_frames=\"";
    const auto p = mov.find(chiave);
    ASSERT_NE(p, std::string::npos) << mov;
    // Fragments of 25 frames: the three complete ones are all there.
    const int letti = std::atoi(mov.c_str() + p + chiave.size());
    // 3 * 25 = 75 pictures must survive.
    EXPECT_GE(letti, 75) << mov;
    // Reading fewer than 90 shows that the last 15 were lost, hence that the child did not close
    // the file normally.
    EXPECT_LT(letti, 90) << mov;
    // And their audio, to the last sample.
    const std::string decodificato = base() + ".32.wav";
    esegui_processo(FFMPEG_EXE, {"-v", "error", "-i", base() + ".mov", "-map", "0:a", "-c:a", "pcm_s32le",
                                 "-bitexact", decodificato});
    // 75 pictures * 1920 samples * 2 channels * 4 bytes = 1152000 bytes of decoded sound.
    EXPECT_GE(fs::file_size(decodificato), 75u * 1920 * 2 * 4);
    EXPECT_NE(mov.find("streams.stream.1.codec_name=\"pcm_s24le\""), std::string::npos) << mov;
    EXPECT_NE(mov.find("streams.stream.0.codec_name=\"dnxhd\""), std::string::npos) << mov;
}

// Each 32-bit sample keeps its upper 24 bits, in the MOV and in the WAV;
// a picture without audio carries one frame of silence.
TEST_F(FileTracciaTest, AudioKeepsUpper24Bits) {
    FileTraccia t;
    std::string errore;
    const FormatoTraccia f = formato_hd(8, true);
    ASSERT_TRUE(t.apri(base(), f, 0, errore)) << errore;
    // Picture 1, the middle one, gets no audio, so a missing or misplaced silence would shift the
    // samples of picture 2 and fail the comparison.
    scrivi_fotogrammi(t, f, 3, 1);
    ASSERT_TRUE(t.chiudi(errore)) << errore;

    // The same formula as scrivi_fotogrammi with the low byte cleared: a sample 0x1234565a must
    // come back as 0x12345600. In total 3 * 1920 * 8 = 46080 values.
    std::vector<int32_t> atteso;
    for (int k = 0; k < 3; ++k)
        for (uint32_t i = 0; i < 1920u * 8; ++i)
            atteso.push_back(
                k == 1 ? 0
                       : static_cast<int32_t>(((static_cast<uint32_t>(k * 100000 + i) * 2654435761u) | 0x5a) &
                                              0xffffff00u));
    for (const std::string est : {".wav", ".mov"}) {
        const std::string decodificato = base() + est + ".32.wav";
        // Decoding to 32 bits puts the 24 stored bits back in the upper three bytes with a zero
        // low byte, so the result compares directly with the expected values. The output name
        // includes the extension, so the two passes write different files.
        const auto r = esegui_processo(FFMPEG_EXE, {"-v", "error", "-i", base() + est, "-map", "0:a", "-c:a",
                                                    "pcm_s32le", "-bitexact", decodificato});
        ASSERT_EQ(r.codice, 0) << r.uscita;
        const std::string d = leggi_tutto(decodificato);
        const size_t dati = d.find("data");
        ASSERT_NE(dati, std::string::npos);
        // The samples begin 8 bytes after the "data" id, past the id and its 32-bit size.
        // Requiring the exact length, 46080 * 4 = 184320 bytes, also keeps the memcpy below within
        // the buffer.
        ASSERT_EQ(d.size() - dati - 8, atteso.size() * 4) << est;
        std::vector<int32_t> letti(atteso.size());
        std::memcpy(letti.data(), d.data() + dati + 8, atteso.size() * 4);
        EXPECT_EQ(letti, atteso) << est;
    }
}

TEST_F(FileTracciaTest, EncoderOnlyNeverTouchesTheDisk) {
    const fs::path prima = fs::current_path();
    // Moves into the empty folder so that a file created by mistake under a relative name, such as
    // a bare ".mov", would be caught by the is_empty check.
    fs::current_path(cartella.percorso);
    FileTraccia t;
    std::string errore;
    const FormatoTraccia f = formato_hd(2, true);
    // An empty base asks for the encoder without files. Results are kept in variables and asserted
    // only after the working directory is restored: an ASSERT here would return early and leave
    // the later tests of this process in the wrong directory.
    const bool aperto = t.apri("", f, dieci_ore, errore);
    if (aperto) scrivi_fotogrammi(t, f, 3);
    const bool chiuso = t.chiudi(errore);
    fs::current_path(prima);
    ASSERT_TRUE(aperto) << errore;
    EXPECT_TRUE(chiuso) << errore;
    EXPECT_TRUE(fs::is_empty(cartella.percorso));
}

TEST_F(FileTracciaTest, CloseIsSafeAnyTime) {
    std::string errore;
    FileTraccia mai;
    // Closing a track that was never opened counts as success, while writing to it is refused,
    // here even with a null picture.
    EXPECT_TRUE(mai.chiudi(errore));
    EXPECT_FALSE(mai.scrivi(nullptr, 0, nullptr, errore));

    FileTraccia t;
    const FormatoTraccia f = formato_hd(2, true);
    ASSERT_TRUE(t.apri(base(), f, 0, errore)) << errore;
    scrivi_fotogrammi(t, f, 1);
    // Cleared so that the check for an empty string below proves that neither close reported
    // anything.
    errore.clear();
    EXPECT_TRUE(t.chiudi(errore));
    // The second close finds nothing left to do and must still succeed.
    EXPECT_TRUE(t.chiudi(errore));
    EXPECT_EQ(errore, "");
    EXPECT_FALSE(t.aperto());
    const auto img = immagine(1920, 1080, 3840, 0);
    EXPECT_FALSE(t.scrivi(img.data(), 3840, nullptr, errore));
}

TEST_F(FileTracciaTest, ErrorsNameTheStep) {
    std::string errore;
    {
        FileTraccia t;
        // The folder "manca" does not exist, so the failure comes from opening the MOV. The
        // message must carry the full name, extension included, and the system's reason.
        const std::string b = (fs::path(cartella.percorso) / "manca" / "P").string();
        EXPECT_FALSE(t.apri(b, formato_hd(2, true), 0, errore));
        EXPECT_EQ(errore, "file " + b + ".mov: No such file or directory");
        // A failed apri leaves an object that can be closed without error.
        EXPECT_TRUE(t.chiudi(errore));
    }
    {
        FileTraccia t;
        FormatoTraccia f = formato_hd(2, true, 185);
        f.larghezza = 1000;
        f.altezza = 500;
        EXPECT_FALSE(t.apri(base(), f, 0, errore));
        // rfind with position 0 matches only at the start of the text, so the prefix written by
        // the track is fixed and the reason that follows it is left free.
        EXPECT_EQ(errore.rfind("DNxHD 185 at 1000x500 not accepted: ", 0), 0u) << errore;
    }
    {
        // A line shorter than the picture's width is refused, never read past.
        FileTraccia t;
        ASSERT_TRUE(t.apri("", formato_hd(0, false), 0, errore)) << errore;
        // Lines of 100 bytes, where a picture 1920 wide needs 1920 * 2 = 3840.
        std::vector<uint8_t> corta(100 * 1080);
        EXPECT_FALSE(t.scrivi(corta.data(), 100, nullptr, errore));
        EXPECT_EQ(errore.rfind("encoding: ", 0), 0u) << errore;
    }
}

// The unpacking (vector path and the plain tail) against the definition,
// with a padded line length and a width that is not a multiple of the block.
TEST(Spacchetta, MatchesThePlainDefinition) {
    for (const int larghezza : {1920, 70, 2}) {
        // The 24 bytes of padding make the line length differ from the picture's: at width 70 a
        // line is 164 bytes, of which 140 are picture. Code that ignored riga would go wrong from
        // the second row on.
        const int altezza = 3, riga = larghezza * 2 + 24;
        const auto img = immagine(larghezza, altezza, riga, 5);
        // In 4:2:2 the two chroma planes have half the width but the full height, so each is half
        // the size of the luma plane. Widths must be even, since 4 packed bytes hold two pixels.
        std::vector<uint8_t> y(static_cast<size_t>(larghezza) * altezza), u(y.size() / 2), v(y.size() / 2);
        uint8_t* const piani[3] = {y.data(), u.data(), v.data()};
        const int passi[3] = {larghezza, larghezza / 2, larghezza / 2};
        spacchetta_422(img.data(), riga, larghezza, altezza, piani, passi);
        for (int r = 0; r < altezza; ++r)
            for (int j = 0; j < larghezza / 2; ++j) {
                // Each group of 4 bytes is Cb Y0 Cr Y1: bytes 1 and 3 go to the luma plane, byte 0
                // to the second plane and byte 2 to the third.
                const uint8_t* s = img.data() + r * riga + 4 * j;
                ASSERT_EQ(u[r * larghezza / 2 + j], s[0]);
                ASSERT_EQ(y[r * larghezza + 2 * j], s[1]);
                ASSERT_EQ(v[r * larghezza / 2 + j], s[2]);
                ASSERT_EQ(y[r * larghezza + 2 * j + 1], s[3]);
            }
    }
}

}  // namespace

namespace {

// The timecode flags of the first timecode track, as FFmpeg's reader gives
// the track's description (its bytes 4 to 7); -1 when there is none.
long flag_timecode(const std::string& mov) {
    // The selector d:0 takes the first data stream, which is how ffprobe classes a timecode track.
    const std::string d =
        esegui_processo(FFPROBE_EXE, {"-v", "error", "-select_streams", "d:0", "-show_data", "-show_entries",
                                      "stream=extradata", "-of", "default", mov})
            .uscita;
    const size_t p = d.find("00000000: ");
    if (p == std::string::npos) return -1;
    // "00000000: 0000 0000 0000 0002 ...": the third and fourth groups.
    return std::stol(d.substr(p + 20, 4) + d.substr(p + 25, 4), nullptr, 16);
}

}  // namespace

TEST(NomeBobina, KeepsNamesAndCutsOnlyWhatTheFormatCannotHold) {
    const std::string lunga(70000, 'a');
    // 65533 ASCII bytes then a 3-byte character straddling the 65534-byte limit.
    const std::string a_cavallo = std::string(65533, 'b') + "\xE2\x82\xAC" + "tail";
    // In a_cavallo the 3-byte character occupies bytes 65533 to 65535. Cutting at 65534 would keep
    // only its first byte and leave invalid UTF-8, so the cut moves back to 65533 and the text
    // after it goes too.
    const struct {
        std::string nome, atteso;
    } casi[] = {
        {"Cam (1)", "Cam (1)"},
        {"Palco sinistra copia 2", "Palco sinistra copia 2"},
        {"Caméra €", "Caméra €"},
        {lunga, lunga.substr(0, 65534)},
        {a_cavallo, std::string(65533, 'b')},
    };
    // Only the first 30 bytes go into the message, so that a failure does not print 70000 letters.
    for (const auto& c : casi) EXPECT_EQ(nome_bobina(c.nome), c.atteso) << c.nome.substr(0, 30);
}

TEST_F(FileTracciaTest, TimecodeTrackCountsTo24HoursAndCarriesTheReelName) {
    FileTraccia t;
    std::string errore;
    const FormatoTraccia f = formato_hd(2, false);
    // The track receives no separate reel name: it comes from the last part of the base path, here
    // with a space in it.
    ASSERT_TRUE(t.apri(base("Palco sinistra"), f, 25 * 86400 - 2, errore)) << errore;  // 23:59:59:23
    // Four pictures cross midnight: 23:59:59:23, 23:59:59:24, 00:00:00:00, 00:00:00:01.
    scrivi_fotogrammi(t, f, 4);
    ASSERT_TRUE(t.chiudi(errore)) << errore;
    const std::string mov = base("Palco sinistra") + ".mov";
    EXPECT_EQ(flag_timecode(mov), 2);  // 24 hours maximum, nothing else
    const std::string s = sonda(mov);
    EXPECT_NE(s.find("tags.reel_name=\"Palco sinistra\""), std::string::npos) << s;
    EXPECT_NE(s.find("timecode=\"23:59:59:23\""), std::string::npos) << s;
}

TEST_F(FileTracciaTest, MarkingTheTimecodeLeavesOtherFilesAlone) {
    std::string errore;
    // A file that cannot be opened is the one case here that returns false, and the error must
    // name it.
    EXPECT_FALSE(segna_timecode_24_ore(base("absent.mov"), errore));
    EXPECT_NE(errore.find("absent.mov"), std::string::npos) << errore;

    // Not a MOV, a movie header without a timecode track, and atoms whose
    // sizes run past the end: nothing is changed and nothing breaks.
    const std::string moov_senza_tmcd = std::string("\0\0\0\x20moov\0\0\0\x18trak\0\0\0\x10stsd", 20) +
                                        std::string("\0\0\0\0\0\0\0\0\0\0\0\0", 12);
    // Lengths are explicit because the texts contain zero bytes. In the third case a valid 8-byte
    // "free" atom leads to a "moov" that claims 0xffffffff bytes; in the fourth the 64-bit size is
    // 4, less than its own header, so a walk that trusted it would not move past the atom. Some
    // literals are split so that a following letter is not read as part of the hex escape.
    const std::string casi[] = {
        "plain text, not a movie",
        moov_senza_tmcd,
        std::string("\0\0\0\x08"
                    "free\xff\xff\xff\xff"
                    "moov",
                    16),
        std::string("\0\0\0\x01"
                    "moov\0\0\0\0\0\0\0\x04",
                    16),
        std::string("\0\0\0\x30moov\0\0\0\x28trak\0\0\0\x20stsd\0\0\0\0\0\0\0\x01\0\0\0\x40tmcd", 44),
    };
    for (size_t i = 0; i < std::size(casi); ++i) {
        const std::string file = base("case" + std::to_string(i) + ".mov");
        { std::ofstream(file, std::ios::binary) << casi[i]; }
        // Finding no timecode track to mark counts as success, so the return value alone does not
        // tell whether a file was changed; the byte comparison below does.
        EXPECT_TRUE(segna_timecode_24_ore(file, errore)) << i << ": " << errore;
        EXPECT_EQ(leggi_tutto(file), casi[i]) << i;
    }
}

TEST_F(FileTracciaTest, ChannelsBeyondStereoHaveNoSpeakerPositions) {
    const struct {
        int canali;
        const char* disposizione;  // FFmpeg's reading of the MOV and the WAV
        uint32_t maschera;         // the WAV's channel mask
    } casi[] = {{2, "stereo", 3}, {8, "unknown", 0}, {16, "unknown", 0}};
    for (const auto& c : casi) {
        // The channel count is part of the name, so the three cases can share the fixture's
        // folder.
        const std::string b = base("ch" + std::to_string(c.canali));
        FileTraccia t;
        std::string errore;
        const FormatoTraccia f = formato_hd(c.canali, true);
        ASSERT_TRUE(t.apri(b, f, dieci_ore, errore)) << errore;
        scrivi_fotogrammi(t, f, 2);
        ASSERT_TRUE(t.chiudi(errore)) << errore;
        for (const char* est : {".mov", ".wav"}) {
            const std::string s = sonda(b + est, {"-select_streams", "a:0"});
            EXPECT_NE(s.find("channels=" + std::to_string(c.canali)), std::string::npos) << est << s;
            EXPECT_NE(s.find(std::string("channel_layout=\"") + c.disposizione + "\""), std::string::npos)
                << c.canali << est << s;
        }
        // WAVE_FORMAT_EXTENSIBLE: the mask follows the 16-byte format, the
        // extension size and the valid bits, 20 bytes into the "fmt " data.
        const std::string w = leggi_tutto(b + ".wav");
        const size_t fmt = w.find("fmt ");
        ASSERT_NE(fmt, std::string::npos);
        uint32_t maschera = 0;
        // The mask is stored low byte first, so the loop starts from the highest: bytes 03 00 00
        // 00 give 3, the bits for front left and front right. A mask of 0 assigns no speaker to
        // the channels.
        for (int i = 3; i >= 0; --i) maschera = maschera << 8 | static_cast<uint8_t>(w[fmt + 8 + 20 + i]);
        EXPECT_EQ(maschera, c.maschera) << c.canali;
    }
}

TEST_F(FileTracciaTest, TrackClosedWithoutPicturesIsStillReadable) {
    FileTraccia t;
    std::string errore;
    ASSERT_TRUE(t.apri(base("empty"), formato_hd(2, true), dieci_ore, errore)) << errore;
    // No picture was written between opening and closing. The close must still succeed and leave a
    // MOV that ffprobe can read, with the starting timecode given to apri.
    ASSERT_TRUE(t.chiudi(errore)) << errore;
    const std::string s = sonda(base("empty") + ".mov");
    EXPECT_NE(s.find("timecode=\"10:00:00:00\""), std::string::npos) << s;
}
