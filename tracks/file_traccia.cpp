#include "tracks/file_traccia.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/timecode.h"
#include "platform/percorsi.h"
#include "tracks/ffmpeg_proprieta.h"
#include "tracks/scrittura_differita.h"

namespace {

constexpr int frequenza_audio = 48000;
// FFmpeg's own highest quantiser for DNxHD, when none is set.
constexpr int qmax_predefinito = 1024;

Uscita crea_uscita(const char* muxer, const std::string& file, int& codice) {
    AVFormatContext* s = nullptr;
    codice = avformat_alloc_output_context2(&s, nullptr, muxer, file.c_str());
    if (codice >= 0 && !s) codice = AVERROR(ENOMEM);
    return Uscita(codice >= 0 ? s : nullptr);
}

// FFmpeg's MOV muxer warns every time it writes a movie header for channels
// without speaker positions, which is what discrete inputs are meant to be:
// that line would reach the operator's console at every start and stop of
// an 8- or 16-channel track. Everything else FFmpeg says passes unchanged.
void filtro_log(void* contesto, int livello, const char* formato, va_list argomenti) {
    if (livello == AV_LOG_WARNING && formato && std::strstr(formato, "not writing 'chan' tag") != nullptr)
        return;
    // A picture above the recorder's highest quantiser is encoded again with
    // the full range and told in our own words; FFmpeg's advice to raise
    // qmax would only confuse the operator.
    if (livello == AV_LOG_ERROR && formato && std::strstr(formato, "could not fit ratecontrol") != nullptr)
        return;
    av_log_default_callback(contesto, livello, formato, argomenti);
}

void installa_filtro_log() {
    static std::once_flag fatto;
    std::call_once(fatto, [] { av_log_set_callback(filtro_log); });
}

// Parameters of the PCM stream shared by the MOV and the WAV: signed 24-bit
// little-endian at 48 kHz, interleaved.
void parametri_pcm(AVCodecParameters* p, int canali) {
    p->codec_type = AVMEDIA_TYPE_AUDIO;
    p->codec_id = AV_CODEC_ID_PCM_S24LE;
    p->sample_rate = frequenza_audio;
    av_channel_layout_uninit(&p->ch_layout);
    if (canali <= 2) {
        av_channel_layout_default(&p->ch_layout, canali);
    } else {
        // A recorder's channels are discrete inputs, not speakers: no
        // positions, so that no program takes channel 4 for an LFE. The MOV
        // then has no channel layout atom and the WAV a channel mask of 0.
        p->ch_layout.order = AV_CHANNEL_ORDER_UNSPEC;
        p->ch_layout.nb_channels = canali;
    }
    p->bits_per_coded_sample = 24;
    p->bit_rate = static_cast<int64_t>(canali) * 1152000;
    p->block_align = canali * 3;
}

// The start's date and time as the files write them: ISO 8601 in UTC for
// the MOV's creation time, local date and time for the broadcast WAV.
struct DataOra {
    std::string utc;   // 2026-12-17T23:59:58.000000Z
    std::string data;  // 2026-12-17
    std::string ora;   // 23:59:58
};

DataOra data_ora(int64_t us_epoca) {
    const std::time_t t = static_cast<std::time_t>(us_epoca / 1000000);
    std::tm u{}, l{};
    gmtime_r(&t, &u);
    localtime_r(&t, &l);
    char utc[64], data[40], ora[40];
    std::snprintf(utc, sizeof utc, "%04d-%02d-%02dT%02d:%02d:%02d.%06dZ", u.tm_year + 1900, u.tm_mon + 1,
                  u.tm_mday, u.tm_hour, u.tm_min, u.tm_sec, static_cast<int>(us_epoca % 1000000));
    std::snprintf(data, sizeof data, "%04d-%02d-%02d", l.tm_year + 1900, l.tm_mon + 1, l.tm_mday);
    std::snprintf(ora, sizeof ora, "%02d:%02d:%02d", l.tm_hour, l.tm_min, l.tm_sec);
    return {utc, data, ora};
}

// Atoms of a MOV, for the in-place update of its timecode descriptions.
struct Atomo {
    uint64_t inizio = 0;  // offset of its header
    uint64_t dati = 0;    // offset of its contents
    uint64_t fine = 0;    // offset past its end
    std::array<char, 4> tipo{};
};

uint32_t be32(const unsigned char* b) {
    return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}

// The atom at `pos` within [.., limite); false at the end or on a malformed size.
bool leggi_atomo(std::fstream& f, uint64_t pos, uint64_t limite, Atomo& a) {
    if (limite - pos < 8) return false;
    unsigned char t[16];
    f.seekg(static_cast<std::streamoff>(pos));
    if (!f.read(reinterpret_cast<char*>(t), 8)) {
        f.clear();
        return false;
    }
    uint64_t dimensione = be32(t);
    uint64_t testa = 8;
    if (dimensione == 1) {
        if (limite - pos < 16 || !f.read(reinterpret_cast<char*>(t + 8), 8)) {
            f.clear();
            return false;
        }
        dimensione = (uint64_t{be32(t + 8)} << 32) | be32(t + 12);
        testa = 16;
    } else if (dimensione == 0) {
        dimensione = limite - pos;  // to the end of its container
    }
    if (dimensione < testa || dimensione > limite - pos) return false;
    a.inizio = pos;
    a.dati = pos + testa;
    a.fine = pos + dimensione;
    std::memcpy(a.tipo.data(), t + 4, 4);
    return true;
}

bool e_tipo(const Atomo& a, const char* tipo) { return std::memcmp(a.tipo.data(), tipo, 4) == 0; }

// Sets the 24-hour flag of every "tmcd" description below [inizio, fine);
// false when a write failed.
bool segna_in(std::fstream& f, uint64_t inizio, uint64_t fine, int profondita) {
    static const char* const contenitori[] = {"moov", "trak", "mdia", "minf", "stbl"};
    Atomo a;
    for (uint64_t pos = inizio; profondita < 8 && leggi_atomo(f, pos, fine, a); pos = a.fine) {
        bool contenitore = false;
        for (const char* c : contenitori) contenitore = contenitore || e_tipo(a, c);
        if (contenitore) {
            if (!segna_in(f, a.dati, a.fine, profondita + 1)) return false;
        } else if (e_tipo(a, "stsd")) {
            // Version, flags and the entry count, then the descriptions.
            Atomo d;
            for (uint64_t q = a.dati + 8; leggi_atomo(f, q, a.fine, d); q = d.fine) {
                // Standard header (16 bytes), reserved (4), then the flags.
                if (!e_tipo(d, "tmcd") || d.fine - d.inizio < 24) continue;
                unsigned char b[4];
                f.seekg(static_cast<std::streamoff>(d.inizio + 20));
                if (!f.read(reinterpret_cast<char*>(b), 4)) {
                    f.clear();
                    continue;
                }
                b[3] |= 0x02;  // 24 hours maximum
                f.seekp(static_cast<std::streamoff>(d.inizio + 20));
                if (!f.write(reinterpret_cast<const char*>(b), 4)) return false;
            }
        }
    }
    return true;
}

}  // namespace

