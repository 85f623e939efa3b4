// The Linux readers behind platform/carico_sistema.h, on given texts and
// folders so that the parsing can be tested without this machine's /proc.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/carico_sistema.h"

namespace piattaforma {

// From the text of /proc/meminfo: MemTotal and MemAvailable (kB). False when
// either is missing or the total is 0.
bool memoria_da_meminfo(const std::string& testo, StatoMemoria& m);

// The highest "gpu_busy_percent" among the cards of a /sys/class/drm folder
// (amdgpu exposes it as <card>/device/gpu_busy_percent), capped at 100;
// nullopt when no card has one.
std::optional<double> gpu_da_drm(const std::filesystem::path& drm);

}  // namespace piattaforma
