// The DeckLink adapter of the Windows build. On Windows the driver is a COM
// server (CoCreateInstance of its iterator) whose interfaces come from the
// SDK's IDL; this build is made without that IDL, so the adapter reports the
// driver as not usable here and the capture seam goes on with the other
// drivers (the simulated card), exactly as on a machine without Desktop Video.
#include "capture/driver_decklink.h"

std::unique_ptr<DriverCattura> apri_driver_decklink(std::string& errore, const std::string&) {
    errore = "the DeckLink driver is not supported by this Windows build";
    return nullptr;
}