std::string nome_bobina(const std::string& nome_traccia) {
    constexpr size_t massimo = 65534;  // below FFmpeg's and the format's 16-bit limit
    if (nome_traccia.size() <= massimo) return nome_traccia;
    size_t n = massimo;
    // Never half a UTF-8 character: step back over continuation bytes.
    while (n > 0 && (static_cast<unsigned char>(nome_traccia[n]) & 0xC0) == 0x80) --n;
    return nome_traccia.substr(0, n);
}

bool segna_timecode_24_ore(const std::string& file_mov, std::string& errore) {
    std::fstream f(piattaforma::percorso_utf8(file_mov), std::ios::in | std::ios::out | std::ios::binary);
    if (!f) {
        errore = "cannot open " + file_mov + " to mark its timecode as 24-hour";
        return false;
    }
    f.seekg(0, std::ios::end);
    const auto lunghezza = f.tellg();
    if (lunghezza < 0) {
        errore = "cannot read " + file_mov;
        return false;
    }
    // Only the top-level movie headers: the fragments' index holds no descriptions.
    Atomo a;
    bool scritto = true;
    for (uint64_t pos = 0; scritto && leggi_atomo(f, pos, static_cast<uint64_t>(lunghezza), a); pos = a.fine)
        if (e_tipo(a, "moov")) scritto = segna_in(f, a.dati, a.fine, 1);
    if (!scritto || !f.flush()) {
        errore = "cannot write " + file_mov + " to mark its timecode as 24-hour";
        return false;
    }
    return true;
}

