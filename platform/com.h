// The component runtime a capture driver may need on the calling thread
// (multithreaded apartment where the platform has one).
#pragma once

namespace piattaforma {

// True when the calling thread may use the capture driver.
bool inizializza_com();

// Undoes a successful `inizializza_com` on the same thread.
void termina_com();

}  // namespace piattaforma
