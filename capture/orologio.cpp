#include "capture/orologio.h"

#include <chrono>
#include <ctime>

// steady_clock is CLOCK_MONOTONIC on Linux: the counterpart of a
// high-resolution performance counter, never set back by clock changes.
int64_t adesso_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int64_t ora_del_giorno_us() {
    const auto ora = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(ora);
    std::tm locale{};
    localtime_r(&t, &locale);
    const int64_t micro =
        std::chrono::duration_cast<std::chrono::microseconds>(ora.time_since_epoch()).count() % 1000000;
    return ((int64_t(locale.tm_hour) * 60 + locale.tm_min) * 60 + locale.tm_sec) * 1000000 + micro;
}

void Orologio::imposta_ora_del_giorno(int64_t giorno_us, int64_t tempo_us) {
    const int64_t giorno = int64_t(fps_) * 86400;
    const int64_t fotogramma = giorno_us * fps_ / 1000000;
    // The start of that frame in µs since midnight (rounded up to a whole µs
    // for rates that do not divide a second evenly; never after `giorno_us`).
    const int64_t inizio_us = (fotogramma * 1000000 + fps_ - 1) / fps_;
    imposta(static_cast<int32_t>(((fotogramma % giorno) + giorno) % giorno),
            tempo_us - (giorno_us - inizio_us));
}

void Orologio::imposta(int32_t tc, int64_t tempo_us) {
    std::lock_guard<std::mutex> l(mutex_);
    tc_ = tc;
    riferimento_us_ = tempo_us;
    valido_ = true;
}

namespace {

// a * b / c rounded to the nearest integer, halves away from zero.
int64_t arrotonda_divisione(int64_t a, int64_t b, int64_t c) {
    const int64_t n = a * b;
    return n >= 0 ? (n + c / 2) / c : -((-n + c / 2) / c);
}

}  // namespace

int32_t Orologio::leggi(int64_t tempo_us) const {
    std::lock_guard<std::mutex> l(mutex_);
    if (!valido_) return -1;
    const int64_t giorno = int64_t(fps_) * 86400;
    const int64_t x = tc_ + arrotonda_divisione(tempo_us - riferimento_us_, fps_, 1000000);
    return static_cast<int32_t>((giorno + (x % giorno)) % giorno);
}

std::pair<int32_t, int64_t> Orologio::riferimento() const {
    std::lock_guard<std::mutex> l(mutex_);
    return {tc_, riferimento_us_};
}

bool Orologio::valido() const {
    std::lock_guard<std::mutex> l(mutex_);
    return valido_;
}
