// A per-user folder in which this machine already passed its system check
// with the default simulated card, so that the recorder started on it opens
// straight on the recorder page without running a check.
#pragma once

#include <filesystem>

struct ScenarioScheda;

void macchina_gia_controllata(const std::filesystem::path& utente);
// The same for a simulated card of the given scenario.
void macchina_gia_controllata(const std::filesystem::path& utente, const ScenarioScheda& scenario);
