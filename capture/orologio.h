// The run's time base: a monotonic clock in microseconds, and the shared
// timecode clock that gives every input a timecode when its signal has none.
#pragma once

#include <cstdint>
#include <mutex>
#include <utility>

// The monotonic clock in µs. Capture times, clock times and the simulated
// card's hardware times all come from it, so they compare directly.
int64_t adesso_us();

// The computer's local time of day in µs since midnight.
int64_t ora_del_giorno_us();

// The shared timecode clock: the last timecode seen on a signal and when.
// One per run, shared by every input and by the recording.
class Orologio {
  public:
    explicit Orologio(int fps) : fps_(fps) {}
    Orologio(const Orologio&) = delete;
    Orologio& operator=(const Orologio&) = delete;

    void imposta(int32_t tc, int64_t tempo_us);

    // Sets the clock from the computer's time of day: `giorno_us` µs since
    // midnight, read at `tempo_us` on the monotonic clock. The frame count is
    // the frame that holds that instant, and it is referred to the instant
    // that frame began, not to `tempo_us`: a frame captured on a frame
    // boundary then reads back as the time of day it was captured at, even
    // when the clock was read late in a frame.
    void imposta_ora_del_giorno(int64_t giorno_us, int64_t tempo_us);

    // The timecode at `tempo_us`, rounded to the nearest frame and wrapped
    // into one day; -1 while no timecode was ever set.
    int32_t leggi(int64_t tempo_us) const;

    // (timecode, time in µs) of the last `imposta`.
    std::pair<int32_t, int64_t> riferimento() const;
    bool valido() const;
    int fps() const { return fps_; }

  private:
    mutable std::mutex mutex_;
    bool valido_ = false;
    int32_t tc_ = 0;
    int64_t riferimento_us_ = 0;
    const int fps_;
};
