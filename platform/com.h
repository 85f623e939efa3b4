// The component runtime a capture driver may need on the calling thread
// (multithreaded apartment where the platform has one).
#pragma once

namespace piattaforma {

// True when the calling thread may use the capture driver.
bool inizializza_com();

// Undoes a successful `inizializza_com` on the same thread.
void termina_com();

// COM on the calling thread for as long as this lives: every thread of ours
// that may talk to the capture card (the page server's, its workers) holds
// one, so the driver's objects are called from the multithreaded apartment.
class ComSulThread {
  public:
    ComSulThread() : aperto_(inizializza_com()) {}
    ~ComSulThread() {
        if (aperto_) termina_com();
    }
    ComSulThread(const ComSulThread&) = delete;
    ComSulThread& operator=(const ComSulThread&) = delete;

  private:
    bool aperto_;
};

}  // namespace piattaforma
