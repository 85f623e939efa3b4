// The HyperDeck client: one text command per TCP connection, the first line
// of the device's reply as the answer.
#pragma once

#include <string>

constexpr int porta_hyperdeck = 9993;

// Sends `comando` and returns the first reply line without its line end, or
// empty text with `errore` set: "HyperDeck <address>: not responding" when it
// cannot connect, "HyperDeck <address>: no response to \"<command>\"" when
// nothing comes back. Blocks for at most the 2 s connection limit plus about
// 4 s. (Linux sockets need no library start, so the "Winsock failed to
// start" error of other systems cannot occur here.)
std::string comando_hyperdeck(const std::string& indirizzo, const std::string& comando, std::string& errore,
                              int porta = porta_hyperdeck);
