// A console window of its own for a program the operator should watch (the
// project builder talks to the editing application and says what it does).
// Where the desktop has no such window, the caller runs the program in the
// background and keeps its output in a file instead.
#pragma once

#include <string>
#include <vector>

namespace piattaforma {

// The argument vector that shows `comando` in a new terminal window and
// whose process lasts as long as the window (so the caller can follow it),
// or empty when there is no graphical session or no terminal emulator that
// can be followed that way.
std::vector<std::string> comando_in_finestra(const std::vector<std::string>& comando);

// The text as one word to paste into this system's terminal: a POSIX shell
// word on Linux (single quotes, nothing expanded); in double quotes on
// Windows, which cmd and PowerShell both read as one word (cmd does not
// know single quotes, and a Windows file name never holds a double quote).
std::string parola_terminale(const std::string& testo);

}  // namespace piattaforma
