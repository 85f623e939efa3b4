// Writing files that must survive a crash or a power cut whole: the
// primitives the atomic replacement of a file is built from.
#pragma once

#include <filesystem>
#include <string>

namespace piattaforma {

// Creates `percorso`, which must not exist yet, writes the whole content and
// forces it to the disk before closing. False on any failure, with nothing
// left behind (a file of that name that already existed is not touched).
bool scrivi_file_nuovo_durevole(const std::filesystem::path& percorso, const std::string& contenuto);

// Renames `da` over `a` in one step (an existing `a` is replaced, a reader
// sees either the old or the new file) and makes the rename itself durable.
bool sostituisci_file(const std::filesystem::path& da, const std::filesystem::path& a);

// Forces a file written by someone else (a library that only closes it) to
// the disk, so that renaming it into place cannot leave an empty name after
// a power cut. False when it cannot be opened or synced.
bool sincronizza_file(const std::filesystem::path& percorso);

}  // namespace piattaforma
