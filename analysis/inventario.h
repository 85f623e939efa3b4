// The capture side of the machine inventory: the driver's version and every
// port of its cards with what it can capture, read through the capture seam
// (capture/scheda.h) so the simulated card answers like a real one.
#pragma once

#include <string>
#include <vector>

class DriverCattura;

struct PortaDeckLink {
    std::string modello;
    std::string nome;
    std::string connessioni;  // "SDI", "HDMI", "SDI and HDMI" or empty
    std::string interfaccia;  // "PCIe", "USB", "Thunderbolt", "?" or empty
    bool ingresso = false;
    bool uscita = false;
    bool rileva_formato = false;
    bool p25 = false;
    bool i50 = false;
    bool u25 = false;
    int canali_audio = 0;
};

struct InventarioDeckLink {
    bool driver = false;   // the device iterator could be created
    bool simulata = false;  // the simulated card answered, not a real driver
    std::string versione;  // the driver's API version, empty if unknown
    std::string guasto;    // the driver is installed but fails: its error text
    std::vector<PortaDeckLink> porte;
};

// Null driver: no driver at all.
InventarioDeckLink inventario_decklink(DriverCattura* driver);
