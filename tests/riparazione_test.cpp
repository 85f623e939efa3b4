// Repair of interrupted recordings on hand-made track files: fragmented MOVs
// cut short, WAVs whose header was never finished, intact and unreadable
// files. The folder cases run the real program with "--ripara" and read the
// results back with ffprobe.
#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>

#include "repair/ripara_cartella.h"
#include "repair/ripara_traccia.h"
#include "support/ffprobe.h"
#include "support/processo.h"
#include "tracks/file_traccia.h"

namespace fs = std::filesystem;

namespace {

// Audio samples per channel in one video frame: 48000 / 25 = 1920.
constexpr int64_t campioni_fotogramma = 1920;
// 10 hours x 3600 seconds x 48000 samples = 1728000000. It is kept as text because that is how the
// tag is read back.
constexpr const char* riferimento_10h = "1728000000";  // 10:00:00:00 in samples at 48 kHz

std::string leggi_tutto(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

void scrivi_tutto(const fs::path& p, const std::string& dati) { std::ofstream(p, std::ios::binary) << dati; }

// Copies the first `byte` bytes, the way a write that stopped there would leave the file. A number
// beyond the end copies the whole file.
void tronca(const fs::path& da, const fs::path& a, size_t byte) {
    scrivi_tutto(a, leggi_tutto(da).substr(0, byte));
}

// Offset of the n-th (from 0) top-level atom of the given type, or 0.
uint64_t atomo(const fs::path& mov, const char* tipo, int n) {
    const std::string d = leggi_tutto(mov);
    uint64_t pos = 0;
    while (pos + 8 <= d.size()) {
        uint64_t dim = 0;
        // Atom sizes are stored most significant byte first and include the 8 bytes of size and
        // type.
        for (int i = 0; i < 4; ++i) dim = (dim << 8) | static_cast<unsigned char>(d[pos + i]);
        // The && order matters: n is counted down at an atom of the wanted type and not at the
        // others. With n = 1 the first match brings it to 0 and the second one is returned.
        if (d.compare(pos + 4, 4, tipo) == 0 && n-- == 0) return pos;
        // A size under 8 cannot cover its own header. Stopping here also keeps a size of 0 from
        // looping forever on the same position.
        if (dim < 8) break;
        pos += dim;
    }
    // 0 can stand for "not found" because the callers look for "mdat", which comes after the file
    // type atom and so never at offset 0.
    return 0;
}

// 24-bit stereo PCM at 48 kHz with a ramp in it, so that cut audio is visible.
void scrivi_wav_pcm(const fs::path& p, int64_t campioni) {
    // Two channels of 3 bytes make 6 bytes for each sample frame.
    const uint32_t dati = static_cast<uint32_t>(campioni * 6);
    std::string t = "RIFF";
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) t.push_back(static_cast<char>(v >> (8 * i)));
    };
    auto u16 = [&](uint16_t v) {
        t.push_back(static_cast<char>(v));
        t.push_back(static_cast<char>(v >> 8));
    };
    // The RIFF size leaves out its own first 8 bytes: the header is 44 bytes long, so 44 - 8 = 36
    // plus the audio.
    u32(36 + dati);
    t += "WAVEfmt ";
    u32(16);
    // In order: format 1 for plain PCM, 2 channels, the sample rate, bytes per second, 6 bytes per
    // sample frame and 24 bits per sample.
    u16(1);
    u16(2);
    u32(48000);
    u32(48000 * 6);
    u16(6);
    u16(24);
    t += "data";
    u32(dati);
    // i counts single samples, left and right in turn, hence twice the sample frames. The values
    // stay below 1000000 and so fit in 24 bits without changing sign.
    for (int64_t i = 0; i < campioni * 2; ++i) {
        const int32_t v = static_cast<int32_t>((i * 97) % 1000000);
        for (int b = 0; b < 3; ++b) t.push_back(static_cast<char>(v >> (8 * b)));
    }
    scrivi_tutto(p, t);
}

void ffmpeg(const std::string& comando) {
    // Goes through the shell so that a command can redirect its output to a file, as the
    // fragmented MOV needs. The ASSERT leaves this function alone; the caller carries on.
    const auto r = esegui_processo("/bin/sh", {"-c", std::string("exec '") + FFMPEG_EXE +
                                                         "' -hide_banner -loglevel error -y " + comando});
    ASSERT_EQ(r.codice, 0) << comando << "\n" << r.uscita;
}

