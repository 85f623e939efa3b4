// Facts about the linked FFmpeg, for the ports listing and the reports.
#pragma once

#include <string>

// The version text of the linked libraries.
std::string versione_ffmpeg();

// The options FFmpeg was configured with.
std::string configurazione_ffmpeg();

// True when the DNxHD/DNxHR encoder is built in.
bool encoder_dnxhd_presente();
