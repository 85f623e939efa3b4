// "/stato" of the interactive recorder: the one document the recorder page
// polls and draws everything from (phase, timecodes, tracks, markers, every
// background job, one entry per input, load, destination drive, settings).
// Before writing it, the producer takes over the results of the network
// search and of the delay measurement, so that the settings change on the
// page server's thread only and never while a recording runs.
#pragma once

#include <string>

struct StatoInterfaccia;

// The document: one line of JSON, keys in a fixed order. Runs on the page
// server's thread. Whatever bytes the names and messages hold, the text is
// valid JSON in valid UTF-8.
std::string stato_registratore(StatoInterfaccia& s);

// The "disco" object for the destination folder: {"esiste":..,"libero_gb":..,
// "totale_gb":..,"mb_s":..}, zeros when the folder is empty or unreachable.
std::string documento_disco(const std::string& cartella, double mb_s);
