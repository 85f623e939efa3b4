/* The DNxHD 185 encoder alone, in-process, for the benchmarks' side-by-side
 * comparison: compiled by the benchmark at run time twice, once against our
 * FFmpeg build and once against the unpatched build of the same source, so
 * both sides run the same program with only libavcodec differing. Encodes
 * the checks' CPU-test picture (bars and gradients, noise of the given gain)
 * at 1920x1080 and prints "frames per wall second, frames per CPU second".
 * Usage: codifica_ab GAIN THREADS FRAMES [senza-avx2]
 * With "senza-avx2" the encoder is opened with AVX2 (and AVX-512) hidden
 * from it, as on a processor without them. */
#include <libavcodec/avcodec.h>
#include <libavutil/cpu.h>
#include <string.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static const int barre[8][3] = {{180, 128, 128}, {168, 44, 136}, {145, 147, 44}, {133, 63, 52},
                                {63, 193, 204},  {51, 109, 212}, {28, 212, 120}, {16, 128, 128}};

static int stringi(int v) { return v < 16 ? 16 : v > 235 ? 235 : v; }

static double secondi(clockid_t orologio) {
    struct timespec t;
    clock_gettime(orologio, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

int main(int argc, char **argv) {
    if (argc != 4 && argc != 5) return 2;
    if (argc == 5 && strcmp(argv[4], "senza-avx2") == 0)
        av_force_cpu_flags(av_get_cpu_flags() & ~(AV_CPU_FLAG_AVX2 | AV_CPU_FLAG_AVX512 | AV_CPU_FLAG_AVX512ICL));
    else if (argc == 5)
        return 2;
    const int guadagno = atoi(argv[1]), fili = atoi(argv[2]), n = atoi(argv[3]);
    const int W = 1920, H = 1080;
    const AVCodec *codec = avcodec_find_encoder(AV_CODEC_ID_DNXHD);
    AVCodecContext *c = codec ? avcodec_alloc_context3(codec) : NULL;
    if (!c) return 1;
    c->width = W;
    c->height = H;
    c->pix_fmt = AV_PIX_FMT_YUV422P;
    c->time_base = (AVRational){1, 25};
    c->framerate = (AVRational){25, 1};
    c->bit_rate = 185000000;
    c->thread_count = fili;
    c->thread_type = FF_THREAD_SLICE;
    if (avcodec_open2(c, codec, NULL) < 0) return 1;
    AVFrame *f = av_frame_alloc();
    AVPacket *p = av_packet_alloc();
    f->format = c->pix_fmt;
    f->width = W;
    f->height = H;
    if (!p || av_frame_get_buffer(f, 0) < 0) return 1;
    unsigned stato = 12345;
    for (int i = 0; i < H; i++)
        for (int j = 0; j < W / 2; j++) {
            int y, cb, cr, r1, r2;
            if (i < H / 3) {
                const int b = (16 * j) / W;
                y = barre[b][0], cb = barre[b][1], cr = barre[b][2];
            } else {
                y = ((2 * j + i) * 190) / (H + W) + 30;
                cb = (76 * j) / (W / 2) + 90;
                cr = 166 - (76 * i) / H;
            }
            stato = stato * 1664525u + 1013904223u;
            r1 = (int)((stato >> 16) % (unsigned)(2 * guadagno + 1)) - guadagno;
            stato = stato * 1664525u + 1013904223u;
            r2 = (int)((stato >> 16) % (unsigned)(2 * guadagno + 1)) - guadagno;
            f->data[0][i * f->linesize[0] + 2 * j] = stringi(y + r1);
            f->data[0][i * f->linesize[0] + 2 * j + 1] = stringi(y + r2);
            f->data[1][i * f->linesize[1] + j] = stringi(cb);
            f->data[2][i * f->linesize[2] + j] = stringi(cr);
        }
    const double muro0 = secondi(CLOCK_MONOTONIC), cpu0 = secondi(CLOCK_PROCESS_CPUTIME_ID);
    for (int k = 0; k < n; k++) {
        f->pts = k;
        if (avcodec_send_frame(c, f) < 0) return 1;
        while (avcodec_receive_packet(c, p) == 0) av_packet_unref(p);
    }
    const double muro = secondi(CLOCK_MONOTONIC) - muro0, cpu = secondi(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
    printf("%.2f %.2f\n", n / muro, n / cpu);
    avcodec_free_context(&c);
    av_frame_free(&f);
    av_packet_free(&p);
    return 0;
}
