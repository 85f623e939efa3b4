// The processor load between two readings, for the console status line.
#pragma once

#include "load/cpu.h"
#include "platform/tempi_cpu.h"

class CaricoCpu {
  public:
    // Percent of the processor busy since the previous call (the first call
    // compares with zero times and is meant to be discarded); 0 when no time
    // passed or the times cannot be read.
    double campiona();

  private:
    piattaforma::TempiCpu precedenti_;
};
