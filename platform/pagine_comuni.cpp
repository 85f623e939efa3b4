/*
 * Moving a page block empties its source, so the pages have one owner to release them.
 */
#include <utility>

#include "platform/pagine.h"

namespace piattaforma {

BloccoPagine::BloccoPagine(BloccoPagine&& altro) noexcept
    : dati_(std::exchange(altro.dati_, nullptr)), byte_(std::exchange(altro.byte_, 0)) {}

BloccoPagine& BloccoPagine::operator=(BloccoPagine&& altro) noexcept {
    // Without this check a self-move would release its own pages.
    if (this != &altro) {
        rilascia();
        dati_ = std::exchange(altro.dati_, nullptr);
        byte_ = std::exchange(altro.byte_, 0);
    }
    return *this;
}

BloccoPagine::~BloccoPagine() { rilascia(); }

}  // namespace piattaforma
