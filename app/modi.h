// The modes of a run, once the command line has been read.
#pragma once

#include "app/opzioni.h"
#include "tracks/formati.h"

// The interactive recorder; returns the exit code.
int modo_interattivo(bool controllo, Apertura apertura);

// Runs the console mode the options choose; returns the exit code.
int esegui_modo_console(const Opzioni& o, const FormatoTraccia& formato);