namespace {

// Packed Cb Y0 Cr Y1 lines into the three planes of the encoder's frame.
void spacchetta_riga(const uint8_t* s, uint8_t* y, uint8_t* u, uint8_t* v, int coppie) {
    int j = 0;
#if defined(__SSE2__)
    // 16 pixel pairs (64 bytes) per round: luma is the high byte of each
    // 16-bit word, chroma the low byte; the chroma words split the same way.
    const __m128i basso = _mm_set1_epi16(0x00ff);
    for (; j + 16 <= coppie; j += 16) {
        const uint8_t* p = s + 4 * j;
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(y + 2 * j),
                         _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(y + 2 * j + 16),
                         _mm_packus_epi16(_mm_srli_epi16(c, 8), _mm_srli_epi16(d, 8)));
        const __m128i c1 = _mm_packus_epi16(_mm_and_si128(a, basso), _mm_and_si128(b, basso));
        const __m128i c2 = _mm_packus_epi16(_mm_and_si128(c, basso), _mm_and_si128(d, basso));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(u + j),
                         _mm_packus_epi16(_mm_and_si128(c1, basso), _mm_and_si128(c2, basso)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(v + j),
                         _mm_packus_epi16(_mm_srli_epi16(c1, 8), _mm_srli_epi16(c2, 8)));
    }
#endif
    for (; j < coppie; ++j) {
        u[j] = s[4 * j];
        y[2 * j] = s[4 * j + 1];
        v[j] = s[4 * j + 2];
        y[2 * j + 1] = s[4 * j + 3];
    }
}

}  // namespace

void spacchetta_422(const uint8_t* immagine, int riga_byte, int larghezza, int altezza,
                    uint8_t* const piani[3], const int passi[3]) {
    for (int y = 0; y < altezza; ++y)
        spacchetta_riga(immagine + static_cast<size_t>(y) * riga_byte,
                        piani[0] + static_cast<size_t>(y) * passi[0],
                        piani[1] + static_cast<size_t>(y) * passi[1],
                        piani[2] + static_cast<size_t>(y) * passi[2], larghezza / 2);
}

namespace {

// A MOV or WAV written through the track's write-behind: FFmpeg's I/O
// context hands its buffer here whenever it flushes (after every packet,
// and before every seek), and each block is queued with the position it
// belongs at, so a seek never waits for the drive.
struct UscitaDifferita {
    ScritturaDifferita* s = nullptr;
    int file = -1;
    int64_t posizione = 0;
    int64_t fine = 0;  // the file's length so far
};

// Large enough that a fragment of DNxHD 185 (about 23 MB) is a few dozen
// blocks, not hundreds.
constexpr int buffer_differito = 1 << 20;

int scrivi_differito(void* opaco, const uint8_t* dati, int byte) {
    auto* u = static_cast<UscitaDifferita*>(opaco);
    if (byte <= 0) return 0;
    int e = 0;
    try {
        e = u->s->scrivi(u->file, static_cast<uint64_t>(u->posizione), dati, static_cast<size_t>(byte));
    } catch (...) {  // never through FFmpeg's C frames
        e = ENOMEM;
    }
    if (e != 0) return AVERROR(e);
    u->posizione += byte;
    u->fine = std::max(u->fine, u->posizione);
    return byte;
}

int64_t cerca_differito(void* opaco, int64_t offset, int da_dove) {
    auto* u = static_cast<UscitaDifferita*>(opaco);
    da_dove &= ~AVSEEK_FORCE;
    if (da_dove == AVSEEK_SIZE) return u->fine;
    int64_t p = -1;
    if (da_dove == SEEK_SET) p = offset;
    if (da_dove == SEEK_CUR) p = u->posizione + offset;
    if (da_dove == SEEK_END) p = u->fine + offset;
    if (p < 0) return AVERROR(EINVAL);
    u->posizione = p;
    return p;
}

}  // namespace

struct FileTraccia::Risorse {
    // Declared first so that they outlive the muxers writing through them.
    UscitaDifferita io_mov;
    UscitaDifferita io_wav;
    Avio avio_mov;
    Avio avio_wav;
    ScritturaDifferita* differita = nullptr;

