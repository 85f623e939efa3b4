/* One track's MOV over a long simulated event, in-process, for the
 * benchmark's side-by-side comparison of resident memory: compiled by the
 * benchmark at run time twice, once against our FFmpeg build and once
 * against the unpatched build of the same source, so both sides run the
 * same program with only libavformat differing.
 *
 * Muxes HOURS hours of 25 fps DNxHD packets (small ones, the sample layout
 * of a real track: the muxer keeps the same per-sample records whatever a
 * frame weighs) with one frame's worth of 48 kHz 24-bit audio each, with the
 * track writer's MOV settings (fragments of one second, normal index at
 * close), into an output that keeps nothing (it only counts its position,
 * and seeks). Prints the resident memory as it goes and around the close:
 *   start KB                after the header
 *   hour H KB               after H simulated hours
 *   close BEFORE PEAK AFTER KB   before the trailer, its peak, after it
 * Usage: mov_lungo_ab HOURS [AUDIO_CHANNELS, 2] */
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static long kb_residenti(void) {
    long pagine = 0, residenti = 0;
    FILE *f = fopen("/proc/self/statm", "r");
    if (!f) return -1;
    if (fscanf(f, "%ld %ld", &pagine, &residenti) != 2) residenti = -1;
    fclose(f);
    return residenti < 0 ? -1 : residenti * (sysconf(_SC_PAGESIZE) / 1024);
}

/* The peak resident memory since the last reset (VmHWM). */
static long kb_picco(void) {
    char riga[256];
    long kb = -1;
    FILE *f = fopen("/proc/self/status", "r");
    if (!f) return -1;
    while (fgets(riga, sizeof riga, f))
        if (sscanf(riga, "VmHWM: %ld", &kb) == 1) break;
    fclose(f);
    return kb;
}

/* Makes the peak start again from the present resident memory. */
static void azzera_picco(void) {
    FILE *f = fopen("/proc/self/clear_refs", "w");
    if (f) {
        fputs("5", f);
        fclose(f);
    }
}

typedef struct Scarto {
    int64_t posizione, fine;
} Scarto;

static int scarta(void *opaco, const uint8_t *dati, int dimensione) {
    Scarto *s = opaco;
    (void)dati;
    s->posizione += dimensione;
    if (s->posizione > s->fine) s->fine = s->posizione;
    return dimensione;
}

static int64_t cerca(void *opaco, int64_t offset, int da_dove) {
    Scarto *s = opaco;
    if (da_dove & AVSEEK_SIZE) return s->fine;
    switch (da_dove & ~AVSEEK_FORCE) {
        case SEEK_SET:
            s->posizione = offset;
            break;
        case SEEK_CUR:
            s->posizione += offset;
            break;
        case SEEK_END:
            s->posizione = s->fine + offset;
            break;
        default:
            return AVERROR(EINVAL);
    }
    return s->posizione;
}

int main(int argc, char **argv) {
    if (argc < 2) return 2;
    const double ore = atof(argv[1]);
    const int canali = argc > 2 ? atoi(argv[2]) : 2;
    const int64_t fotogrammi = (int64_t)(ore * 3600 * 25);
    const int campioni = 1920, dimensione_video = 2048;
    av_log_set_level(AV_LOG_ERROR);

    AVFormatContext *s = NULL;
    if (avformat_alloc_output_context2(&s, NULL, "mov", "lungo.mov") < 0) return 1;
    AVStream *video = avformat_new_stream(s, NULL);
    AVStream *audio = canali > 0 ? avformat_new_stream(s, NULL) : NULL;
    if (!video || (canali > 0 && !audio)) return 1;
    video->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    video->codecpar->codec_id = AV_CODEC_ID_DNXHD;
    video->codecpar->width = 1920;
    video->codecpar->height = 1080;
    video->codecpar->format = AV_PIX_FMT_YUV422P;
    video->time_base = (AVRational){1, 25};
    video->avg_frame_rate = (AVRational){25, 1};
    av_dict_set(&s->metadata, "timecode", "10:00:00:00", 0);
    if (audio) {
        audio->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
        audio->codecpar->codec_id = AV_CODEC_ID_PCM_S24LE;
        audio->codecpar->sample_rate = 48000;
        av_channel_layout_default(&audio->codecpar->ch_layout, canali);
        audio->codecpar->bits_per_coded_sample = 24;
        audio->codecpar->block_align = canali * 3;
        audio->time_base = (AVRational){1, 48000};
    }
    Scarto scarto = {0, 0};
    uint8_t *buffer = av_malloc(65536);
    s->pb = avio_alloc_context(buffer, 65536, 1, &scarto, NULL, scarta, cerca);
    if (!s->pb) return 1;
    s->flags |= AVFMT_FLAG_CUSTOM_IO | AVFMT_FLAG_FLUSH_PACKETS;
    AVDictionary *o = NULL;
    av_dict_set(&o, "movflags", "+hybrid_fragmented+frag_keyframe+default_base_moof", 0);
    av_dict_set(&o, "min_frag_duration", "1000000", 0);
    if (avformat_write_header(s, &o) < 0) return 1;
    av_dict_free(&o);
    printf("start %ld\n", kb_residenti());
    fflush(stdout);

    AVPacket *p = av_packet_alloc();
    for (int64_t k = 0; k < fotogrammi; k++) {
        if (av_new_packet(p, dimensione_video) < 0) return 1;
        memset(p->data, 0, dimensione_video);
        /* A DNxHD frame header's prefix and compression id (1253, DNxHD 36),
         * which the muxer reads from the first frame. */
        static const uint8_t prefisso[5] = {0x00, 0x00, 0x02, 0x80, 0x01};
        memcpy(p->data, prefisso, sizeof prefisso);
        p->data[0x2a] = 0x04;
        p->data[0x2b] = 0xe5;
        p->stream_index = video->index;
        p->pts = p->dts = k;
        p->duration = 1;
        p->flags = AV_PKT_FLAG_KEY;
        av_packet_rescale_ts(p, (AVRational){1, 25}, video->time_base);
        if (av_interleaved_write_frame(s, p) < 0) return 1;
        if (audio) {
            if (av_new_packet(p, campioni * canali * 3) < 0) return 1;
            memset(p->data, 0, p->size);
            p->stream_index = audio->index;
            p->pts = p->dts = k * campioni;
            p->duration = campioni;
            av_packet_rescale_ts(p, (AVRational){1, 48000}, audio->time_base);
            if (av_interleaved_write_frame(s, p) < 0) return 1;
        }
        if ((k + 1) % (3600 * 25) == 0) {
            printf("hour %lld %ld\n", (long long)((k + 1) / (3600 * 25)), kb_residenti());
            fflush(stdout);
        }
    }
    const long prima = kb_residenti();
    azzera_picco();
    if (av_write_trailer(s) < 0) return 1;
    const long picco = kb_picco();
    printf("close %ld %ld %ld\n", prima, picco, kb_residenti());
    printf("bytes %lld\n", (long long)scarto.fine);
    av_packet_free(&p);
    avio_context_free(&s->pb);
    avformat_free_context(s);
    return 0;
}
