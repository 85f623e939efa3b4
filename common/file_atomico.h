// Replacing a whole file so that it is never seen half-written.
#pragma once

#include <filesystem>
#include <string>

// Writes the content to a temporary file beside `percorso`, forces it to the
// disk and renames it over `percorso`. A crash, a full disk or any failure
// leaves either the old file untouched or the new one whole, never a mix; the
// temporary file is removed on failure. True when the new content is in place.
// A symbolic link at `percorso` is replaced by the file, its target untouched.
bool scrivi_file_atomico(const std::filesystem::path& percorso, const std::string& contenuto);
