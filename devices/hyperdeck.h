// The HyperDeck client: one text command per TCP connection, the first line
// of the device's reply as the answer.
#pragma once

#include <string>

constexpr int porta_hyperdeck = 9993;

// The longest reply line kept, in bytes; a device that sends more in one line
// (or a greeting that never ends) is read no further than a few times this.
constexpr size_t riga_hyperdeck_massima = 256;

// Sends `comando` and returns the first reply line without its line end,
// without control characters (a device's escape codes never reach the
// operator's terminal or the records) and at most `riga_hyperdeck_massima`
// bytes, or
// empty text with `errore` set: "HyperDeck <address>: not responding" when it
// cannot connect, "HyperDeck <address>: no response to \"<command>\"" when
// nothing comes back. Blocks for at most the 2 s connection limit plus about
// 4 s. (Linux sockets need no library start, so the "Winsock failed to
// start" error of other systems cannot occur here.)
// Whether a reply says the command was done: its code is exactly 200 (the
// three digits, then the end of the line or a space).
bool hyperdeck_riuscito(const std::string& risposta);

std::string comando_hyperdeck(const std::string& indirizzo, const std::string& comando, std::string& errore,
                              int porta = porta_hyperdeck);
