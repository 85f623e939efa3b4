// How many frames an input is late: the cuts an input saw in its luma series
// (the moments its mean luma crossed the middle of its range) compared with
// the cuts a reference input saw, on the timecode both carry.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct Stacco {
    int32_t tc = 0;      // timecode (frame count) of the first sample on the new side
    bool sale = false;   // the luma rose above the middle
};

// The cuts of a series of (timecode, mean luma) samples: none with fewer than
// 50 samples or a swing below 20; a crossing within 3 samples of the previous
// crossing is flicker, not a cut.
std::vector<Stacco> stacchi(const std::vector<std::pair<int32_t, float>>& serie);

// The delay of an input (−1 when not measured) and the note that explains it;
// `fotogrammi_giorno` wraps timecodes at midnight. The cuts give the input's
// delay behind the reference; the reference's own stored delay
// (`ritardo_riferimento`) is added, so that every stored delay counts from
// the same zero whichever input served as the reference. A total below zero
// is never a delay.
int confronta_stacchi(const std::vector<Stacco>& riferimento, const std::vector<Stacco>& ingresso,
                      int64_t fotogrammi_giorno, std::string& nota, int ritardo_riferimento = 0);