// A standard MOV whose last video packet is cut to half its size, with the
// audio running on past the video.
void dimezza_ultimo_fotogramma(const fs::path& da, const fs::path& a) {
    AVFormatContext* in = nullptr;
    ASSERT_GE(avformat_open_input(&in, da.c_str(), nullptr, nullptr), 0);
    // The ASSERTs below return from the middle of the function. The two unique_ptr make sure that
    // both files are closed on those paths as well.
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> chiudi_in(
        in, [](AVFormatContext* c) { avformat_close_input(&c); });
    ASSERT_GE(avformat_find_stream_info(in, nullptr), 0);
    AVFormatContext* out = nullptr;
    ASSERT_GE(avformat_alloc_output_context2(&out, nullptr, "mov", a.c_str()), 0);
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> chiudi_out(out, [](AVFormatContext* c) {
        // The output file was opened separately with avio_open, so it has to be closed here before
        // the context that points to it is freed.
        avio_closep(&c->pb);
        avformat_free_context(c);
    });
    // From input stream to output stream; -1 marks a stream that is not copied, and its packets
    // are skipped below.
    std::vector<int> mappa(in->nb_streams, -1);
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        if (in->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_DATA) continue;
        AVStream* s = avformat_new_stream(out, nullptr);
        avcodec_parameters_copy(s->codecpar, in->streams[i]->codecpar);
        // Zero lets the MOV writer choose the tag itself instead of insisting on the one from the
        // source file.
        s->codecpar->codec_tag = 0;
        s->time_base = in->streams[i]->time_base;
        s->avg_frame_rate = in->streams[i]->avg_frame_rate;
        av_dict_copy(&s->metadata, in->streams[i]->metadata, 0);
        mappa[i] = s->index;
    }
    ASSERT_GE(avio_open(&out->pb, a.c_str(), AVIO_FLAG_WRITE), 0);
    ASSERT_GE(avformat_write_header(out, nullptr), 0);
    // The packets are counted in a separate pass, since the last one cannot be recognised while
    // reading. With 75 video packets, the 75th is the one cut in half.
    const int64_t video = pacchetti_video_ffprobe(da.string());
    int64_t visti = 0;
    AVPacket* p = av_packet_alloc();
    while (av_read_frame(in, p) >= 0) {
        const int i = p->stream_index;
        if (mappa[i] >= 0) {
            // ++visti comes after the type test, so audio packets do not move the count.
            if (in->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && ++visti == video)
                av_shrink_packet(p, p->size / 2);
            // The time base set above is only a request: writing the header may change it, so
            // times are converted to the one the output stream really has.
            av_packet_rescale_ts(p, in->streams[i]->time_base, out->streams[mappa[i]]->time_base);
            p->stream_index = mappa[i];
            // The position in the source file means nothing in the new one; -1 stands for unknown.
            p->pos = -1;
            // This call takes over the packet's data and leaves it blank. The unref below is then
            // harmless, and it is still needed for the packets that were skipped.
            av_interleaved_write_frame(out, p);
        }
        av_packet_unref(p);
    }
    av_packet_free(&p);
    ASSERT_GE(av_write_trailer(out), 0);
}

// Every file of a folder (recursively) with its bytes, by relative path.
std::map<std::string, std::string> contenuto(const fs::path& cartella) {
    std::map<std::string, std::string> r;
    // Links that lead nowhere and directories are not regular files and do not appear in the
    // result; cases that use them check them separately.
    for (const auto& e : fs::recursive_directory_iterator(cartella))
        if (e.is_regular_file()) r[fs::relative(e.path(), cartella).string()] = leggi_tutto(e.path());
    return r;
}

// A repair never deletes or overwrites: every file that was there (the
// marker files apart) is either where it was with its bytes, or in
// "interrotti" byte for byte.
void originali_conservati(const std::map<std::string, std::string>& prima, const fs::path& cartella) {
    const auto dopo = contenuto(cartella);
    for (const auto& [nome, byte] : prima) {
        // The marker files are left out because a successful repair removes them.
        if (nome == marcatore_registrazione || nome == marcatore_registrazione_vecchio) continue;
        const auto stesso = dopo.find(nome);
        if (stesso != dopo.end() && stesso->second == byte) continue;
        bool trovato = false;
        // Searched by content and not by name, because a file put aside gets a number when its
        // name is already taken.
        for (const auto& [n, b] : dopo)
            if (n.rfind("interrotti/", 0) == 0 && b == byte) trovato = true;
        EXPECT_TRUE(trovato) << nome << " was lost or changed";
    }
}

// The files of the folder (not recursive) whose name ends with `fine`.
std::vector<std::string> file_che_finiscono(const fs::path& cartella, const std::string& fine) {
    std::vector<std::string> r;
    for (const auto& e : fs::directory_iterator(cartella)) {
        const std::string n = e.path().filename().string();
        // The length is compared first: a name shorter than the ending would make the unsigned
        // subtraction wrap round. An empty ending matches every name, which the cases use to list
        // a whole folder.
        if (n.size() >= fine.size() && n.compare(n.size() - fine.size(), fine.size(), fine) == 0)
            r.push_back(n);
    }
    std::sort(r.begin(), r.end());
    return r;
}

// Where the repair child stops itself, as a crash would: at the n-th time
// the repair reaches `passo` for the file named `file`.
constexpr const char* variabile_fermata = "PELAGORA_RIPARAZIONE_FERMATA";
// passo, file and n say where to stop; visti counts how often that point has been reached. The
// child fills them in from its environment.
struct Fermata {
    std::string passo, file;
    int n = 0, visti = 0;
};
// Global because fermati is installed as a plain function and has no object to keep its state in.
Fermata fermata_;

// The visit is counted after both the step and the file name match, so other files do not bring
// the stop nearer. SIGKILL cannot be caught: no destructor runs and no buffer is flushed, as in a
// real crash.
void fermati(const char* passo, const fs::path& file) {
    if (fermata_.passo == passo && file.filename() == fermata_.file && ++fermata_.visti == fermata_.n)
        raise(SIGKILL);
}