    Uscita mov;
    Uscita wav;
    AVStream* audio_mov = nullptr;  // owned by `mov`
    Packet pacchetto_audio;
    int canali = 0;
    int campioni_fotogramma = 0;
    int64_t posizione_audio = 0;
    Codec codificatore;
    AVStream* video = nullptr;  // owned by `mov`
    Frame fotogramma;
    Packet pacchetto_video;
    int64_t numero = 0;
    FormatoTraccia formato;
    std::string base;
    int64_t data_ora_us = 0;

    bool prepara_file(const std::string& tc, std::string& errore);
    Codec riserva;  // full-range encoder for pictures above qmax, opened on first need

    bool svuota(AVCodecContext* c, std::string& errore);
    bool codifica_di_riserva(AVFrame* f, std::string& errore);
    int apri_file(AVFormatContext* s, const std::string& percorso, UscitaDifferita& u, Avio& avio);
    // Waits for the file's blocks to reach the drive and closes it; 0 or the error number.
    int chiudi_differito(UscitaDifferita& u);
    // The error number of a write that failed on the I/O thread, 0 while none did.
    int errore_differito(const UscitaDifferita& u) const;
    bool scrivi_audio(const int32_t* campioni, std::string& errore);
};

FileTraccia::FileTraccia() = default;

FileTraccia::~FileTraccia() {
    std::string ignorato;
    chiudi(ignorato);
}

void opzioni_codificatore(AVCodecContext* c, const FormatoTraccia& formato, int qmax) {
    const int fps = formato.fps > 0 ? formato.fps : 25;
    c->width = formato.larghezza;
    c->height = formato.altezza;
    c->pix_fmt = AV_PIX_FMT_YUV422P;
    c->time_base = AVRational{1, fps};
    c->framerate = AVRational{fps, 1};
    const std::string profilo = profilo_codec(formato.mbit);
    if (!profilo.empty())
        av_opt_set(c->priv_data, "profile", profilo.c_str(), 0);
    else
        c->bit_rate = static_cast<int64_t>(formato.mbit) * 1000000;
    c->thread_count = formato.thread;  // a recording's come from `fili_codificatore`
    c->thread_type = FF_THREAD_SLICE;
    c->color_primaries = AVCOL_PRI_BT709;
    c->color_trc = AVCOL_TRC_BT709;
    c->colorspace = AVCOL_SPC_BT709;
    c->color_range = AVCOL_RANGE_MPEG;
    if (formato.interlacciato) {
        c->flags |= AV_CODEC_FLAG_INTERLACED_DCT;
        c->field_order = AV_FIELD_TT;
    }
    // The quantiser search stops at qmax; below it the encoder's choice is
    // the same whatever qmax is, so the bits do not change.
    if (qmax > 0) c->qmax = qmax;
}

