// The one shape of the interactive host's background jobs (start and stop of
// a recording, and the switcher, drive and analysis jobs): a slot holding at
// most one thread of its kind and an in-progress flag. A route checks, starts
// the job in its slot and answers at once; the job writes its result into the
// host state under the host lock; the status document shows it.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

class SlotLavoro {
  public:
    SlotLavoro() = default;
    ~SlotLavoro() { attendi(); }
    SlotLavoro(const SlotLavoro&) = delete;
    SlotLavoro& operator=(const SlotLavoro&) = delete;

    // Waits for the previous thread of this slot, sets the flag and runs
    // `lavoro` on a new thread; the flag is cleared when it returns. False,
    // with the flag clear, when no thread could be started.
    bool avvia(std::function<void()> lavoro);
    // Waits for the thread, if any. Never call it from the slot's own thread.
    void attendi();
    // From the start until the job returns.
    bool in_corso() const { return in_corso_.load(); }

  private:
    std::thread filo_;
    std::atomic<bool> in_corso_{false};
};
