// A raw HTTP client for the tests of the program's server, on loopback only.
#pragma once

#include <string>

// A TCP port of 127.0.0.1 that nobody listens on right now.
int porta_libera();

// Sends `dati` as they are to 127.0.0.1:porta, closes the sending side when
// `chiudi_invio` is set, and returns everything the server answers until it
// closes (empty when the connection fails).
// Each receive waits at most `attesa_s` seconds.
std::string scambia(int porta, const std::string& dati, bool chiudi_invio = false, int attesa_s = 5);

// A GET of `bersaglio` with the given extra header lines ("Name: value\r\n").
std::string get(int porta, const std::string& bersaglio, const std::string& intestazioni = {},
                int attesa_s = 5);

// The body of an answer (after the blank line).
std::string corpo_di(const std::string& risposta);
