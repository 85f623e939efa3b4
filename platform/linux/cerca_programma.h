// Where a program of the desktop (an opener, a terminal) is installed: the
// first executable of that name in the folders of PATH, as a shell finds it.
#pragma once

#include <string>

namespace piattaforma {

// The full path, or empty when no folder of PATH holds it.
std::string trova_su_path(const std::string& nome);

}  // namespace piattaforma
