// Text that arrives from outside (the network, the keyboard, files) made safe
// to store, print and put in JSON: always valid UTF-8.
#pragma once

#include <string>

// The text with every ill-formed UTF-8 sequence (a stray continuation byte, a
// truncated or overlong sequence, a surrogate, a code point above U+10FFFF)
// replaced by U+FFFD, one for each maximal ill-formed part, as Unicode
// recommends; well-formed text comes back unchanged.
std::string utf8_valido(const std::string& testo);

// Valid UTF-8 (as `utf8_valido`) of at most `massimo` bytes, cut before the
// character that would not fit whole.
std::string utf8_troncato(const std::string& testo, size_t massimo);

// Text from a device (a reply line, a name) as it may be shown and stored:
// valid UTF-8 without control characters (C0, DEL, C1: ESC and CSI drive
// terminals), each such character dropped, at most `massimo` bytes.
std::string testo_visibile(const std::string& testo, size_t massimo);

// The text as one POSIX shell word: in single quotes, each single quote in it
// written '\'' , so that pasting it into a shell never expands or runs
// anything ($(…), `…`, $VAR, "…" all stay literal).
std::string parola_shell(const std::string& testo);
