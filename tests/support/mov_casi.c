/* The MOV muxer's identity cases (see mov_casi.h). Every case muxes DNxHD
 * frames and 24-bit PCM audio the way the track writer does: one video
 * stream at 1/25, audio at 1/48000, a start timecode, a fixed creation time
 * and reel name, packets flushed to the file as they are muxed, movflags
 * "+hybrid_fragmented+frag_keyframe+default_base_moof" and fragments of at
 * least one second. The frame is encoded once with the DNxHD encoder (whose
 * output is the same bits in both builds, see the DNxHD identity test); each
 * packet carries its number in its last bytes. */
#include "mov_casi.h"

#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/md5.h>
#include <libavutil/mem.h>
#include <stdio.h>
#include <string.h>

/* The rows of the table below are filled by position, so the order of these fields must match its
   columns. */
typedef struct Caso {
    const char *nome;
    int fotogrammi;
    int audio;      /* 0: none, 1: one stereo stream, 2: a stereo and a 16-channel stream */
    int variabile;  /* audio packets of varying sizes, not one per frame */
    int diverso;    /* two frames of another size than the rest */
    int interrotto; /* no trailer: the file as a killed process leaves it */
} Caso;

/* With 25 frames to the second and fragments of at least a second, 10 frames stay short of a
   fragment, 25 make one, 26 leave one over and 130 run to several. A row with `diverso` set needs
   at least 62 frames, or the second odd size in scrivi() never comes up. */
static const Caso casi[] = {
    {"less_than_one_fragment", 10, 1, 0, 0, 0},
    {"one_fragment", 25, 1, 0, 0, 0},
    {"one_fragment_and_a_frame", 26, 1, 0, 0, 0},
    {"several_fragments", 130, 1, 0, 0, 0},
    {"video_only", 80, 0, 0, 0, 0},
    {"video_only_one_frame", 1, 0, 0, 0, 0},
    {"varying_audio_packets", 80, 1, 1, 0, 0},
    {"frames_of_another_size", 80, 1, 0, 1, 0},
    {"two_audio_streams", 80, 2, 0, 0, 0},
    {"two_varying_audio_streams", 80, 2, 1, 1, 0},
    {"killed_before_the_first_fragment", 20, 1, 0, 0, 1},
    {"killed_after_fragments", 80, 1, 0, 0, 1},
    {"killed_with_varying_audio", 80, 2, 1, 1, 1},
};

#define NUMERO_CASI ((int)(sizeof(casi) / sizeof(casi[0])))
#define CAMPIONI_FOTOGRAMMA 1920 /* 48 kHz at 25 fps */

/* The names are kept in static storage, so the caller frees nothing. */
const char *const *mov_casi(int *numero) {
    static const char *nomi[NUMERO_CASI];
    for (int i = 0; i < NUMERO_CASI; i++) nomi[i] = casi[i].nome;
    *numero = NUMERO_CASI;
    return nomi;
}

/* One DNxHD 36 frame of a gradient at 1920x1080, encoded once. */
static uint8_t *fotogramma;
/* The encoded bytes only, without the zeroed room allocated behind them. */
static int dimensione_fotogramma;
static AVCodecParameters *parametri_video;

/* Encodes on the first call and returns at once afterwards. A non-null `fotogramma` means that the
   size and the stream parameters are set too, so a failure must leave it null, and the next call
   then tries again. */
