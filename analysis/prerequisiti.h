// The outside software the recorder relies on: the capture card's driver,
// the editing application that receives the project, and the web view of the
// desktop window. The page lists what is missing with a download link, and
// the operator may skip an item ("prerequisites skipped.txt" in the per-user
// folder, one id per line).
#pragma once

#include <string>

class DriverCattura;

// {"desktop_video":"<driver version>","mancanti":[{"id",…,"link"},…]}
std::string prerequisiti(DriverCattura* driver);
// The row's download link; empty for an unknown id.
std::string link_di(const std::string& id);
// Appends the id to the skip list when it is known.
void salta_prerequisito(const std::string& id);
// The skip list, carriage returns and empty lines dropped, as a JSON array.
std::string saltati_json();
