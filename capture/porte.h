// The capture ports of the machine: every device the driver offers, named,
// with whether it captures and through which connectors, in natural order.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "capture/scheda.h"

struct Porta {
    std::shared_ptr<Dispositivo> dispositivo;  // released when the list goes
    std::string nome;
    bool ingresso = false;   // the device can capture
    std::string connettori;  // "SDI", "HDMI", "SDI and HDMI" or empty
};

// Every device of the driver, sorted by `ordine_naturale`; empty when the
// driver is missing.
std::vector<Porta> elenca_porte(DriverCattura& driver);

// a sorts before b, comparing runs of digits by their value, so that
// "Card (2)" comes before "Card (10)".
bool ordine_naturale(const std::string& a, const std::string& b);

// The display mode of a format name: "2160p25" gives the 4K mode, every
// other name the HD 1080p25 mode.
IdModo modo_decklink(const std::string& formato);