bool FileTraccia::apri(const std::string& base, const FormatoTraccia& formato, int32_t inizio_tc,
                       std::string& errore, int64_t data_ora_us) {
    if (r_) chiudi(errore);  // a second open starts from nothing
    r_ = std::make_unique<Risorse>();
    ricodificati_ = 0;
    Risorse& r = *r_;
    r.formato = formato;
    r.base = base;
    r.differita = differita_;
    r.data_ora_us = data_ora_us != 0 ? data_ora_us
                                     : std::chrono::duration_cast<std::chrono::microseconds>(
                                           std::chrono::system_clock::now().time_since_epoch())
                                           .count();
    const int fps = formato.fps > 0 ? formato.fps : 25;

    installa_filtro_log();
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_DNXHD);
    if (!codec) {
        errore = "DNxHD encoder not available in ffmpeg";
        return false;
    }
    const std::string tc = testo_timecode(inizio_tc < 0 ? 0 : inizio_tc, fps);

    int codice = 0;
    if (!base.empty()) {
        r.mov = crea_uscita("mov", base + ".mov", codice);
        if (!r.mov) {
            errore = errore_ffmpeg("MOV container: ", codice);
            return false;
        }
    }

    r.codificatore.reset(avcodec_alloc_context3(codec));
    if (!r.codificatore) {
        errore = errore_ffmpeg("frame memory: ", AVERROR(ENOMEM));
        return false;
    }
    AVCodecContext* c = r.codificatore.get();
    opzioni_codificatore(c, formato, qmax_);
    if (r.mov && (r.mov->oformat->flags & AVFMT_GLOBALHEADER)) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

    codice = avcodec_open2(c, codec, nullptr);
    if (codice < 0) {
        errore = errore_ffmpeg((nome_codec(formato.mbit) + " at " + std::to_string(formato.larghezza) + "x" +
                                std::to_string(formato.altezza) + " not accepted: ")
                                   .c_str(),
                               codice);
        return false;
    }

    if (r.mov) {
        r.canali = formato.canali_audio > 0 ? formato.canali_audio : 0;
        r.campioni_fotogramma = frequenza_audio / fps;
        if (!r.prepara_file(tc, errore)) return false;
    }

    r.fotogramma.reset(av_frame_alloc());
    if (!r.fotogramma) {
        errore = errore_ffmpeg("frame memory: ", AVERROR(ENOMEM));
        return false;
    }
    AVFrame* f = r.fotogramma.get();
    f->format = c->pix_fmt;
    f->width = c->width;
    f->height = c->height;
    f->color_primaries = c->color_primaries;
    f->color_trc = c->color_trc;
    f->colorspace = c->colorspace;
    f->color_range = c->color_range;
    if (formato.interlacciato) f->flags |= AV_FRAME_FLAG_INTERLACED | AV_FRAME_FLAG_TOP_FIELD_FIRST;
    codice = av_frame_get_buffer(f, 0);
    if (codice < 0) {
        errore = errore_ffmpeg("frame memory: ", codice);
        return false;
    }

    r.pacchetto_video.reset(av_packet_alloc());
    if (!r.pacchetto_video) {
        errore = errore_ffmpeg("frame memory: ", AVERROR(ENOMEM));
        return false;
    }
    aperto_ = true;
    return true;
}

