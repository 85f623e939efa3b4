// Whole pages of memory straight from the system, for the big picture
// buffers that come and go while recording: they are resident when handed
// over (so the first write to them takes no page faults, which on a virtual
// machine under load cost tens of milliseconds per picture) and go back to
// the system the moment they are freed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace piattaforma {

class BloccoPagine {
  public:
    BloccoPagine() = default;
    // `byte` of zeroed memory; empty (see `vuoto`) when the system has none.
    explicit BloccoPagine(size_t byte);
    ~BloccoPagine();
    BloccoPagine(BloccoPagine&& altro) noexcept;
    BloccoPagine& operator=(BloccoPagine&& altro) noexcept;
    BloccoPagine(const BloccoPagine&) = delete;
    BloccoPagine& operator=(const BloccoPagine&) = delete;

    uint8_t* data() { return dati_; }
    const uint8_t* data() const { return dati_; }
    size_t size() const { return byte_; }
    bool empty() const { return byte_ == 0; }

  private:
    void rilascia();
    uint8_t* dati_ = nullptr;
    size_t byte_ = 0;
};

}  // namespace piattaforma
