// The two console runs that capture: the preview of the inputs and the
// console recording, each with a keyboard thread that listens for a stop word.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "app/opzioni.h"
#include "capture/porte.h"
#include "tracks/formati.h"

class Marcatore;

// What the console recording shares with its keyboard thread.
struct Comandi {
    std::atomic<bool> fermare{false};
    std::atomic<bool> tastiera_attiva{true};  // typed lines still become markers
    std::shared_ptr<Marcatore> marcatore;
};

// True for "stop", "fine" or "q" once trailing blanks and carriage returns are removed.
bool parola_di_arresto(const std::string& riga);

// A port answers a "--porte" item when it captures and its name, lower-cased
// in A to Z only, contains the item lower-cased the same way (an empty item
// matches every capturing port).
bool porta_corrisponde(const Porta& porta, const std::string& voce);

// The console recording of the "--porte" inputs into "--cartella"; the exit code.
int registrazione_console(const std::vector<Porta>& porte, const Opzioni& o, const FormatoTraccia& formato);

// The preview of the inputs, nothing recorded; the exit code.
int anteprima_console(const std::vector<Porta>& porte, const Opzioni& o, const FormatoTraccia& formato);
