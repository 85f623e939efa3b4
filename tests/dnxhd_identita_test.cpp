// The recorder's DNxHD/DNxHR encoder (our FFmpeg build, with its faster
// coefficient walk, at the recorder's settings and highest quantiser) makes
// exactly the frames the unpatched FFmpeg 7.1.5 makes: every encoded frame of
// a table of pictures has the checksum recorded once with the unpatched
// encoder (tests/dati/dnxhd_impronte.txt, made by
// tools/ffmpeg-patches/record-dnxhd-checksums.sh). The same holds for the
// settings the recorder does not use but our patches reach (10-bit, 4:4:4,
// interlaced, sizes that are not whole macroblocks, the RD rate control):
// tests/dati/dnxhd_impronte_varianti.txt, made by
// tools/ffmpeg-patches/record-dnxhd-variant-checksums.sh. The patched encoder
// picks its code by what the processor has (AVX2 forms where present, SSE2
// forms otherwise): every form must make the same frames, so the tables are
// checked with the processor's features as they are, with BMI2 hidden (the
// AVX2 forms that do without it) and with AVX2 hidden. (The Windows build,
// made by GCC for 64-bit Windows, has no AVX2 forms: there all three run the
// SSE2 forms. They are kept, so that the SSE2 forms stay checked there should
// a Windows build gain AVX2 ones.)
// With every feature hidden FFmpeg quantises with its C code, other
// arithmetic that makes other frames: those are compared with tables recorded
// the same way from the unpatched encoder (tests/dati/*_c.txt, CPUFLAGS=0).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/cpu.h>
#include <libavutil/md5.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include "support/dati.h"
#include "support/immagini_dnxhd.h"
#include "tracks/ffmpeg_proprieta.h"
#include "tracks/file_traccia.h"

namespace fs = std::filesystem;

namespace {

constexpr int fotogrammi = 2;

// The processor features an encoder opened in this scope sees: all of them,
// all but BMI2, all but AVX2 (and AVX-512, which implies it), or none. The
// real ones come back at the end of the scope.
struct PercorsoCpu {
    const char* nome;
    int togli;         // features hidden from the encoder
    bool codice_c;     // all of them: compared with the C code's tables
};
constexpr int tutte_le_capacita = -1;
const PercorsoCpu percorsi_cpu[] = {
    {"the processor's own features", 0, false},
    {"BMI2 hidden", AV_CPU_FLAG_BMI2, false},
    {"AVX2 hidden", AV_CPU_FLAG_AVX2 | AV_CPU_FLAG_AVX512 | AV_CPU_FLAG_AVX512ICL, false},
    {"every feature hidden", tutte_le_capacita, true},
};

class CpuLimitata {
public:
    explicit CpuLimitata(int togli) {
        av_force_cpu_flags(-1);
        if (togli == tutte_le_capacita)
            av_force_cpu_flags(0);
        else if (togli)
            av_force_cpu_flags(av_get_cpu_flags() & ~togli);
    }
    ~CpuLimitata() { av_force_cpu_flags(-1); }
    CpuLimitata(const CpuLimitata&) = delete;
    CpuLimitata& operator=(const CpuLimitata&) = delete;
};

// A recorded table: the first four words of every line -> its fifth (md5).
std::map<std::string, std::string> leggi_impronte(const std::string& file) {
    std::map<std::string, std::string> t;
    std::ifstream in(cartella_dati_test() / file);
    std::string riga;
    while (std::getline(in, riga)) {
        if (riga.empty() || riga[0] == '#') continue;
        std::istringstream s(riga);
        std::string a, b, c, d, md5;
        if (s >> a >> b >> c >> d >> md5) t[a + " " + b + " " + c + " " + d] = md5;
    }
    return t;
}

// "picture codec threads frame" -> md5; of the C code with `c`.
const std::map<std::string, std::string>& impronte_registrate(bool c = false) {
    static const std::map<std::string, std::string> tabella = leggi_impronte("dnxhd_impronte.txt");
    static const std::map<std::string, std::string> tabella_c = leggi_impronte("dnxhd_impronte_c.txt");
    return c ? tabella_c : tabella;
}

// "variant picture threads frame" -> md5; of the C code with `c`.
const std::map<std::string, std::string>& impronte_varianti(bool c = false) {
    static const std::map<std::string, std::string> tabella = leggi_impronte("dnxhd_impronte_varianti.txt");
    static const std::map<std::string, std::string> tabella_c = leggi_impronte("dnxhd_impronte_varianti_c.txt");
    return c ? tabella_c : tabella;
}

std::string chiave(const std::string& immagine, int mbit, int fili, int numero) {
    return immagine + " " + std::to_string(mbit) + " " + std::to_string(fili) + " " + std::to_string(numero);
}

std::string md5_di(const uint8_t* dati, int dimensione) {
    uint8_t somma[16];
    av_md5_sum(somma, dati, dimensione);
    char testo[33];
    for (int i = 0; i < 16; ++i) std::snprintf(testo + 2 * i, 3, "%02x", somma[i]);
    return testo;
}

FormatoTraccia formato_per(int mbit) {
    FormatoTraccia f;
    f.mbit = mbit;
    if (mbit == 728 || mbit == 481 || mbit == 149) {
        f.larghezza = 3840;
        f.altezza = 2160;
    }
    return f;
}

// Encodes the pictures with the recorder's settings and `fili` slice
// threads; the checksum of every packet, in order.
std::vector<std::string> codifica(const FormatoTraccia& formato, int fili,
                                  const std::vector<ImmaginePlanare>& immagini, std::string& errore) {
    std::vector<std::string> somme;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_DNXHD);
    Codec c(codec ? avcodec_alloc_context3(codec) : nullptr);
    if (!c) {
        errore = "no DNxHD encoder";
        return somme;
    }
    opzioni_codificatore(c.get(), formato);
    c->thread_count = fili;
    int codice = avcodec_open2(c.get(), codec, nullptr);
    if (codice < 0) {
        errore = errore_ffmpeg("open: ", codice);
        return somme;
    }
    Frame f(av_frame_alloc());
    Packet p(av_packet_alloc());
    f->format = AV_PIX_FMT_YUV422P;
    f->width = formato.larghezza;
    f->height = formato.altezza;
    av_frame_get_buffer(f.get(), 0);
    for (size_t k = 0; k < immagini.size(); ++k) {
        const ImmaginePlanare& im = immagini[k];
        av_frame_make_writable(f.get());
        const std::vector<uint8_t>* piani[3] = {&im.y, &im.cb, &im.cr};
        for (int n = 0; n < 3; ++n) {
            const int larghezza = n == 0 ? im.larghezza : im.larghezza / 2;
            for (int y = 0; y < im.altezza; ++y)
                std::memcpy(f->data[n] + static_cast<size_t>(y) * f->linesize[n],
                            piani[n]->data() + static_cast<size_t>(y) * larghezza,
                            static_cast<size_t>(larghezza));
        }
        f->pts = static_cast<int64_t>(k);
        codice = avcodec_send_frame(c.get(), f.get());
        while (codice >= 0) {
            codice = avcodec_receive_packet(c.get(), p.get());
            if (codice < 0) break;
            somme.push_back(md5_di(p->data, p->size));
            av_packet_unref(p.get());
        }
        if (codice != AVERROR(EAGAIN)) {
            errore = errore_ffmpeg("encode: ", codice);
            return somme;
        }
    }
    return somme;
}

