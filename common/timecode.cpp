/*
 * Formats a frame count as a clock time, taking 25 for a non-positive rate.
 */
#include "common/timecode.h"

#include <cstdio>

std::string testo_timecode(int32_t f, int fps) {
    if (fps <= 0) fps = 25;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d:%02d", f / fps / 3600, f / fps / 60 % 60,
                  f / fps % 60, f % fps);
    return buf;
}