static int codifica_fotogramma(void) {
    if (fotogramma) return 0;
    const AVCodec *codec = avcodec_find_encoder(AV_CODEC_ID_DNXHD);
    AVCodecContext *c = codec ? avcodec_alloc_context3(codec) : NULL;
    AVFrame *f = av_frame_alloc();
    AVPacket *p = av_packet_alloc();
    /* Preset for the allocations just below; a build without the encoder ends with this code as
       well. */
    int codice = AVERROR(ENOMEM);
    if (!c || !f || !p) goto fine;
    c->width = 1920;
    c->height = 1080;
    c->pix_fmt = AV_PIX_FMT_YUV422P;
    c->time_base = (AVRational){1, 25};
    c->framerate = (AVRational){25, 1};
    /* The encoder chooses its DNxHD profile from the picture size, bit rate and sample format
       together, so changing one of them alone can make avcodec_open2 fail. */
    c->bit_rate = 36000000;
    c->thread_count = 1;
    c->color_primaries = AVCOL_PRI_BT709;
    c->color_trc = AVCOL_TRC_BT709;
    c->colorspace = AVCOL_SPC_BT709;
    c->color_range = AVCOL_RANGE_MPEG;
    if ((codice = avcodec_open2(c, codec, NULL)) < 0) goto fine;
    f->format = c->pix_fmt;
    f->width = c->width;
    f->height = c->height;
    if ((codice = av_frame_get_buffer(f, 0)) < 0) goto fine;
    /* Plane 0 is luma, with values from 16 to 234. The chroma planes have half the width and the
       full height; the remainder keeps the sign of x - y, so they run from 65 to 191. Rows are
       addressed through linesize, which may be larger than the width. */
    for (int n = 0; n < 3; n++) {
        const int larghezza = n ? c->width / 2 : c->width;
        for (int y = 0; y < c->height; y++)
            for (int x = 0; x < larghezza; x++)
                f->data[n][y * f->linesize[n] + x] = (uint8_t)(n ? 128 + (x - y) % 64 : 16 + (x + y) % 219);
    }
    f->pts = 0;
    /* The null frame tells the encoder that no more input comes, so it hands out the packet even
       if it would otherwise hold it back. */
    if ((codice = avcodec_send_frame(c, f)) < 0 || (codice = avcodec_send_frame(c, NULL)) < 0 ||
        (codice = avcodec_receive_packet(c, p)) < 0)
        goto fine;
    parametri_video = avcodec_parameters_alloc();
    /* The 8192 extra bytes are for the enlarged frame in scrivi(), which copies that much beyond
       the real packet. They are zeroed so that its content is the same on every run. */
    fotogramma = av_mallocz(p->size + 8192 + AV_INPUT_BUFFER_PADDING_SIZE);
    if (!parametri_video || !fotogramma ||
        (codice = avcodec_parameters_from_context(parametri_video, c)) < 0) {
        avcodec_parameters_free(&parametri_video);
        av_freep(&fotogramma);
        /* After a failed allocation `codice` still holds the success of the call before, so it
           needs an error of its own; an error from copying the parameters is kept. */
        if (codice >= 0) codice = AVERROR(ENOMEM);
        goto fine;
    }
    memcpy(fotogramma, p->data, p->size);
    dimensione_fotogramma = p->size;
    codice = 0;
fine:
    av_packet_free(&p);
    av_frame_free(&f);
    avcodec_free_context(&c);
    return codice;
}

/* Packed 24-bit samples take 3 bytes per channel, so a stereo block is 6 bytes and a 16-channel
   one 48. The bit rate per channel is 48000 * 24 = 1152000. */
static void audio_pcm(AVCodecParameters *p, int canali) {
    p->codec_type = AVMEDIA_TYPE_AUDIO;
    p->codec_id = AV_CODEC_ID_PCM_S24LE;
    p->sample_rate = 48000;
    av_channel_layout_uninit(&p->ch_layout);
    if (canali <= 2) {
        av_channel_layout_default(&p->ch_layout, canali);
    } else {
        /* More than two channels are only counted, with no speaker positions given. */
        p->ch_layout.order = AV_CHANNEL_ORDER_UNSPEC;
        p->ch_layout.nb_channels = canali;
    }
    p->bits_per_coded_sample = 24;
    p->bit_rate = (int64_t)canali * 1152000;
    p->block_align = canali * 3;
}

