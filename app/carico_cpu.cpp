/*
 * Measures the load as the change between the stored times and fresh ones.
 */
#include "app/carico_cpu.h"

double CaricoCpu::campiona() {
    piattaforma::TempiCpu adesso;
    if (!piattaforma::leggi_tempi_cpu(adesso)) return 0;
    const double carico = carico_percento(precedenti_, adesso);
    precedenti_ = adesso;
    return carico;
}
