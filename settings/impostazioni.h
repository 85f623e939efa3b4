// The interactive mode's persistent settings: one record for the life of the
// process, read once from "impostazioni.json" in the per-user folder and
// written back whole after every change. The same text is the body of a
// named setup and the "impostazioni" member of the page's documents.
#pragma once

#include <filesystem>
#include <string>

struct Impostazioni {
    std::string cartella;  // destination of recordings started from the page
    std::string nome;      // name of the next recording
    std::string modo = "1080p25";
    int mbit = 185;              // codec number, always one of the mode's
    int audio = 2;               // channels per track: 2, 8 or 16
    bool resolve = true;         // a DaVinci Resolve project at the end of a recording
    std::string atem;            // IPv4 address, empty for none
    std::string hyperdeck;       // IPv4 address, empty for none
    int porta = 8811;            // TCP port of the page server
    std::string ritardi;         // "input=frames|input=frames", frames 1 to 25
    std::string tracce;          // the page's track list, stored as given
    std::string setup;           // named setup last saved or loaded
    std::string abbinamenti_hd;  // the page's HyperDeck assignments, stored as given
};

// "impostazioni.json" in the per-user folder.
std::filesystem::path percorso_impostazioni();

// Reads the settings file into `imp`, which holds the defaults; a missing or
// empty file leaves them. Nothing is reported.
void carica_impostazioni(Impostazioni& imp);

// Replaces the settings file with `testo_impostazioni` in one step: a failed
// save leaves the previous file as it was. True when the new file is in place.
bool salva_impostazioni(const Impostazioni& imp);

// Reads every key of a settings document into `imp` with the reading rules:
// bad values of "modo", "audio" and "porta" keep the previous ones, "mbit" is
// always fitted to the mode, "resolve" is false only for exactly false, and
// the text fields take what the document holds (empty when absent).
void leggi_impostazioni(Impostazioni& imp, const std::string& documento);

// The settings document: one "key": value line per field, indented by two
// spaces, in the field order, with a final line feed.
std::string testo_impostazioni(const Impostazioni& imp);

// Applies the fields present in the form text of a settings request, in field
// order; a refused field keeps its value and appends its message (each ends
// with one space) to `errore`, while the other fields still apply.
void applica(Impostazioni& imp, const std::string& form, std::string& errore);

// Frames of delay stored for the input, 0 when none.
int ritardo_di(const Impostazioni& imp, const std::string& ingresso);

// Replaces the input's delay entry, which moves to the end; 0 or less removes it.
void imposta_ritardo(Impostazioni& imp, const std::string& ingresso, int fotogrammi);

// Empty, or four dot-separated groups of 1 to 3 digits, each 0 to 255.
bool indirizzo_valido(const std::string& testo);

// The rule of the page's track list "tracce", for every track name the page
// sends: under 8000 bytes, no control character, no double quote and no
// backslash.
bool testo_libero_valido(const std::string& testo);
