// UTF-8 checking for texts that leave the program in a document a strict
// reader parses (the page's JSON): names and messages can carry any bytes.
#pragma once

#include <string>

// The text with every byte that is not part of a well-formed UTF-8 sequence
// (stray continuation bytes, truncated or overlong sequences, surrogates,
// values above U+10FFFF) replaced by U+FFFD. Valid text comes back unchanged.
std::string utf8_valido(const std::string& testo);