// The track files every case is built from, made once: 3 s at 1080p25 in
// DNxHD 36 with 24-bit stereo audio, timecode 10:00:00:00.
class Riparazione : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        origini_ = new CartellaTemporanea;
        const fs::path o = origini_->percorso;
        // Five seconds of sound against three of picture: the cases that need 3 seconds cut it
        // with -t 3, and lungo_base.mov keeps it all.
        scrivi_wav_pcm(o / "tono.wav", 5 * 48000);
        const std::string tono = "'" + (o / "tono.wav").string() + "'";
        // One encoded picture repeated: the encoder's start-up is the slow part.
        ffmpeg(
            "-f rawvideo -pix_fmt yuv422p -s 1920x1080 -r 25 -i /dev/zero -frames:v 1 -threads 1 -c:v dnxhd"
            " -b:v 36M '" +
            (o / "fotogramma.mov").string() + "'");
        // The single picture is repeated without end and -t 3 closes the file at 75 frames.
        // Copying the encoded picture avoids encoding it 75 times.
        ffmpeg("-stream_loop -1 -i '" + (o / "fotogramma.mov").string() + "' -i " + tono +
               " -t 3 -map 0:v -map 1:a -c:v copy -c:a pcm_s24le -timecode 10:00:00:00 '" +
               (o / "intero.mov").string() + "'");
        // The time reference is the same 10 hours as riferimento_10h and agrees with the timecode
        // given to the MOV.
        const std::string bext =
            " -c:a pcm_s24le -write_bext 1 -rf64 auto -metadata time_reference=1728000000"
            " -metadata originator=Pelagora -metadata 'description=timecode 10:00:00:00' ";
        ffmpeg("-i " + tono + " -t 3" + bext + "'" + (o / "intero.wav").string() + "'");
        // Not seekable: the header keeps the sizes of a file never closed.
        ffmpeg("-i " + tono + " -t 3" + bext + "-seekable 0 '" + (o / "provvisorio.wav").string() + "'");
        // Written to a pipe, the fragmented MOV keeps the layout of a
        // recording that never reached its trailer.
        ffmpeg("-i '" + (o / "intero.mov").string() +
               "' -map 0:v -map 0:a -c copy -movflags "
               "+hybrid_fragmented+frag_keyframe+delay_moov+default_base_moof"
               " -min_frag_duration 1000000 -f mov pipe:1 > '" +
               (o / "frammentato.mov").string() + "'");
        // No -t here, so 75 frames of video are followed by sound up to 5 seconds, the length of
        // 125 frames.
        ffmpeg("-i '" + (o / "intero.mov").string() + "' -i " + tono + " -map 0:v -map 1:a -c copy '" +
               (o / "lungo_base.mov").string() + "'");
        dimezza_ultimo_fotogramma(o / "lungo_base.mov", o / "lungo.mov");
    }
    static void TearDownTestSuite() {
        delete origini_;
        origini_ = nullptr;
    }

    static fs::path origine(const char* nome) { return fs::path(origini_->percorso) / nome; }
    // copy_file without options refuses to overwrite, so a case that copies onto an existing name
    // fails loudly.
    void copia(const char* da, const char* a) { fs::copy_file(origine(da), cartella() / a); }
    // Cut in the video of the second fragment: 25 whole frames of audio and
    // video in the first, then 10 whole video frames and a partial one.
    void copia_tagliato(const char* a) {
        // The second "mdat", counted from 0, holds the media of the second fragment.
        const uint64_t secondo = atomo(origine("frammentato.mov"), "mdat", 1);
        ASSERT_GT(secondo, 0u);
        // 8 bytes of atom header, ten frames of 188416 bytes and 5000 bytes of the eleventh. The
        // file then lists 25 + 11 = 36 video frames, of which 35 are whole, but sound for 25
        // alone. That is where the "36" and "25" in the expected messages come from.
        tronca(origine("frammentato.mov"), cartella() / a, secondo + 8 + 10 * 188416 + 5000);
    }
    // Writes the marker under both its present and its old name, so a repair that cleared just one
    // of them would be noticed by segnata.
    void segna_interrotta() {
        scrivi_tutto(cartella() / marcatore_registrazione, "");
        scrivi_tutto(cartella() / marcatore_registrazione_vecchio, "");
    }
    bool segnata() const {
        return fs::exists(cartella() / marcatore_registrazione) ||
               fs::exists(cartella() / marcatore_registrazione_vecchio);
    }
    // One level below the temporary folder, so that a case can delete and remake it, or keep other
    // files beside it out of the repair's sight.
    fs::path cartella() const { return fs::path(registrazione_.percorso) / "rec"; }
    void SetUp() override { fs::create_directories(cartella()); }

    RisultatoProcesso ripara() {
        return esegui_processo(PELAGORA_EXE, {"--ripara", cartella().string()},
                               {{"HOME", casa_.percorso}, {"USERPROFILE", ""}});
    }
    // The rewritten track: C frames everywhere, timecode and time reference kept.
    void traccia_allineata(const char* nome, int64_t c, bool wav = true) {
        const fs::path mov = cartella() / (std::string(nome) + ".mov");
        EXPECT_EQ(pacchetti_video_ffprobe(mov.string()), c) << nome;
        // For c = 25 this expects 25 x 1920 = 48000 samples, exactly one second: sound and picture
        // must end on the same frame.
        EXPECT_EQ(campioni_audio_ffprobe(mov.string()), c * campioni_fotogramma) << nome;
        EXPECT_EQ(tag_ffprobe(mov.string(), "v", "timecode"), "10:00:00:00") << nome;
        const fs::path w = cartella() / (std::string(nome) + ".wav");
        if (!wav) return;
        EXPECT_EQ(campioni_audio_ffprobe(w.string()), c * campioni_fotogramma) << nome;
        EXPECT_EQ(tag_ffprobe(w.string(), "", "time_reference"), riferimento_10h) << nome;
        // The new WAV must have its real sizes in the header; otherwise the next repair would take
        // it for an unfinished one.
        EXPECT_FALSE(intestazione_provvisoria(w)) << nome;
    }

    // Shared by all the cases and made once, because encoding is slow. The two folders below
    // belong to the fixture object, which is new for each case.
    static CartellaTemporanea* origini_;
    CartellaTemporanea registrazione_;
    CartellaTemporanea casa_;
};

CartellaTemporanea* Riparazione::origini_ = nullptr;

}  // namespace

TEST(RiparazioneConti, CompleteFramesFromPacketSizes) {
    // The most frequent size is taken as that of a whole frame, and packets are dropped from the
    // end while they are smaller. In {500, 500, 120, 500, 90, 60} the 60 and the 90 go and the 500
    // stops the count at 4. In the tie of 500 and 120, the 120 wins and nothing is dropped.
    const struct {
        std::vector<int64_t> dimensioni;
        size_t completi;
    } casi[] = {
        {{}, 0},
        {{500, 500, 500}, 3},
        {{500, 500, 500, 120}, 3},          // the last one cut short
        {{500, 500, 120, 500, 90, 60}, 4},  // a small one in the middle stays
        {{500, 500, 120, 120}, 4},          // a tie takes the smaller size
        {{900, 500, 500, 500}, 4},          // a larger one is complete too
    };
    for (const auto& c : casi) EXPECT_EQ(fotogrammi_completi(c.dimensioni), c.completi);
}

