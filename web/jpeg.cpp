// The thumbnails' JPEG encoder: FFmpeg's motion-JPEG encoder on full-range
// 4:2:2, fixed quality (quantiser 4). Every FFmpeg object is owned here.
#include <cstring>
#include <memory>

#include "tracks/ffmpeg_proprieta.h"
#include "web/miniature.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

// Checks the plane sizes first, because the row copies below trust them, then fills one frame,
// encodes it and returns the packet's bytes. Any failing step gives an empty string.
std::string codifica_jpeg(const std::vector<uint8_t>& y, const std::vector<uint8_t>& cb,
                          const std::vector<uint8_t>& cr, int larghezza, int altezza) {
    // In 4:2:2 chroma is halved across but not down: 320x180 needs 57600 luma bytes and 160 * 180
    // = 28800 bytes in each chroma plane.
    const size_t cw = static_cast<size_t>(larghezza / 2);
    if (larghezza < 2 || altezza < 1 || y.size() < static_cast<size_t>(larghezza) * altezza ||
        cb.size() < cw * altezza || cr.size() < cw * altezza)
        return {};
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    if (!codec) return {};

    Frame f(av_frame_alloc());
    if (!f) return {};
    f->format = AV_PIX_FMT_YUVJ422P;
    f->width = larghezza;
    f->height = altezza;
    f->color_range = AVCOL_RANGE_JPEG;
    if (av_frame_get_buffer(f.get(), 0) < 0) return {};
    // Row by row, because FFmpeg may pad its rows: linesize can exceed the picture width.
    for (int r = 0; r < altezza; ++r) {
        std::memcpy(f->data[0] + r * f->linesize[0], &y[static_cast<size_t>(r) * larghezza], larghezza);
        std::memcpy(f->data[1] + r * f->linesize[1], &cb[r * cw], cw);
        std::memcpy(f->data[2] + r * f->linesize[2], &cr[r * cw], cw);
    }

    Codec c(avcodec_alloc_context3(codec));
    if (!c) return {};
    c->width = larghezza;
    c->height = altezza;
    c->pix_fmt = AV_PIX_FMT_YUVJ422P;
    c->color_range = AVCOL_RANGE_JPEG;
    c->time_base = AVRational{1, 25};
    c->flags |= AV_CODEC_FLAG_QSCALE;
    if (avcodec_open2(c.get(), codec, nullptr) < 0) return {};
    // Used because of the QSCALE flag, and given in lambda units, hence the factor.
    f->quality = 4 * FF_QP2LAMBDA;
    f->pts = 0;

    Packet p(av_packet_alloc());
    if (!p || avcodec_send_frame(c.get(), f.get()) < 0 || avcodec_receive_packet(c.get(), p.get()) < 0)
        return {};
    // Copied with an explicit size, since JPEG data contains zero bytes, and before the packet is
    // freed.
    return std::string(reinterpret_cast<const char*>(p->data), static_cast<size_t>(p->size));
}
