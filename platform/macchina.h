// The machine inventory the system check judges: operating system,
// processor, memory, video adapters, PCI Express devices, mounted drives and
// network adapters. Every call builds a fresh answer and keeps nothing; what
// the system refuses to tell stays empty, 0 or -1, and a call never fails as
// a whole. The capture card's own ports come through the capture seam
// (analysis/inventario.h), not from here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace piattaforma {

struct SchedaVideo {
    std::string nome;
    double memoria_gb = 0;  // dedicated video memory, bytes / 2^30; 0 when unknown
};

struct Sistema {
    std::string windows;     // the operating system as the operator knows it
    std::string processore;  // empty if unknown
    int nuclei = 0;          // physical cores
    int fili = 0;            // logical processors
    int build = 0;           // a Windows build number; 0 where there is none
    double memoria_gb = 0;   // installed memory, bytes / 2^30
    std::vector<SchedaVideo> schede_video;
};

struct SchedaPcie {
    std::string nome;
    std::string produttore;
    std::string classe;     // "Display", "Network", "Storage", "Multimedia", ...
    std::string venditore;  // four upper-case hexadecimal digits, e.g. "1EDB"
    int classe_base = -1;
    int sottoclasse = -1;
    int larghezza = -1;  // current link width, -1 when not reported
    int larghezza_max = -1;
    int gts = -1;  // current link speed as generation code 1 … 6
    int gts_max = -1;
    int problema = 0;  // 28: no driver is installed for the device
    bool acquisizione = false;
};

struct Disco {
    std::string lettera;  // where the operator finds it: a drive letter, or a mount point
    std::string chiave;   // identity of the file system for the measured speeds
    std::string etichetta;
    std::string file_system;
    std::string tipo;  // "interno", "rimovibile" or "rete"
    std::string bus;   // "NVMe", "SATA", "SAS", "SCSI", "USB", "RAID", "Storage Spaces", "other"
    std::string modello;
    double totale_gb = 0;  // bytes / 10^9
    double libero_gb = 0;
    double misurato_mb_s = 0;
    bool sistema = false;  // holds the operating system
};

struct IndirizzoRete {
    uint32_t ip = 0;  // host byte order
    int prefisso = 0;
};

struct SchedaRete {
    std::string nome;
    std::vector<IndirizzoRete> indirizzi;
};

Sistema leggi_sistema();
// Storage, network and display controllers, capture cards and devices with a
// problem; bridges and the like are left out.
std::vector<SchedaPcie> elenco_pcie();
// The drives a recording could go to, without `misurato_mb_s`.
std::vector<Disco> elenco_volumi();
// Adapters that are up, not loopback, with at least one IPv4 address.
std::vector<SchedaRete> elenco_schede_rete();
// The computer's name on the network; empty when unknown.
std::string nome_computer();
// Where the editing application's scripting module would be, in the order
// they are tried.
std::vector<std::string> percorsi_modulo_resolve();

// Gigatransfers per second of a link speed code (1 → 2.5 … 6 → 64.0; other → 0).
double gts_di(int codice);
// Whether a device is a capture card, and the maker for two vendors whose
// cards often lack one; shared by every platform's inventory.
void classifica_pcie(SchedaPcie& s);

}  // namespace piattaforma

namespace piattaforma {
// The web view a desktop window of the program would show its page in is
// installed (on Linux: the window's module and WebKitGTK load).
bool vista_web_presente();
// Whether this build shows a window of its own once the web view is there:
// the Windows build never does (it opens the page in the browser), so no
// web view is offered to a Windows user as a prerequisite.
bool vista_web_nel_programma();
}  // namespace piattaforma