TEST(RiparazioneConti, AudioPacketsCutShortAreDropped) {
    // 24-bit stereo: 6 bytes a sample frame.
    EXPECT_EQ(campioni_completi({{11520, 1920}, {4000, 1000}}, 6), 1920);
    // 1000 samples need 6000 bytes, which are all there, so the packet counts: 1920 + 1000. In the
    // case above, 4000 bytes are too few and the packet is dropped.
    EXPECT_EQ(campioni_completi({{11520, 1920}, {6000, 1000}}, 6), 2920);
    // The short packet is not at the end, so it stays, but it counts for what it holds: 3000 / 6 =
    // 500 samples and not the 1000 it declares.
    EXPECT_EQ(campioni_completi({{3000, 1000}, {11520, 1920}}, 6), 500 + 1920);  // only the tail is dropped
    // Both packets are short, 4000 bytes out of 6000 and 100 out of 300, so dropping from the end
    // leaves nothing.
    EXPECT_EQ(campioni_completi({{4000, 1000}, {100, 50}}, 6), 0);
    // With an unknown sample size of 0 the bytes cannot be checked, so the declared 48 samples are
    // accepted and no division takes place.
    EXPECT_EQ(campioni_completi({{48, 48}}, 0), 48);
}

TEST(RiparazioneConti, PlaceholderWavHeader) {
    CartellaTemporanea t;
    const fs::path p = fs::path(t.percorso) / "a.wav";
    // The header is provisional when the four size bytes after "RIFF" are all 0xff. Seven bytes
    // are too few to tell and answer false. The explicit lengths are needed because one of the
    // headers holds a zero byte, which would end a plain C string.
    const struct {
        std::string byte;
        bool provvisoria;
    } casi[] = {
        {std::string("RIFF\xff\xff\xff\xffWAVE", 12), true},
        {std::string("RIFF\x24\xf9\x15\x00WAVE", 12), false},
        {std::string("RIFF\xff\xff\xff", 7), false},
        {"", false},
    };
    for (const auto& c : casi) {
        scrivi_tutto(p, c.byte);
        EXPECT_EQ(intestazione_provvisoria(p), c.provvisoria) << c.byte.size();
    }
    // A missing file is no error for these two: the answers are false and an empty text.
    EXPECT_FALSE(intestazione_provvisoria(fs::path(t.percorso) / "missing.wav"));
    EXPECT_EQ(riferimento_tempo(fs::path(t.percorso) / "missing.wav"), "");
}

TEST_F(Riparazione, IntactTracksAreLeftAloneAndTheMarkersGo) {
    copia("intero.mov", "cam1.mov");
    copia("intero.wav", "cam1.wav");
    // No WAV goes with this one: a MOV alone is a complete track too.
    copia("intero.mov", "cam2.mov");
    segna_interrotta();
    const auto prima = contenuto(cartella());
    const auto r = ripara();
    EXPECT_EQ(r.codice, 0) << r.uscita;
    // Tracks are reported in order of name. 75 frames are the 3 seconds of the source at 25 per
    // second.
    EXPECT_NE(r.uscita.find("cam1.mov: intact, 75 frames\ncam2.mov: intact, 75 frames\n"
                            "tracks repaired: 0, nothing was moved\n"),
              std::string::npos)
        << r.uscita;
    EXPECT_FALSE(segnata());
    EXPECT_FALSE(fs::exists(cartella() / "interrotti"));
    // The marker files are the .txt ones. They are skipped because the repair has just removed
    // them.
    for (const auto& [nome, byte] : prima)
        if (nome.find(".txt") == std::string::npos) EXPECT_EQ(leggi_tutto(cartella() / nome), byte) << nome;
}

TEST_F(Riparazione, CutFragmentedTrackIsRepairedBesideAnUnreadableOne) {
    copia_tagliato("cam1.mov");
    copia("provvisorio.wav", "cam1.wav");
    // Bytes that are no MOV at all: the repair can neither read this file nor say that it holds no
    // frames.
    scrivi_tutto(cartella() / "cam2.mov", std::string(100000, 'x'));
    segna_interrotta();
    const auto prima = contenuto(cartella());

    const auto r = ripara();
    // One track that cannot be repaired makes the whole run end with 1, even though the other one
    // was repaired and verified.
    EXPECT_EQ(r.codice, 1) << r.uscita;
    // The new length is the shortest of what is whole: 35 video frames, 25 frames of sound in the
    // MOV and 75 in the WAV give 25. MOV and WAV are both cut to it.
    EXPECT_NE(r.uscita.find("cam1.mov: MOV from 36 video frames and 25 audio frames to 25, fragmented MOV "
                            "rewritten as standard MOV\n"
                            "cam1.mov: WAV from 75 audio frames to 25, header rewritten\n"
                            "cam1.mov: verified\n"
                            "cam2.mov: unreadable, left as it is\n"
                            "repair failed: the originals are in the \"interrotti\" folder\n"),
              std::string::npos)
        << r.uscita;
    traccia_allineata("cam1", 25);
    // The broadcast extension travels whole, not only its time reference.
    EXPECT_EQ(tag_ffprobe((cartella() / "cam1.wav").string(), "", "encoded_by"), "Pelagora");
    EXPECT_EQ(tag_ffprobe((cartella() / "cam1.wav").string(), "", "comment"), "timecode 10:00:00:00");
    // The markers must stay while a track is still in trouble, so that the folder goes on being
    // recognised as interrupted.
    EXPECT_TRUE(segnata());
    EXPECT_EQ(leggi_tutto(cartella() / "cam2.mov"), std::string(100000, 'x'));
    originali_conservati(prima, cartella());

    // The next attempt finds the repaired track intact and still fails on the other.
    const auto prima2 = contenuto(cartella());
    const auto r2 = ripara();
    EXPECT_EQ(r2.codice, 1) << r2.uscita;
    EXPECT_NE(r2.uscita.find("cam1.mov: intact, 25 frames\ncam2.mov: unreadable, left as it is\n"),
              std::string::npos)
        << r2.uscita;
    EXPECT_EQ(contenuto(cartella()), prima2);
}