/* The size of the k-th audio packet, in samples. */
static int campioni_pacchetto(const Caso *c, int flusso, int64_t k) {
    /* The varying sizes lie between 1900 and 1940. Stream 0 begins 1900, 1937, 1933 and stream 1
       begins at 1911. As 37 and 41 have no common factor, all 41 sizes come up before the pattern
       starts again. */
    if (!c->variabile) return CAMPIONI_FOTOGRAMMA;
    /* Sizes around a frame's worth, in a pattern that does not repeat with the fragments. */
    return 1900 + (int)((k * 37 + flusso * 11) % 41);
}

/* Writes whole packets until the stream reaches sample `fino_a`. The last one may overshoot, and
   `posizione` carries the excess to the next call. With varying sizes, stream 0 goes to 3837 in
   the first call (limit 1920), to 5770 in the second (limit 3840), and the third (limit 5760)
   writes nothing. */
static int scrivi_audio(AVFormatContext *s, AVPacket *p, AVStream *st, int canali, const Caso *c, int flusso,
                        int64_t *posizione, int64_t *numero, int64_t fino_a) {
    while (*posizione < fino_a) {
        const int campioni = campioni_pacchetto(c, flusso, *numero);
        int codice = av_new_packet(p, campioni * canali * 3);
        if (codice < 0) return codice;
        /* The bytes depend on the packet's number and stream, so swapped or misplaced packets
           change the file's checksum. */
        for (int i = 0; i < p->size; i++) p->data[i] = (uint8_t)(i * 7 + *numero + flusso);
        p->stream_index = st->index;
        p->pts = p->dts = *posizione;
        p->duration = campioni;
        p->flags = AV_PKT_FLAG_KEY;
        /* Writing the header may replace the time base asked for, so times are converted from
           samples to whatever the stream has now. */
        av_packet_rescale_ts(p, (AVRational){1, 48000}, st->time_base);
        *posizione += campioni;
        ++*numero;
        /* The muxer takes over the packet's data and leaves `p` blank, so one packet structure
           serves for the whole file. */
        codice = av_interleaved_write_frame(s, p);
        av_packet_unref(p);
        if (codice < 0) return codice;
    }
    return 0;
}

/* Needs a successful codifica_fotogramma() first. Streams, metadata and options must be in place
   before the header is written. After that each video frame is followed by the audio up to that
   frame's end, which keeps the streams in step. */
