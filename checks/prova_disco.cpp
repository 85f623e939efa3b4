/*
 * Measures a drive by writing one block over and over to several files, with a thread for each
 * file. The writers share one schedule, deadline and byte counter, and each fills its own result
 * slot, read after the join. In a paced run the main figure is how far the writes fall behind; at
 * full speed it is bytes over time. A failure is carried in the lag itself, as
 * `ritardo_fallito_s`, so the maximum over the writers shows it.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <optional>
#include <system_error>
#include <thread>

#include "checks/prove.h"
#include "platform/disco.h"
#include "platform/percorsi.h"

namespace fs = std::filesystem;
using Orologio = std::chrono::steady_clock;

namespace {

// What every writer of one test shares; read-only apart from the counter.
struct Condivisi {
    fs::path cartella;
    const uint8_t* blocco = nullptr;
    size_t byte_blocco = 0;
    // Writes per second of each file; 0 or less means no pacing.
    double frequenza = 0;
    // Bytes for all the writers together, not per file.
    uint64_t limite = 0;
    Orologio::time_point inizio;
    Orologio::time_point scadenza;
    std::atomic<uint64_t> contatore{0};
    const std::atomic<bool>* annulla = nullptr;
};

// The slots of one writer, combined after the join.
struct Esiti {
    double ritardo_s = 0;
    double scrittura_ms = 0;
    std::string errore;
};

double secondi_tra(Orologio::time_point a, Orologio::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// Write k is due at the start plus k / `frequenza`: at 32.5 writes per second write 65 is due
// after 2 s, and if its turn comes at 2.3 s the lag is 0.3 s. Only the worst lag is kept.
void scrittore(Condivisi& c, int n, Esiti& e) {
    try {
        piattaforma::FileProva f;
        if (!f.apri(c.cartella / ("disk test " + std::to_string(n + 1) + ".bin"), e.errore)) {
            e.ritardo_s = ritardo_fallito_s;
            return;
        }
        for (uint64_t k = 0;; ++k) {
            // An absolute schedule: a late write is followed by writes without
            // sleep until the schedule is caught up, and the lag shows the
            // worst backlog.
            auto t = c.inizio;
            if (c.frequenza > 0)
                t += std::chrono::duration_cast<Orologio::duration>(
                    std::chrono::duration<double>(static_cast<double>(k) / c.frequenza));
            const auto ora = Orologio::now();
            // At full speed every write is "due" at the start, so the clock
            // itself ends the test at its deadline.
            if (t >= c.scadenza || (c.frequenza <= 0 && ora >= c.scadenza)) break;
            // Checked before the write, so blocks already under way can carry the total past the
            // limit, by at most one block per writer. `byte_misurabili` leaves room for that.
            if (c.contatore.load() >= c.limite) break;
            if (c.annulla && c.annulla->load()) break;
            if (ora < t)
                attendi_fino(t);
            else
                e.ritardo_s = std::max(e.ritardo_s, secondi_tra(t, ora));

            // Timed from here, after any wait, so the slowest write does not include the delay
            // before it.
            const auto prima = Orologio::now();
            if (!f.scrivi(c.blocco, c.byte_blocco, e.errore)) {
                e.ritardo_s = ritardo_fallito_s;
                e.errore = "disk test " + std::to_string(n + 1) + ".bin: " + e.errore;
                return;
            }
            e.scrittura_ms = std::max(e.scrittura_ms, secondi_tra(prima, Orologio::now()) * 1000);
            c.contatore += c.byte_blocco;
        }
    } catch (const std::exception& ex) {
        e.ritardo_s = ritardo_fallito_s;
        e.errore = ex.what();
    }
}

}  // namespace

void attendi_fino(Orologio::time_point t) {
    for (;;) {
        const auto resto = t - Orologio::now();
        if (resto <= Orologio::duration::zero()) return;
        // Rounded up, as a remainder under a millisecond would otherwise become a sleep of zero
        // and a busy loop. An early wake or a capped sleep just goes round again.
        auto ms = std::chrono::ceil<std::chrono::milliseconds>(resto);
        ms = std::min(ms, std::chrono::milliseconds(86400000));  // at most a day per sleep
        std::this_thread::sleep_for(ms);
    }
}

fs::path crea_cartella_prova(const fs::path& cartella, std::string& errore) {
    errore.clear();
    std::error_code ec;
    fs::create_directories(cartella, ec);
    if (ec) {
        errore = "cannot create the folder " + piattaforma::utf8(cartella) + ": create_directories: " + ec.message();
        return {};
    }
    for (int n = 1; n <= 1000; ++n) {
        const fs::path prova =
            cartella / (n == 1 ? std::string("disk test") : "disk test " + std::to_string(n));
        // create_directory makes the folder only when the name is free, in
        // one step, so a folder of the operator's is never taken for ours.
        if (fs::create_directory(prova, ec)) return prova;
        // A taken name is no error: for an existing folder `create_directory` returns false, for a
        // file it may report file_exists, and both lead to the next number.
        if (ec && ec != std::errc::file_exists) {
            errore = "cannot create the folder " + piattaforma::utf8(prova) + ": create_directory: " + ec.message();
            return {};
        }
    }
    errore = "cannot create a test folder in " + piattaforma::utf8(cartella) +
             ": every name up to \"disk test 1000\" is taken";
    return {};
}

std::string rimuovi_cartella_prova(const fs::path& prova) {
    std::error_code ec;
    // Not recursive: a folder that still holds something stays, and the reason is returned.
    fs::remove(prova, ec);
    return ec ? ec.message() : std::string{};
}

size_t blocco_scrittura(const FormatoTraccia& f) {
    // One frame's share of the track's bytes, rounded up to whole units of 4096. At 13,902,000
    // bytes/s and 25 frames per second that is 556,080 bytes or 135.8 units, so 136 units, 557,056
    // bytes.
    const double fotogramma = flusso_traccia(f) / std::max(f.fps, 1);
    return static_cast<size_t>(std::ceil(fotogramma / 4096)) * 4096;
}

MisuraDisco prova_disco(const fs::path& cartella_test, int file, size_t blocco, double frequenza,
                        double secondi, uint64_t limite_byte, const std::atomic<bool>* annulla) {
    MisuraDisco m;
    // A pattern that does not compress, so a compressing drive is measured
    // at the rate the recording would meet.
    piattaforma::MemoriaPagine memoria = piattaforma::alloca_pagine(blocco);
    if (!memoria) {
        m.ritardo_max_s = ritardo_fallito_s;
        m.errore = "no memory for a write block of " + std::to_string(blocco) + " bytes";
        return m;
    }
    uint8_t* dati = memoria.get();
    for (size_t i = 0; i < blocco; ++i)
        dati[i] = static_cast<uint8_t>(static_cast<uint32_t>(static_cast<uint32_t>(i) * 0x9E3779B1u) >> 24);

    Condivisi c;
    c.cartella = cartella_test;
    c.blocco = dati;
    c.byte_blocco = blocco;
    c.frequenza = frequenza;
    c.limite = limite_byte;
    c.annulla = annulla;
    // Taken before the threads start, so time lost in starting them counts as lag.
    c.inizio = Orologio::now();
    c.scadenza =
        c.inizio + std::chrono::duration_cast<Orologio::duration>(std::chrono::duration<double>(secondi));

    // Sized once before the threads start: each holds a reference to its element, which growing
    // the vector could break.
    std::vector<Esiti> esiti(static_cast<size_t>(std::max(file, 0)));
    std::vector<std::thread> fili;
    for (int n = 0; n < file; ++n) {
        try {
            fili.emplace_back(scrittore, std::ref(c), n, std::ref(esiti[static_cast<size_t>(n)]));
        } catch (const std::system_error& ex) {
            esiti[static_cast<size_t>(n)].ritardo_s = ritardo_fallito_s;
            esiti[static_cast<size_t>(n)].errore = std::string("cannot start a writer: ") + ex.what();
        }
    }
    for (std::thread& t : fili) t.join();
    m.secondi = secondi_tra(c.inizio, Orologio::now());
    m.byte = c.contatore.load();
    for (const Esiti& e : esiti) {
        m.ritardo_max_s = std::max(m.ritardo_max_s, e.ritardo_s);
        m.scrittura_max_ms = std::max(m.scrittura_max_ms, e.scrittura_ms);
        if (m.errore.empty()) m.errore = e.errore;
    }
    return m;
}

uint64_t byte_misurabili(uint64_t libero, uint64_t totale, int file, size_t blocco, uint64_t limite_byte) {
    constexpr uint64_t gib = 1ull << 30;
    // A tenth of the drive stays free, or 1 GiB if that is more, with the 1 GiB capped at half of
    // a small drive. On 1000 GB the margin is 100 GB; on 1 GiB it is 512 MiB.
    const uint64_t margine = std::max(totale / 10, std::min(gib, totale / 2));
    const uint64_t in_volo = static_cast<uint64_t>(std::max(file, 0)) * blocco;
    // Compared before subtracting, since the unsigned difference would wrap to a huge limit.
    if (libero <= margine + in_volo) return 0;
    return std::min(limite_byte, libero - margine - in_volo);
}

double velocita_disco(const std::string& cartella, int file, const FormatoTraccia& f, double secondi,
                      uint64_t limite_byte, const std::atomic<bool>* annulla) {
    std::string errore;
    const fs::path prova = crea_cartella_prova(piattaforma::percorso_utf8(cartella), errore);
    if (prova.empty()) return 0;
    // The measurement must never be what fills the operator's drive.
    const std::optional<piattaforma::SpazioVolume> spazio = piattaforma::spazio_volume(prova);
    // Unknown space is treated like a full drive: nothing is written and the result is 0.
    const uint64_t limite =
        spazio ? byte_misurabili(spazio->libero, spazio->totale, file, blocco_scrittura(f), limite_byte) : 0;
    if (limite == 0) {
        rimuovi_cartella_prova(prova);
        return 0;
    }
    const MisuraDisco m = prova_disco(prova, file, blocco_scrittura(f), 0, secondi, limite, annulla);
    rimuovi_cartella_prova(prova);
    // A cancelled run also returns 0, so a partial figure is not taken for a measurement.
    if (m.ritardo_max_s >= 1e8 || m.secondi <= 0 || (annulla && annulla->load())) return 0;
    return static_cast<double>(m.byte) / m.secondi;
}