TEST_F(Riparazione, CompleteFragmentedTrackIsRewrittenWhole) {
    copia("frammentato.mov", "cam1.mov");
    copia("provvisorio.wav", "cam1.wav");
    segna_interrotta();
    const auto prima = contenuto(cartella());
    const auto r = ripara();
    EXPECT_EQ(r.codice, 0) << r.uscita;
    // Nothing is missing here, 75 frames before and after, but a fragmented MOV is still rewritten
    // as a standard one, and a WAV with a provisional header gets a real one.
    EXPECT_NE(r.uscita.find("cam1.mov: MOV from 75 video frames and 75 audio frames to 75, fragmented MOV "
                            "rewritten as standard MOV\n"
                            "cam1.mov: WAV from 75 audio frames to 75, header rewritten\n"
                            "cam1.mov: verified\n"
                            "tracks repaired: 1, originals in the \"interrotti\" folder\n"),
              std::string::npos)
        << r.uscita;
    traccia_allineata("cam1", 75);
    EXPECT_FALSE(segnata());
    originali_conservati(prima, cartella());
    // Repaired once, intact ever after.
    const auto r2 = ripara();
    EXPECT_EQ(r2.codice, 0) << r2.uscita;
    EXPECT_NE(r2.uscita.find("cam1.mov: intact, 75 frames\ntracks repaired: 0"), std::string::npos)
        << r2.uscita;
}

TEST_F(Riparazione, MovWithoutWavLosesItsCutFrameAndTheAudioBeyond) {
    copia("lungo.mov", "cam1.mov");
    // No marker is written in this case: asking for the repair by hand works on a folder that was
    // not marked as interrupted.
    const auto prima = contenuto(cartella());
    const auto r = ripara();
    EXPECT_EQ(r.codice, 0) << r.uscita;
    // The 75th video frame is half a frame and is dropped, which leaves 74. The 125 frames of
    // sound are 5 seconds at 25 per second and are cut to the same 74.
    EXPECT_NE(r.uscita.find("cam1.mov: MOV from 75 video frames and 125 audio frames to 74\n"
                            "cam1.mov: verified\n"),
              std::string::npos)
        << r.uscita;
    traccia_allineata("cam1", 74, false);
    EXPECT_FALSE(fs::exists(cartella() / "cam1.wav"));
    originali_conservati(prima, cartella());
}

TEST_F(Riparazione, PlaceholderWavBesideAnIntactMov) {
    copia("intero.mov", "cam1.mov");
    std::string wav = leggi_tutto(origine("intero.wav"));
    // Bytes 4 to 7 are the RIFF size. With just these changed the sound is intact, so the header
    // alone is what calls for a repair.
    wav.replace(4, 4, "\xff\xff\xff\xff");
    scrivi_tutto(cartella() / "cam1.wav", wav);
    const auto prima = contenuto(cartella());
    const auto r = ripara();
    EXPECT_EQ(r.codice, 0) << r.uscita;
    EXPECT_NE(r.uscita.find("cam1.mov: WAV from 75 audio frames to 75, header rewritten\ncam1.mov: verified\n"
                            "tracks repaired: 1"),
              std::string::npos)
        << r.uscita;
    // The two files of a track are judged separately: the good MOV is neither rewritten nor moved,
    // and the WAV alone goes to "interrotti".
    EXPECT_EQ(leggi_tutto(cartella() / "cam1.mov"), prima.at("cam1.mov"));
    EXPECT_FALSE(fs::exists(cartella() / "interrotti" / "cam1.mov"));
    traccia_allineata("cam1", 75);
    originali_conservati(prima, cartella());
}

TEST_F(Riparazione, OnlyLowerCaseMovFilesAreExamined) {
    // Nothing here qualifies as a track: the wrong case, a WAV alone, a further extension, a
    // broken link and a directory. The run must succeed with nothing to do and must not stop on
    // the last two.
    copia("frammentato.mov", "CAM1.MOV");
    copia("provvisorio.wav", "cam2.wav");  // a WAV without its MOV
    copia("frammentato.mov", "cam3.mov.bak");
    fs::create_symlink(cartella() / "nowhere.mov", cartella() / "cam4.mov");  // a link to nothing
    fs::create_directories(cartella() / "cam5.mov");
    segna_interrotta();
    const auto prima = contenuto(cartella());
    const auto r = ripara();
    EXPECT_EQ(r.codice, 0) << r.uscita;
    EXPECT_NE(r.uscita.find("tracks repaired: 0"), std::string::npos) << r.uscita;
    EXPECT_FALSE(segnata());
    for (const auto& [nome, byte] : prima)
        if (nome.find(".txt") == std::string::npos) EXPECT_EQ(leggi_tutto(cartella() / nome), byte) << nome;
    // The link and the directory are not in `prima`, which holds regular files alone, so they are
    // checked by hand.
    EXPECT_TRUE(fs::is_symlink(cartella() / "cam4.mov"));
    EXPECT_TRUE(fs::is_directory(cartella() / "cam5.mov"));
}

