// The command line of the console modes: options, validation and the choice
// of the mode. Parsing is pure so that it can be tested without a console.
#pragma once

#include <string>
#include <vector>

#include "tracks/formati.h"
#include "web/apertura.h"

struct Opzioni {
    std::vector<std::string> porte;
    long copie = 1;
    long mbit = 185;
    long secondi = 0;
    std::string modo = "1080p25";
    std::string cartella;
    std::string atem;
    long audio = 2;
    bool senza_wav = false;
    std::string hyperdeck;
    bool controlli = false;
    long tracce = 10;
    long secondi_disco = 60;
    bool forza = false;
    long porta_marker = 8811;
    std::string ripara;
    bool anteprima = false;
    bool elenco = false;
};

// "--help", "-h" and "/?" give the usage, "--version" the program's name
// and version: true with `testo` set when an argument asks for either (the
// program prints it and exits 0, whatever else is on the line).
bool opzione_informativa(const std::vector<std::string>& argomenti, std::string& testo);

// True when every argument is one of the interactive mode's three options
// (also with no argument at all); fills the flag and the page choice.
bool solo_opzioni_interattive(const std::vector<std::string>& argomenti, bool& controllo, Apertura& apertura);

// The standard atol conversion: optional sign and leading digits, else 0.
long intero_opzione(const std::string& testo);

// Splits a "--porte" text at every ';' into items (see the tests for the rule).
void aggiungi_porte(const std::string& testo, std::vector<std::string>& porte);

// Reads and validates the options. Returns 0 when the run may go on, else the
// exit code; `messaggi` receives every line to print (errors and notices).
// On success `formato` is the track format after the codec fallback.
int leggi_opzioni(const std::vector<std::string>& argomenti, Opzioni& o, FormatoTraccia& formato,
                  std::string& messaggi);

enum class ModoConsole { ripara, controlli, anteprima, elenco, registrazione, manca_cartella };

// The console mode the options ask for, in the order the modes are tried.
ModoConsole scegli_modo(const Opzioni& o);

// Tracks the checks assume: "--porte" items times "--copie", else "--tracce".
long tracce_controlli(const Opzioni& o);
