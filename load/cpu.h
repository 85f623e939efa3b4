// The processor load between two readings of the cumulative processor times:
// the one formula shared by the load monitor and the console status line.
#pragma once

#include "platform/tempi_cpu.h"

// 100 × (total − idle) / total with total = Δkernel + Δuser; 0 when total is 0.
double carico_percento(const piattaforma::TempiCpu& prima, const piattaforma::TempiCpu& dopo);
