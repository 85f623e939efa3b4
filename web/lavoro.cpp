/*
 * Runs a slot's jobs one after another, each on a fresh thread that is joined before the next one
 * starts.
 */
#include "web/lavoro.h"

#include <cstdio>
#include <exception>
#include <system_error>

#include "platform/com.h"

bool SlotLavoro::avvia(std::function<void()> lavoro) {
    // Assigning over a thread that is still joinable would terminate the program, even if its job
    // has ended.
    attendi();
    // Raised before the thread exists; set afterwards, it could overwrite a quick job's clearing.
    in_corso_ = true;
    try {
        filo_ = std::thread([this, lavoro = std::move(lavoro)] {
            const piattaforma::ComSulThread com;
            // A job's failure is its own: it never takes the host down.
            try {
                lavoro();
            } catch (const std::exception& e) {
                std::printf("⚠ background job failed: %s\n", e.what());
            } catch (...) {
                std::printf("⚠ background job failed\n");
            }
            in_corso_ = false;
        });
    } catch (const std::system_error&) {
        in_corso_ = false;
        return false;
    }
    return true;
}

void SlotLavoro::attendi() {
    if (filo_.joinable()) filo_.join();
}
