/*
 * Turns the growth of cumulative counters into a percentage, counting on kernel time to include
 * idle time.
 */
#include "load/cpu.h"

double carico_percento(const piattaforma::TempiCpu& prima, const piattaforma::TempiCpu& dopo) {
    const double inattivo = static_cast<double>(dopo.inattivo - prima.inattivo);
    const double totale =
        static_cast<double>(dopo.kernel - prima.kernel) + static_cast<double>(dopo.utente - prima.utente);
    if (totale <= 0) return 0;
    // Deltas of kernel 80, user 20 and idle 60 give 40.
    return 100.0 * (totale - inattivo) / totale;
}