static int scrivi(const Caso *c, const char *file) {
    AVFormatContext *s = NULL;
    AVDictionary *opzioni = NULL;
    AVPacket *p = av_packet_alloc();
    AVStream *video, *audio[2] = {NULL, NULL};
    const int canali[2] = {2, 16};
    int64_t posizione[2] = {0, 0}, numero[2] = {0, 0};
    int codice = p ? avformat_alloc_output_context2(&s, NULL, "mov", file) : AVERROR(ENOMEM);
    if (codice < 0) goto fine;
    video = avformat_new_stream(s, NULL);
    if (!video) {
        codice = AVERROR(ENOMEM);
        goto fine;
    }
    if ((codice = avcodec_parameters_copy(video->codecpar, parametri_video)) < 0) goto fine;
    video->time_base = (AVRational){1, 25};
    video->avg_frame_rate = (AVRational){25, 1};
    av_dict_set(&s->metadata, "timecode", "10:00:00:00", 0);
    av_dict_set(&s->metadata, "creation_time", "2026-12-17T23:59:58.000000Z", 0);
    av_dict_set(&video->metadata, "reel_name", "cam1", 0);
    for (int a = 0; a < c->audio; a++) {
        audio[a] = avformat_new_stream(s, NULL);
        if (!audio[a]) {
            codice = AVERROR(ENOMEM);
            goto fine;
        }
        audio_pcm(audio[a]->codecpar, canali[a]);
        audio[a]->time_base = (AVRational){1, 48000};
    }
    s->flags |= AVFMT_FLAG_FLUSH_PACKETS;
    if ((codice = avio_open(&s->pb, file, AVIO_FLAG_WRITE)) < 0) goto fine;
    av_dict_set(&opzioni, "movflags", "+hybrid_fragmented+frag_keyframe+default_base_moof", 0);
    /* In microseconds. Every video packet is flagged as a key frame, so without this minimum
       frag_keyframe would cut a fragment at each frame. */
    av_dict_set(&opzioni, "min_frag_duration", "1000000", 0);
    if ((codice = avformat_write_header(s, &opzioni)) < 0) goto fine;

    for (int k = 0; k < c->fotogrammi; k++) {
        int dimensione = dimensione_fotogramma;
        /* Frames 37 and 61 fall in the second and the third second of the recording. The larger
           one must not grow beyond the room that codifica_fotogramma() allocates. */
        if (c->diverso && k == 37) dimensione -= 4096;
        if (c->diverso && k == 61) dimensione += 8192;
        if ((codice = av_new_packet(p, dimensione)) < 0) goto fine;
        memcpy(p->data, fotogramma, dimensione);
        /* The number goes in big-endian, eight bytes before the end. It is placed by the packet's
           own size, so the shortened and the lengthened frame carry it too. */
        AV_WB32(p->data + dimensione - 8, k);
        p->stream_index = video->index;
        p->pts = p->dts = k;
        p->duration = 1;
        p->flags = AV_PKT_FLAG_KEY;
        av_packet_rescale_ts(p, (AVRational){1, 25}, video->time_base);
        codice = av_interleaved_write_frame(s, p);
        av_packet_unref(p);
        if (codice < 0) goto fine;
        for (int a = 0; a < c->audio; a++)
            if ((codice = scrivi_audio(s, p, audio[a], canali[a], c, a, &posizione[a], &numero[a],
                                       (int64_t)(k + 1) * CAMPIONI_FOTOGRAMMA)) < 0)
                goto fine;
    }
    /* Without a trailer the muxer never finishes the file; the flush only pushes out bytes already
       handed to the I/O layer. `codice` is still 0 from the last write. */
    if (c->interrotto)
        avio_flush(s->pb);
    else
        codice = av_write_trailer(s);
/* Success comes through here as well. When a step before avio_open failed, s->pb is still null,
   which avio_closep accepts. */
fine:
    if (s) avio_closep(&s->pb);
    avformat_free_context(s);
    av_dict_free(&opzioni);
    av_packet_free(&p);
    return codice;
}

/* The two outputs are set only once the name is found and the frame is encoded; an unknown name
   gives EINVAL and leaves them alone. */
int mov_caso_scrivi(const char *nome, const char *file, int *fotogrammi, int *chiuso) {
    for (int i = 0; i < NUMERO_CASI; i++) {
        if (strcmp(casi[i].nome, nome) != 0) continue;
        const int codice = codifica_fotogramma();
        if (codice < 0) return codice;
        *fotogrammi = casi[i].fotogrammi;
        *chiuso = !casi[i].interrotto;
        return scrivi(&casi[i], file);
    }
    return AVERROR(EINVAL);
}

int mov_caso_md5(const char *file, char testo[33]) {
    FILE *f = fopen(file, "rb");
    struct AVMD5 *md5 = av_md5_alloc();
    uint8_t blocco[65536], somma[16];
    size_t n;
    if (!f || !md5) {
        if (f) fclose(f);
        av_free(md5);
        return -1;
    }
    av_md5_init(md5);
    while ((n = fread(blocco, 1, sizeof blocco, f)) > 0) av_md5_update(md5, blocco, n);
    /* Has to be asked before fclose, which ends the life of `f`. fread returns 0 both at the end
       and on an error, and only this tells them apart. */
    const int errore = ferror(f);
    fclose(f);
    av_md5_final(md5, somma);
    av_free(md5);
    /* Each call writes two digits and a terminator, which the next pair overwrites; the last one
       lands in testo[32]. */
    for (int i = 0; i < 16; i++) snprintf(testo + 2 * i, 3, "%02x", somma[i]);
    return errore ? -1 : 0;
}
