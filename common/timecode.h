#pragma once

#include <cstdint>
#include <string>

// A timecode is a count of frames since 00:00:00:00 at the run's frame rate;
// -1 means no timecode. Arithmetic on timecodes wraps at one day.
constexpr int32_t nessun_timecode = -1;

// "HH:MM:SS:FF" of a frame count.
std::string testo_timecode(int32_t fotogrammi, int fps);

// Frames in one day at the given rate.
inline int32_t fotogrammi_giorno(int fps) { return static_cast<int32_t>(fps) * 86400; }

// (a + b) modulo one day, always in [0, day).
inline int32_t somma_tc(int32_t a, int32_t b, int fps) {
    const int64_t g = fotogrammi_giorno(fps);
    int64_t r = (static_cast<int64_t>(a) + b) % g;
    if (r < 0) r += g;
    return static_cast<int32_t>(r);
}

// How far b is ahead of a, taken modulo one day into (-day/2, day/2].
inline int32_t distanza_tc(int32_t a, int32_t b, int fps) {
    const int32_t g = fotogrammi_giorno(fps);
    int32_t d = somma_tc(b, -a, fps);
    if (d > g / 2) d -= g;
    return d;
}