bool FileTraccia::Risorse::prepara_file(const std::string& tc, std::string& errore) {
    AVCodecContext* c = codificatore.get();
    video = avformat_new_stream(mov.get(), nullptr);
    if (!video) {
        errore = errore_ffmpeg("MOV container: ", AVERROR(ENOMEM));
        return false;
    }
    int codice = avcodec_parameters_from_context(video->codecpar, c);
    if (codice < 0) {
        errore = errore_ffmpeg("MOV container: ", codice);
        return false;
    }
    video->time_base = c->time_base;
    video->avg_frame_rate = c->framerate;
    av_dict_set(&mov->metadata, "timecode", tc.c_str(), 0);
    // What editing programs sort and label by: the movie's creation date and
    // the timecode track's reel name, which FFmpeg takes from the video stream.
    const DataOra quando = data_ora(data_ora_us);
    av_dict_set(&mov->metadata, "creation_time", quando.utc.c_str(), 0);
    const std::string nome = base.substr(base.find_last_of("/\\") + 1);
    if (!nome.empty()) av_dict_set(&video->metadata, "reel_name", nome_bobina(nome).c_str(), 0);

    if (canali > 0) {
        audio_mov = avformat_new_stream(mov.get(), nullptr);
        if (!audio_mov) {
            errore = errore_ffmpeg("MOV container: ", AVERROR(ENOMEM));
            return false;
        }
        parametri_pcm(audio_mov->codecpar, canali);
        audio_mov->time_base = AVRational{1, frequenza_audio};
    }

    // Every fragment goes to the file as soon as it is cut, not when the
    // I/O buffer happens to fill: a process that dies keeps all of them.
    mov->flags |= AVFMT_FLAG_FLUSH_PACKETS;
    const std::string file_mov = base + ".mov";
    codice = apri_file(mov.get(), file_mov, io_mov, avio_mov);
    if (codice < 0) {
        errore = errore_ffmpeg(("file " + file_mov + ": ").c_str(), codice);
        return false;
    }
    {
        // Fragments of at least one second, each starting at a key frame:
        // a file cut short keeps every complete fragment, and the trailer of
        // a normal close turns it into a plain MOV. No "delay_moov": with
        // "hybrid_fragmented" the FFmpeg 7.1 muxer then loses the pictures of
        // a file closed before its first fragment and misplaces those of the
        // first fragment in longer ones (the final index points at the wrong
        // bytes). Without it the first movie header is still written only when
        // the first fragment is cut, so nothing else changes.
        Dizionario o;
        o.metti("movflags", "+hybrid_fragmented+frag_keyframe+default_base_moof");
        o.metti("min_frag_duration", "1000000");
        codice = avformat_write_header(mov.get(), &o.d);
        if (codice < 0) {
            errore = errore_ffmpeg("MOV header: ", codice);
            return false;
        }
    }

    if (canali >= 1 && formato.wav) {
        const std::string file_wav = base + ".wav";
        wav = crea_uscita("wav", file_wav, codice);
        if (!wav) {
            errore = errore_ffmpeg("WAV container: ", codice);
            return false;
        }
        AVStream* s = avformat_new_stream(wav.get(), nullptr);
        if (!s) {
            errore = errore_ffmpeg("WAV container: ", AVERROR(ENOMEM));
            return false;
        }
        parametri_pcm(s->codecpar, canali);
        s->time_base = AVRational{1, frequenza_audio};

        int h = 0, m = 0, sec = 0, fr = 0;
        std::sscanf(tc.c_str(), "%d:%d:%d:%d", &h, &m, &sec, &fr);
        const int64_t fps = formato.fps > 0 ? formato.fps : 25;
        const int64_t riferimento =
            (fps * (static_cast<int64_t>(h) * 3600 + m * 60 + sec) + fr) * frequenza_audio / fps;
        av_dict_set(&wav->metadata, "time_reference", std::to_string(riferimento).c_str(), 0);
        av_dict_set(&wav->metadata, "originator", "Pelagora", 0);
        av_dict_set(&wav->metadata, "description", ("timecode " + tc).c_str(), 0);
        av_dict_set(&wav->metadata, "origination_date", quando.data.c_str(), 0);
        av_dict_set(&wav->metadata, "origination_time", quando.ora.c_str(), 0);

        wav->flags |= AVFMT_FLAG_FLUSH_PACKETS;
        codice = apri_file(wav.get(), file_wav, io_wav, avio_wav);
        if (codice < 0) {
            errore = errore_ffmpeg(("file " + file_wav + ": ").c_str(), codice);
            return false;
        }
        Dizionario o;
        o.metti("write_bext", "1");
        o.metti("rf64", "auto");
        codice = avformat_write_header(wav.get(), &o.d);
        if (codice < 0) {
            errore = errore_ffmpeg("WAV header: ", codice);
            return false;
        }
    }

    if (canali > 0) {
        pacchetto_audio.reset(av_packet_alloc());
        if (!pacchetto_audio) {
            errore = errore_ffmpeg("audio memory: ", AVERROR(ENOMEM));
            return false;
        }
    }
    return true;
}

int FileTraccia::Risorse::apri_file(AVFormatContext* s, const std::string& percorso, UscitaDifferita& u,
                                    Avio& avio) {
    if (!differita) return avio_open(&s->pb, percorso.c_str(), AVIO_FLAG_WRITE);
    int codice = 0;
    u.s = differita;
    u.file = differita->apri(percorso, codice);
    if (u.file < 0) return AVERROR(codice);
    auto* buffer = static_cast<uint8_t*>(av_malloc(buffer_differito));
    if (!buffer) return AVERROR(ENOMEM);
    avio.reset(
        avio_alloc_context(buffer, buffer_differito, 1, &u, nullptr, scrivi_differito, cerca_differito));
    if (!avio) {
        av_free(buffer);
        return AVERROR(ENOMEM);
    }
    s->pb = avio.get();
    s->flags |= AVFMT_FLAG_CUSTOM_IO;
    return 0;
}

int FileTraccia::Risorse::chiudi_differito(UscitaDifferita& u) {
    if (!u.s || u.file < 0) return 0;
    const int e = u.s->chiudi(u.file);
    u.file = -1;
    return e;
}

int FileTraccia::Risorse::errore_differito(const UscitaDifferita& u) const {
    return u.s && u.file >= 0 ? u.s->errore(u.file) : 0;
}

