// A strict JSON check for the documents the page parses: one value, nothing
// after it, strings with valid escapes and no raw control bytes, and the whole
// text in well-formed UTF-8. Independent of the program's own JSON code.
#pragma once

#include <string>

// Empty when `testo` is valid JSON, else where and why it is not.
std::string errore_json(const std::string& testo);
