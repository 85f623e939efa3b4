// Text that arrives from outside (the network, the keyboard, files) made safe
// to store, print and put in JSON: always valid UTF-8.
#pragma once

#include <string>

// The text with every ill-formed UTF-8 sequence (a stray continuation byte, a
// truncated or overlong sequence, a surrogate, a code point above U+10FFFF)
// replaced by U+FFFD, one for each maximal ill-formed part, as Unicode
// recommends; well-formed text comes back unchanged.
std::string utf8_valido(const std::string& testo);

// The text as one POSIX shell word: in single quotes, each single quote in it
// written '\'' , so that pasting it into a shell never expands or runs
// anything ($(…), `…`, $VAR, "…" all stay literal).
std::string parola_shell(const std::string& testo);