bool FileTraccia::scrivi(const uint8_t* immagine, int riga_byte, const int32_t* audio, std::string& errore) {
    if (!aperto_) {
        errore = "encoding: the track file is not open";
        return false;
    }
    Risorse& r = *r_;
    AVFrame* f = r.fotogramma.get();
    const int larghezza = r.formato.larghezza;
    if (!immagine || riga_byte < larghezza * 2) {
        errore = "encoding: picture line of " + std::to_string(riga_byte) + " bytes, " +
                 std::to_string(larghezza * 2) + " expected";
        return false;
    }
    int codice = av_frame_make_writable(f);
    if (codice < 0) {
        errore = errore_ffmpeg("frame not writable: ", codice);
        return false;
    }
    spacchetta_422(immagine, riga_byte, larghezza, r.formato.altezza, f->data, f->linesize);

    f->pts = r.numero++;
    codice = avcodec_send_frame(r.codificatore.get(), f);
    if (codice == AVERROR(EINVAL) && qmax_ > 0 && qmax_ < qmax_predefinito) {
        // The picture did not fit the bit rate below the highest quantiser:
        // it is kept, encoded by an encoder with FFmpeg's full range, as the
        // default settings would have encoded it.
        if (!r.codifica_di_riserva(f, errore)) {
            errore = errore_ffmpeg("encoding: ", codice) + " (" + errore + ")";
            return false;
        }
        if (ricodificati_++ == 0)
            std::printf(
                "⚠ %s: a picture needed a quantiser above %d and was encoded again with the full range\n",
                r.base.empty() ? "encoder" : r.base.c_str(), qmax_);
    } else if (codice < 0) {
        errore = errore_ffmpeg("encoding: ", codice);
        return false;
    } else if (!r.svuota(r.codificatore.get(), errore)) {
        return false;
    }
    if (r.canali > 0 && !r.scrivi_audio(audio, errore)) return false;
    // A write the I/O thread could not do (a full drive) fails this frame,
    // as it would have failed in place: the track learns of it at once.
    if (const int e = r.errore_differito(r.io_mov)) {
        errore = errore_ffmpeg("write: ", AVERROR(e));
        return false;
    }
    if (const int e = r.errore_differito(r.io_wav)) {
        errore = errore_ffmpeg("WAV write: ", AVERROR(e));
        return false;
    }
    return true;
}

// Takes every packet the encoder has ready and writes it to the MOV.
bool FileTraccia::Risorse::svuota(AVCodecContext* c, std::string& errore) {
    AVPacket* p = pacchetto_video.get();
    for (;;) {
        int codice = avcodec_receive_packet(c, p);
        if (codice == AVERROR(EAGAIN) || codice == AVERROR_EOF) return true;
        if (codice < 0) {
            errore = errore_ffmpeg("encoding: ", codice);
            return false;
        }
        if (!mov) {
            av_packet_unref(p);
            continue;
        }
        p->stream_index = video->index;
        av_packet_rescale_ts(p, c->time_base, video->time_base);
        codice = av_interleaved_write_frame(mov.get(), p);
        av_packet_unref(p);
        if (codice < 0) {
            errore = errore_ffmpeg("write: ", codice);
            return false;
        }
    }
}

// The picture again, through a second encoder with the same settings and
// FFmpeg's default highest quantiser, opened on first need (its
// rate-control table is the large one).
bool FileTraccia::Risorse::codifica_di_riserva(AVFrame* f, std::string& errore) {
    if (!riserva) {
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_DNXHD);
        riserva.reset(codec ? avcodec_alloc_context3(codec) : nullptr);
        if (!riserva) {
            errore = "no second encoder";
            return false;
        }
        opzioni_codificatore(riserva.get(), formato, 0);
        riserva->flags |= codificatore->flags & AV_CODEC_FLAG_GLOBAL_HEADER;
        const int codice = avcodec_open2(riserva.get(), codec, nullptr);
        if (codice < 0) {
            riserva.reset();
            errore = errore_ffmpeg("second encoder: ", codice);
            return false;
        }
    }
    const int codice = avcodec_send_frame(riserva.get(), f);
    if (codice < 0) {
        errore = errore_ffmpeg("second encoder: ", codice);
        return false;
    }
    return svuota(riserva.get(), errore);
}