TEST_F(Riparazione, ANameTakenInQuarantineGetsANumber) {
    fs::create_directories(cartella() / "interrotti");
    // The plain name and number 2 are both taken, so the original must become "cam1 (3).mov", with
    // the number before the extension. What an earlier repair put aside is never overwritten.
    scrivi_tutto(cartella() / "interrotti" / "cam1.mov", "earlier");
    scrivi_tutto(cartella() / "interrotti" / "cam1 (2).mov", "earlier 2");
    copia("frammentato.mov", "cam1.mov");
    const auto prima = contenuto(cartella());
    const auto r = ripara();
    EXPECT_EQ(r.codice, 0) << r.uscita;
    EXPECT_EQ(leggi_tutto(cartella() / "interrotti" / "cam1.mov"), "earlier");
    EXPECT_EQ(leggi_tutto(cartella() / "interrotti" / "cam1 (2).mov"), "earlier 2");
    EXPECT_EQ(leggi_tutto(cartella() / "interrotti" / "cam1 (3).mov"), prima.at("cam1.mov"));
    originali_conservati(prima, cartella());
}

TEST_F(Riparazione, NoCompleteFrameIsLeftAsItIs) {
    // Cut inside the first fragment's video: its audio never reached the file.
    tronca(origine("frammentato.mov"), cartella() / "cam1.mov",
           atomo(origine("frammentato.mov"), "mdat", 0) + 400000);
    // The cut falls in the third video frame: 400000 bytes hold the 8 of the header, two frames of
    // 188416 and a remainder. The MOV has whole pictures but no sound, so the common length is 0,
    // however much the WAV holds.
    copia("provvisorio.wav", "cam1.wav");
    segna_interrotta();
    const auto prima = contenuto(cartella());
    const auto r = ripara();
    EXPECT_EQ(r.codice, 1) << r.uscita;
    // Nothing was moved, and the summary does not pretend otherwise.
    EXPECT_NE(r.uscita.find("cam1.mov: no complete frame, left as it is\nrepair failed: nothing was moved\n"),
              std::string::npos)
        << r.uscita;
    // Comparing the whole folder covers the markers as well: they must still be there after a
    // repair that failed.
    EXPECT_EQ(contenuto(cartella()), prima);
}

TEST_F(Riparazione, FileSystemErrorsEndTheRunWithTheirReason) {
    copia("frammentato.mov", "cam1.mov");
    // Creating a folder of that name fails as long as a file holds it, even for root, so the error
    // can be produced on whatever machine runs the tests.
    scrivi_tutto(cartella() / "interrotti", "a file where the quarantine folder goes");
    const auto prima = contenuto(cartella());
    const auto r = ripara();
    EXPECT_EQ(r.codice, 1) << r.uscita;
    EXPECT_TRUE(
        std::regex_search(r.uscita, std::regex("repair stopped by a file-system error: create_directories "
                                               ".*/rec/interrotti: .+\n")))
        << r.uscita;
    EXPECT_EQ(contenuto(cartella()), prima);

    // The same from the library: an error text, no exception, the media
    // library's log level given back.
    av_log_set_level(AV_LOG_VERBOSE);
    std::string errore;
    // -1 tells the caller that the repair was stopped by an error, whose reason is left in errore.
    EXPECT_EQ(ripara_cartella(cartella(), 25, errore), -1);
    EXPECT_NE(errore.find("create_directories"), std::string::npos) << errore;
    EXPECT_EQ(av_log_get_level(), AV_LOG_VERBOSE);
    // The level is global to the process, so it is put back for the cases that follow.
    av_log_set_level(AV_LOG_INFO);
    EXPECT_EQ(ripara_cartella(cartella() / "missing", 25, errore), -1);
    EXPECT_NE(errore.find("directory_iterator::directory_iterator"), std::string::npos) << errore;
}

TEST_F(Riparazione, FolderNotFound) {
    scrivi_tutto(cartella() / "file", "");
    // A regular file given in place of a folder is treated like a missing one. The code is 2, to
    // tell a wrong argument from a repair that failed, which gives 1.
    for (const fs::path& p : {cartella() / "missing", cartella() / "file"}) {
        const auto r = esegui_processo(PELAGORA_EXE, {"--ripara", p.string()},
                                       {{"HOME", casa_.percorso}, {"USERPROFILE", ""}});
        EXPECT_EQ(r.codice, 2) << r.uscita;
        EXPECT_NE(r.uscita.find("folder not found: " + p.string() + "\n"), std::string::npos) << r.uscita;
    }
}

TEST(RiparazioneConti, MovWithoutAnyFrame) {
    CartellaTemporanea t;
    const fs::path p = fs::path(t.percorso) / "a.mov";
    // The declared size and the bytes really written are separate, so an atom can announce more
    // than the file holds, as after a cut. At least the 8 header bytes are written.
    const auto atomo = [](const char* tipo, uint32_t dimensione, size_t scritti) {
        std::string a;
        for (int i = 3; i >= 0; --i) a.push_back(static_cast<char>(dimensione >> (8 * i)));
        a += tipo;
        a.resize(std::max<size_t>(scritti, 8), '\0');
        return a;
    };
    const std::string ftyp = atomo("ftyp", 28, 28);
    // An atom of media data or a fragment that has merely begun may hold pictures, so the answer
    // is false. It is false as well when the file does not start with a file type atom or an atom
    // declares an impossible size. A movie header cut short, 300 bytes out of 5000, still counts
    // as no frames.
    const struct {
        const char* caso;
        std::string byte;
        bool senza;
    } casi[] = {
        {"empty", "", true},
        {"file type only", ftyp, true},
        {"cut in the next header", ftyp + "\0\0\0", true},
        {"a movie header cut short", ftyp + atomo("moov", 5000, 300), true},
        {"free space after it", ftyp + atomo("free", 8, 8), true},
        {"media data begun", ftyp + atomo("mdat", 100000, 40), false},
        {"a fragment begun", ftyp + atomo("moof", 900, 900), false},
        {"not a MOV", std::string(4000, 'x'), false},
        {"no file type first", atomo("moov", 100, 100), false},
        {"a broken size", ftyp + atomo("free", 3, 8), false},
    };
    for (const auto& c : casi) {
        scrivi_tutto(p, c.byte);
        EXPECT_EQ(mov_senza_fotogrammi(p), c.senza) << c.caso;
    }
    // A file that cannot be read gives no proof that it is without frames, so it must not be put
    // aside.
    EXPECT_FALSE(mov_senza_fotogrammi(fs::path(t.percorso) / "missing.mov"));
}

