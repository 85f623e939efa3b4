#include "platform/com.h"

namespace piattaforma {

// Linux has no component runtime to initialise: capture drivers are plain
// libraries, usable from any thread. Initialisation therefore always succeeds
// and there is nothing to undo.
bool inizializza_com() { return true; }

void termina_com() {}

}  // namespace piattaforma