// One frame's worth of audio, also silence when the frame came without any,
// so that the audio always runs at the same pace as the pictures.
bool FileTraccia::Risorse::scrivi_audio(const int32_t* campioni, std::string& errore) {
    AVPacket* p = pacchetto_audio.get();
    av_packet_unref(p);
    const int valori = campioni_fotogramma * canali;
    int codice = av_new_packet(p, valori * 3);
    if (codice < 0) {
        errore = errore_ffmpeg("audio memory: ", codice);
        return false;
    }
    uint8_t* d = p->data;
    if (campioni) {
        for (int i = 0; i < valori; ++i) {
            const uint32_t s = static_cast<uint32_t>(campioni[i]);
            d[3 * i] = static_cast<uint8_t>(s >> 8);
            d[3 * i + 1] = static_cast<uint8_t>(s >> 16);
            d[3 * i + 2] = static_cast<uint8_t>(s >> 24);
        }
    } else {
        std::memset(d, 0, static_cast<size_t>(valori) * 3);
    }
    p->pts = posizione_audio;
    p->dts = posizione_audio;
    p->duration = campioni_fotogramma;
    posizione_audio += campioni_fotogramma;

    if (wav) {
        // av_write_frame leaves the packet to us, so the same data then goes to the MOV.
        p->stream_index = 0;
        codice = av_write_frame(wav.get(), p);
        if (codice < 0) {
            av_packet_unref(p);
            errore = errore_ffmpeg("WAV write: ", codice);
            return false;
        }
    }
    p->stream_index = audio_mov->index;
    av_packet_rescale_ts(p, AVRational{1, frequenza_audio}, audio_mov->time_base);
    codice = av_interleaved_write_frame(mov.get(), p);
    av_packet_unref(p);
    if (codice < 0) {
        errore = errore_ffmpeg("audio write: ", codice);
        return false;
    }
    return true;
}

bool FileTraccia::chiudi(std::string& errore) {
    if (!r_) return true;
    bool ok = true;
    const bool era_aperto = aperto_;
    if (aperto_) {
        Risorse& r = *r_;
        std::string e;
        int codice = avcodec_send_frame(r.codificatore.get(), nullptr);
        if (codice < 0) {
            e = errore_ffmpeg("encoding: ", codice);
            ok = false;
        } else if (!r.svuota(r.codificatore.get(), e)) {
            ok = false;
        }
        if (r.mov) {
            codice = av_write_trailer(r.mov.get());
            if (codice < 0 && ok) {
                e = errore_ffmpeg("MOV close: ", codice);
                ok = false;
            }
        }
        if (r.wav) {
            codice = av_write_trailer(r.wav.get());
            if (codice < 0 && ok) {
                e = errore_ffmpeg("WAV close: ", codice);
                ok = false;
            }
        }
        // Through the write-behind the files are complete only once their
        // queued blocks are on the drive: closing waits for that.
        if (r.avio_mov) {
            avio_flush(r.avio_mov.get());
            codice = r.chiudi_differito(r.io_mov);
            if (codice != 0 && ok) {
                e = errore_ffmpeg("MOV close: ", AVERROR(codice));
                ok = false;
            }
        }
        if (r.avio_wav) {
            avio_flush(r.avio_wav.get());
            codice = r.chiudi_differito(r.io_wav);
            if (codice != 0 && ok) {
                e = errore_ffmpeg("WAV close: ", AVERROR(codice));
                ok = false;
            }
        }
        aperto_ = false;
        if (!ok) errore = e;
    } else {
        // A failed open: whatever it created is closed, nothing reported.
        r_->chiudi_differito(r_->io_mov);
        r_->chiudi_differito(r_->io_wav);
    }
    if (ricodificati_ > 1)
        std::printf(
            "⚠ %s: %lld pictures needed a quantiser above %d and were encoded again with the full range\n",
            r_->base.empty() ? "encoder" : r_->base.c_str(), static_cast<long long>(ricodificati_), qmax_);
    const std::string file_mov = era_aperto && r_->mov ? r_->base + ".mov" : std::string();
    // The members free themselves: files closed before their contexts.
    r_.reset();
    // Once the file is complete and closed, its final movie header is the one
    // readers use.
    if (ok && !file_mov.empty()) {
        std::string e;
        if (!segna_timecode_24_ore(file_mov, e)) {
            errore = e;
            ok = false;
        }
    }
    return ok;
}