TEST_F(Riparazione, TracksOfAnInterruptedRecordingEndTogether) {
    // Killed just after the end: cam1 was already closed (a standard MOV of
    // 75 frames), cam2 was not and keeps 25 whole frames.
    const struct {
        const char* caso;
        bool interrotta;
        int64_t cam1;
    } casi[] = {{"interrupted", true, 25}, {"ended normally", false, 75}};
    for (const auto& c : casi) {
        SCOPED_TRACE(c.caso);
        // Both rounds share one fixture, so the folder is emptied first; otherwise the repaired
        // files and the quarantine of the first round would be found by the second.
        fs::remove_all(cartella());
        fs::create_directories(cartella());
        copia("intero.mov", "cam1.mov");
        copia("intero.wav", "cam1.wav");
        copia_tagliato("cam2.mov");
        copia("provvisorio.wav", "cam2.wav");
        if (c.interrotta) segna_interrotta();
        const auto prima = contenuto(cartella());
        const auto r = ripara();
        EXPECT_EQ(r.codice, 0) << r.uscita;
        const std::string cam2 =
            "cam2.mov: MOV from 36 video frames and 25 audio frames to 25, fragmented MOV rewritten as "
            "standard MOV\n"
            "cam2.mov: WAV from 75 audio frames to 25, header rewritten\n"
            "cam2.mov: verified\n";
        if (c.interrotta) {
            // cam1 is already a standard MOV, so its message speaks of the new length and not of a
            // rewritten fragmented file.
            EXPECT_NE(r.uscita.find("the tracks end on different frames (25 to 75): all are cut to 25, their "
                                    "common end\n"
                                    "cam1.mov: MOV from 75 video frames and 75 audio frames to 25\n"
                                    "cam1.mov: WAV from 75 audio frames to 25, header rewritten\n"
                                    "cam1.mov: verified\n" +
                                    cam2 + "tracks repaired: 2, originals in the \"interrotti\" folder\n"),
                      std::string::npos)
                << r.uscita;
        } else {
            // A folder closed normally keeps the lengths its tracks were given.
            EXPECT_NE(r.uscita.find("cam1.mov: intact, 75 frames\n" + cam2 +
                                    "tracks repaired: 1, originals in the \"interrotti\" folder\n"),
                      std::string::npos)
                << r.uscita;
            EXPECT_EQ(r.uscita.find("common end"), std::string::npos) << r.uscita;
        }
        traccia_allineata("cam1", c.cam1);
        traccia_allineata("cam2", 25);
        EXPECT_FALSE(segnata());
        originali_conservati(prima, cartella());
        // A second run must find nothing to do: the lengths chosen by the first are stable and are
        // not cut again.
        const auto r2 = ripara();
        EXPECT_EQ(r2.codice, 0) << r2.uscita;
        EXPECT_NE(
            r2.uscita.find("cam1.mov: intact, " + std::to_string(c.cam1) +
                           " frames\ncam2.mov: intact, 25 frames\ntracks repaired: 0, nothing was moved\n"),
            std::string::npos)
            << r2.uscita;
    }
}

TEST_F(Riparazione, TracksKilledBeforeTheirFirstFrameArePutAside) {
    // What a kill within the first second leaves: the recorder's own files
    // as they are on the disk before its first fragment is cut.
    {
        // Beside the folder under repair and not inside it, so that the repair sees just the
        // copies.
        const fs::path scrittura = fs::path(registrazione_.percorso) / "scrittura";
        fs::create_directories(scrittura);
        FormatoTraccia f;
        f.mbit = 36;
        f.canali_audio = 2;
        f.wav = true;
        // The files are copied while t is still open. Once it were closed, they would no longer be
        // what a killed recorder leaves behind.
        FileTraccia t;
        std::string errore;
        // The starting timecode in frames: 10 x 3600 x 25 = 900000, which is 10:00:00:00.
        ASSERT_TRUE(t.apri((scrittura / "cam").string(), f, 10 * 3600 * 25, errore)) << errore;
        std::vector<uint8_t> immagine(static_cast<size_t>(f.larghezza) * 2 * f.altezza, 128);
        // The sound of one frame: 1920 samples for two channels.
        std::vector<int32_t> audio(1920u * 2, 1 << 20);
        // Three frames are 120 ms of recording, and nothing of them may have reached the MOV yet;
        // the size check below confirms it.
        for (int k = 0; k < 3; ++k)
            ASSERT_TRUE(t.scrivi(immagine.data(), f.larghezza * 2, audio.data(), errore)) << errore;
        fs::copy_file(scrittura / "cam.mov", cartella() / "cam1.mov");
        fs::copy_file(scrittura / "cam.wav", cartella() / "cam1.wav");
        fs::copy_file(scrittura / "cam.mov", cartella() / "cam2.mov");  // its WAV never made
    }
    EXPECT_LT(fs::file_size(cartella() / "cam1.mov"), 100u);
    EXPECT_FALSE(sonda(cartella() / "cam1.mov").aperto);
    segna_interrotta();
    const auto prima = contenuto(cartella());
    const auto r = ripara();
    EXPECT_EQ(r.codice, 0) << r.uscita;
    // A track without frames is no failure: its files are put aside and the run ends with 0. It is
    // not counted as repaired either, hence the 0 next to the mention of the originals.
    EXPECT_NE(r.uscita.find("cam1.mov: no frame at all, put aside with its WAV in the \"interrotti\" folder\n"
                            "cam2.mov: no frame at all, put aside in the \"interrotti\" folder\n"
                            "tracks repaired: 0, originals in the \"interrotti\" folder\n"),
              std::string::npos)
        << r.uscita;
    // The folder is clear: no marker, no track, the files kept aside.
    EXPECT_FALSE(segnata());
    EXPECT_TRUE(file_che_finiscono(cartella(), ".mov").empty());
    EXPECT_TRUE(file_che_finiscono(cartella(), ".wav").empty());
    EXPECT_EQ(file_che_finiscono(cartella() / "interrotti", ""),
              (std::vector<std::string>{"cam1.mov", "cam1.wav", "cam2.mov"}));
    originali_conservati(prima, cartella());
    const auto r2 = ripara();
    EXPECT_EQ(r2.codice, 0) << r2.uscita;
    EXPECT_NE(r2.uscita.find("tracks repaired: 0, nothing was moved\n"), std::string::npos) << r2.uscita;
}

