// Owners of FFmpeg objects, shared by every file that talks to FFmpeg, so
// that each object is freed on every path, and FFmpeg's own words for a failure.
#pragma once

#include <memory>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
}

struct LiberaCodec {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct LiberaFrame {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct LiberaPacket {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
// An output context owns its file too: the file is closed before the context
// is freed. A context marked as writing through I/O of the caller's own
// (AVFMT_FLAG_CUSTOM_IO) leaves it to the caller.
struct LiberaUscita {
    void operator()(AVFormatContext* s) const {
        if (s->pb && !(s->oformat->flags & AVFMT_NOFILE) && !(s->flags & AVFMT_FLAG_CUSTOM_IO))
            avio_closep(&s->pb);
        avformat_free_context(s);
    }
};
// An I/O context of our own with its buffer (FFmpeg may have replaced the
// buffer it was given).
struct LiberaAvio {
    void operator()(AVIOContext* c) const {
        av_freep(&c->buffer);
        avio_context_free(&c);
    }
};
struct ChiudiLettura {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};

using Codec = std::unique_ptr<AVCodecContext, LiberaCodec>;
using Frame = std::unique_ptr<AVFrame, LiberaFrame>;
using Packet = std::unique_ptr<AVPacket, LiberaPacket>;
using Uscita = std::unique_ptr<AVFormatContext, LiberaUscita>;
using Lettura = std::unique_ptr<AVFormatContext, ChiudiLettura>;
using Avio = std::unique_ptr<AVIOContext, LiberaAvio>;

// Options handed to FFmpeg: what it did not take is freed here.
struct Dizionario {
    AVDictionary* d = nullptr;
    Dizionario() = default;
    Dizionario(const Dizionario&) = delete;
    Dizionario& operator=(const Dizionario&) = delete;
    ~Dizionario() { av_dict_free(&d); }
    void metti(const char* chiave, const char* valore) { av_dict_set(&d, chiave, valore, 0); }
};

// FFmpeg's own words for a failure, after the name of the step that failed.
inline std::string errore_ffmpeg(const char* passo, int codice) {
    char testo[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(codice, testo, sizeof testo);
    return std::string(passo) + testo;
}
