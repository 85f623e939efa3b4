/*
 * Passes on what the linked FFmpeg reports about itself; the encoder is looked up, not opened.
 */
#include "tracks/libreria_ffmpeg.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/avutil.h>
}

std::string versione_ffmpeg() { return av_version_info(); }

std::string configurazione_ffmpeg() { return avcodec_configuration(); }

bool encoder_dnxhd_presente() { return avcodec_find_encoder(AV_CODEC_ID_DNXHD) != nullptr; }