// Not a test of its own: the repair child that stops itself where a crash could.
TEST(RiparazioneFermata, Figlio) {
    // The variable is both the switch and the folder to repair. In a normal run of the tests it is
    // not set and the case skips itself.
    const char* cartella = std::getenv(variabile_fermata);
    if (!cartella)
        GTEST_SKIP() << "runs only as the child of Riparazione.ARepairStoppedAnywhereCanBeRunAgain";
    // The parent sets these three variables together with the folder, so they are there whenever
    // this point is reached.
    fermata_.passo = std::getenv("PELAGORA_FERMATA_PASSO");
    fermata_.file = std::getenv("PELAGORA_FERMATA_FILE");
    fermata_.n = std::atoi(std::getenv("PELAGORA_FERMATA_N"));
    // From here on the repair calls fermati at its steps, and one of those calls kills this
    // process.
    spia_riparazione(fermati);
    std::string errore;
    ripara_cartella(cartella, 25, errore);
    // Reached when the stop was never hit. The child then ends normally and the parent notices,
    // because it expects a killed process.
    FAIL() << "the repair ran to its end without reaching its stop";
}

TEST_F(Riparazione, ARepairStoppedAnywhereCanBeRunAgain) {
    // Two stops fall while the new files are being written under their provisional names, at the
    // 30th and the 3rd write. The other two fall just after an original was moved away, when its
    // name is missing from the folder.
    const struct {
        const char* caso;
        const char* passo;
        const char* file;
        int n;
    } casi[] = {
        {"halfway through the new MOV", "scritto", "cam1.mov.riparazione", 30},
        {"halfway through the new WAV", "scritto", "cam1.wav.riparazione", 3},
        {"the MOV's original put aside, its replacement not in place", "da parte", "cam1.mov", 1},
        {"the MOV replaced, the WAV's replacement not in place", "da parte", "cam1.wav", 1},
    };
    // The test program runs itself again with a filter on Figlio, since the kill must strike a
    // separate process and not the one doing the checks.
    const std::string se_stesso = fs::read_symlink("/proc/self/exe").string();
    for (const auto& c : casi) {
        SCOPED_TRACE(c.caso);
        fs::remove_all(cartella());
        fs::create_directories(cartella());
        copia_tagliato("cam1.mov");
        copia("provvisorio.wav", "cam1.wav");
        segna_interrotta();
        const auto prima = contenuto(cartella());

        const auto fermata = esegui_processo(se_stesso, {"--gtest_filter=RiparazioneFermata.Figlio"},
                                             {{variabile_fermata, cartella().string()},
                                              {"PELAGORA_FERMATA_PASSO", c.passo},
                                              {"PELAGORA_FERMATA_FILE", c.file},
                                              {"PELAGORA_FERMATA_N", std::to_string(c.n)}});
        // -1 is how a process ended by a signal is reported. ASSERT, because without the
        // interruption the rest of the round would prove nothing.
        ASSERT_EQ(fermata.codice, -1) << "the child was to be killed\n" << fermata.uscita;
        // However it stopped, nothing was lost, and while it was still
        // writing the track files were not touched at all.
        originali_conservati(prima, cartella());
        // At this stage just the provisional copies exist, so both originals must still be in
        // their place and not merely in the quarantine.
        if (std::string(c.passo) == "scritto") {
            EXPECT_EQ(leggi_tutto(cartella() / "cam1.mov"), prima.at("cam1.mov"));
            EXPECT_EQ(leggi_tutto(cartella() / "cam1.wav"), prima.at("cam1.wav"));
        }

        const auto r = ripara();
        EXPECT_EQ(r.codice, 0) << r.uscita;
        // The replacement had already been written and verified before the kill, so the second run
        // puts it in place instead of making it again.
        if (std::string(c.passo) == "da parte")
            EXPECT_NE(r.uscita.find(std::string(c.file) +
                                    ": the verified copy of an earlier repair put in its place\n"),
                      std::string::npos)
                << r.uscita;
        traccia_allineata("cam1", 25);
        EXPECT_FALSE(segnata());
        // No provisional file may survive, not even the half-written one left by the interrupted
        // attempt.
        EXPECT_TRUE(file_che_finiscono(cartella(), suffisso_provvisorio).empty());
        originali_conservati(prima, cartella());
        // One copy of each original, not one per attempt.
        EXPECT_EQ(file_che_finiscono(cartella() / "interrotti", ""),
                  (std::vector<std::string>{"cam1.mov", "cam1.wav"}));
        const auto r2 = ripara();
        EXPECT_NE(r2.uscita.find("cam1.mov: intact, 25 frames\ntracks repaired: 0, nothing was moved\n"),
                  std::string::npos)
            << r2.uscita;
    }
}