class IdentitaDnxhd : public ::testing::TestWithParam<int> {};

// Every picture of the table, with one and with four slice threads.
TEST_P(IdentitaDnxhd, FramesMatchTheUnpatchedEncoder) {
    const int mbit = GetParam();
    const FormatoTraccia formato = formato_per(mbit);
    ASSERT_FALSE(impronte_registrate().empty()) << "checksum table missing in " << cartella_dati_test();
    ASSERT_FALSE(impronte_registrate(true).empty()) << "C code checksum table missing in " << cartella_dati_test();
    for (const std::string& tipo : tipi_immagine_dnxhd()) {
        std::vector<ImmaginePlanare> immagini;
        for (int k = 0; k < fotogrammi; ++k)
            immagini.push_back(immagine_dnxhd(tipo, formato.larghezza, formato.altezza, k));
        for (const PercorsoCpu& percorso : percorsi_cpu) {
            for (int fili : {1, 4}) {
                SCOPED_TRACE(tipo + " with " + std::to_string(fili) + " threads, " + percorso.nome);
                const CpuLimitata cpu(percorso.togli);
                std::string errore;
                const std::vector<std::string> somme = codifica(formato, fili, immagini, errore);
                ASSERT_EQ(errore, "");
                ASSERT_EQ(somme.size(), static_cast<size_t>(fotogrammi));
                const auto& tabella = impronte_registrate(percorso.codice_c);
                for (int k = 0; k < fotogrammi; ++k) {
                    const auto it = tabella.find(chiave(tipo, mbit, fili, k));
                    ASSERT_NE(it, tabella.end()) << "no recorded checksum for " << chiave(tipo, mbit, fili, k);
                    EXPECT_EQ(somme[static_cast<size_t>(k)], it->second) << "frame " << k;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Codec, IdentitaDnxhd, ::testing::Values(185, 120, 36, 728, 481, 149));

// The encoder settings of a variant; the same as the recording script's.
struct Variante {
    const char* nome;
    int larghezza, altezza;
    const char* formato;  // the input's pixel format, also the encoder's
    int mbit;             // bit rate, or 0 with a DNxHR profile
    const char* profilo;
    bool interlacciato;
    bool rd;
};

const Variante varianti[] = {
    {"dieci_bit", 1920, 1080, "yuv422p10le", 185, nullptr, false, false},
    {"interlacciato", 1920, 1080, "yuv422p", 120, nullptr, true, false},
    {"dispari", 1282, 722, "yuv422p", 0, "dnxhr_hq", false, false},
    {"dnxhr_hqx", 1280, 720, "yuv422p10le", 0, "dnxhr_hqx", false, false},
    {"dnxhr_444", 1280, 720, "yuv444p10le", 0, "dnxhr_444", false, false},
    {"rd", 640, 360, "yuv422p", 0, "dnxhr_sq", false, true},
};

// Encodes the pictures in a variant's settings with `fili` slice threads:
// the checksum of every packet, or an error text when the encoder refuses.
std::vector<std::string> codifica_variante(const Variante& v, int fili,
                                           const std::vector<ImmaginePlanare>& immagini, std::string& errore) {
    std::vector<std::string> somme;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_DNXHD);
    Codec c(codec ? avcodec_alloc_context3(codec) : nullptr);
    if (!c) {
        errore = "no DNxHD encoder";
        return somme;
    }
    const AVPixelFormat formato = av_get_pix_fmt(v.formato);
    c->width = v.larghezza;
    c->height = v.altezza;
    c->pix_fmt = formato;
    c->time_base = AVRational{1, 25};
    c->framerate = AVRational{25, 1};
    if (v.profilo)
        av_opt_set(c->priv_data, "profile", v.profilo, 0);
    else
        c->bit_rate = static_cast<int64_t>(v.mbit) * 1000000;
    if (v.interlacciato) c->flags |= AV_CODEC_FLAG_INTERLACED_DCT;
    if (v.rd) c->mb_decision = FF_MB_DECISION_RD;
    c->qmax = 256;
    c->thread_count = fili;
    c->thread_type = FF_THREAD_SLICE;
    int codice = avcodec_open2(c.get(), codec, nullptr);
    if (codice < 0) {
        errore = errore_ffmpeg("open: ", codice);
        return somme;
    }
    Frame f(av_frame_alloc());
    Packet p(av_packet_alloc());
    f->format = formato;
    f->width = v.larghezza;
    f->height = v.altezza;
    av_frame_get_buffer(f.get(), 0);
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(formato);
    const int campione = d->comp[0].step;  // bytes per sample
    for (size_t k = 0; k < immagini.size(); ++k) {
        const std::vector<uint8_t> dati = immagine_nel_formato(immagini[k], v.formato);
        av_frame_make_writable(f.get());
        size_t da = 0;
        for (int n = 0; n < 3; ++n) {
            const int larghezza = n == 0 ? v.larghezza : AV_CEIL_RSHIFT(v.larghezza, d->log2_chroma_w);
            const size_t riga = static_cast<size_t>(larghezza) * campione;
            for (int y = 0; y < v.altezza; ++y, da += riga)
                std::memcpy(f->data[n] + static_cast<size_t>(y) * f->linesize[n], dati.data() + da, riga);
        }
        f->pts = static_cast<int64_t>(k);
        codice = avcodec_send_frame(c.get(), f.get());
        while (codice >= 0) {
            codice = avcodec_receive_packet(c.get(), p.get());
            if (codice < 0) break;
            somme.push_back(md5_di(p->data, p->size));
            av_packet_unref(p.get());
        }
        if (codice != AVERROR(EAGAIN)) {
            errore = errore_ffmpeg("encode: ", codice);
            return somme;
        }
    }
    return somme;
}

// Every variant, picture and thread count the unpatched encoder was run
// with: the same frames, or the same refusal where it refused (white noise
// does not fit DNxHR SQ under the RD search's quantisers).
TEST(IdentitaDnxhdVarianti, FramesMatchTheUnpatchedEncoder) {
    ASSERT_FALSE(impronte_varianti().empty()) << "variant checksum table missing in " << cartella_dati_test();
    ASSERT_FALSE(impronte_varianti(true).empty())
        << "C code variant checksum table missing in " << cartella_dati_test();
    for (const Variante& v : varianti)
        for (const std::string tipo : {"barre", "gauss6", "bianco"}) {
            std::vector<ImmaginePlanare> immagini;
            for (int k = 0; k < fotogrammi; ++k)
                immagini.push_back(immagine_dnxhd(tipo, v.larghezza, v.altezza, k));
            for (const PercorsoCpu& percorso : percorsi_cpu) {
                for (int fili : {1, 3}) {
                    const std::string base = std::string(v.nome) + " " + tipo + " " + std::to_string(fili) + " ";
                    SCOPED_TRACE(base + percorso.nome);
                    const CpuLimitata cpu(percorso.togli);
                    std::string errore;
                    const std::vector<std::string> somme = codifica_variante(v, fili, immagini, errore);
                    const auto& tabella = impronte_varianti(percorso.codice_c);
                    if (tabella.count(base + "0") == 0) {
                        EXPECT_NE(errore, "") << "the unpatched encoder refused this picture";
                        continue;
                    }
                    ASSERT_EQ(errore, "");
                    ASSERT_EQ(somme.size(), static_cast<size_t>(fotogrammi));
                    for (int k = 0; k < fotogrammi; ++k) {
                        const auto it = tabella.find(base + std::to_string(k));
                        ASSERT_NE(it, tabella.end()) << "no recorded checksum for frame " << k;
                        EXPECT_EQ(somme[static_cast<size_t>(k)], it->second) << "frame " << k;
                    }
                }
            }
        }
}

// Packed Cb Y0 Cr Y1, as the capture card delivers it.
std::vector<uint8_t> impacchetta(const ImmaginePlanare& im) {
    std::vector<uint8_t> v(static_cast<size_t>(im.larghezza) * 2 * im.altezza);
    for (size_t i = 0; i < im.cb.size(); ++i) {
        v[4 * i] = im.cb[i];
        v[4 * i + 1] = im.y[2 * i];
        v[4 * i + 2] = im.cr[i];
        v[4 * i + 3] = im.y[2 * i + 1];
    }
    return v;
}

// Checksums of the video packets of a MOV, read back with FFmpeg.
std::vector<std::string> somme_mov(const std::string& file) {
    std::vector<std::string> somme;
    AVFormatContext* s = nullptr;
    if (avformat_open_input(&s, file.c_str(), nullptr, nullptr) < 0) return somme;
    Lettura l(s);
    if (avformat_find_stream_info(s, nullptr) < 0) return somme;
    const int video = av_find_best_stream(s, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    Packet p(av_packet_alloc());
    while (av_read_frame(s, p.get()) >= 0) {
        if (p->stream_index == video) somme.push_back(md5_di(p->data, p->size));
        av_packet_unref(p.get());
    }
    return somme;
}

// White noise needs a quantiser of 44 at DNxHD 185. With the recorder's
// highest quantiser it fits as it is; with a highest quantiser of 8 it does
// not, and every such picture is still written, encoded again with FFmpeg's
// full range: the same frames as the unpatched encoder's, and counted.
TEST(QuantiserLimit, PicturesAboveItAreKeptAndCounted) {
    const fs::path cartella = fs::temp_directory_path() / ("dnxhd_qmax_" + std::to_string(getpid()));
    fs::remove_all(cartella);
    fs::create_directories(cartella);
    FormatoTraccia formato = formato_per(185);
    formato.canali_audio = 0;
    std::vector<std::vector<uint8_t>> immagini;
    for (int k = 0; k < fotogrammi; ++k)
        immagini.push_back(impacchetta(immagine_dnxhd("bianco", formato.larghezza, formato.altezza, k)));

    struct Caso {
        int qmax;
        int64_t ricodificati;
    };
    for (const Caso& caso : {Caso{qmax_dnxhd, 0}, Caso{8, fotogrammi}}) {
        SCOPED_TRACE("qmax " + std::to_string(caso.qmax));
        const std::string base = (cartella / ("q" + std::to_string(caso.qmax))).string();
        FileTraccia t;
        t.imposta_qmax(caso.qmax);
        std::string errore;
        ASSERT_TRUE(t.apri(base, formato, 0, errore)) << errore;
        for (const auto& im : immagini)
            ASSERT_TRUE(t.scrivi(im.data(), formato.larghezza * 2, nullptr, errore)) << errore;
        EXPECT_EQ(t.ricodificati(), caso.ricodificati);
        ASSERT_TRUE(t.chiudi(errore)) << errore;
        const std::vector<std::string> somme = somme_mov(base + ".mov");
        ASSERT_EQ(somme.size(), static_cast<size_t>(fotogrammi));
        for (int k = 0; k < fotogrammi; ++k)
            EXPECT_EQ(somme[static_cast<size_t>(k)],
                      impronte_registrate().at(chiave("bianco", 185, formato.thread, k)));
    }
    fs::remove_all(cartella);
}

}  // namespace
