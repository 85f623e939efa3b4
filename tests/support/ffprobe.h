// Reads media files back with the ffprobe tool: an independent reading of
// what the program wrote, for end-to-end checks.
#pragma once

#include <cstdint>
#include <string>

// Packets of the first video stream (-1 when the file cannot be read).
int64_t pacchetti_video_ffprobe(const std::string& file);

// Audio sample frames of the first audio stream, from its packets' bytes
// (-1 when the file cannot be read, 0 without audio).
int64_t campioni_audio_ffprobe(const std::string& file);

// A metadata tag of the first video stream ("v") or of the container ("").
std::string tag_ffprobe(const std::string& file, const std::string& flusso, const std::string& chiave);
