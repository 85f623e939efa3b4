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

// The recording allocates and frees big buffers every second on every track
// (a fragment of each MOV as it is built, the write-behind's blocks). Left
// to its defaults the C library gives the larger of them back to the system
// when they are freed and takes fresh pages for the next, each page a fault
// (on a virtual machine under load, about 100 µs each): in a recording's
// first seconds those faults held the writers back long enough to lose
// frames. Called once at start-up: freed buffers up to 32 MB are kept for
// the next ones.
void memoria_da_riusare();
// Gives the kept memory back, once a recording is over.
void restituisci_memoria();

}  // namespace piattaforma
