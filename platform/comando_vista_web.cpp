/*
 * Remembers a close request, so that one made before `collega` is still reported, by its false
 * result.
 */
#include "platform/vista_web.h"

namespace piattaforma {

void ComandoVistaWeb::chiudi_ora() {
    std::lock_guard<std::mutex> l(m_);
    chiudere_ = true;
    // Runs with `m_` held, so it must not call back into this object.
    if (posta_) posta_();
}

bool ComandoVistaWeb::collega(std::function<void()> posta) {
    std::lock_guard<std::mutex> l(m_);
    posta_ = std::move(posta);
    return !chiudere_;
}

}  // namespace piattaforma
