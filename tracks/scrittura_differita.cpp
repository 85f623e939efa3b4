/*
 * Queues file writes in memory and lets one thread per writer carry them out in order, so the
 * caller can move on until the shared reserve is full. A write takes its bytes from the reserve,
 * copies the data and queues it; the thread writes the block and then gives the bytes back. A
 * write error sticks to its file and surfaces at a later write, at `errore` or at `chiudi`.
 * `avvia` must come before the writes that are to be deferred: without it they are done in the
 * caller.
 */
#include "tracks/scrittura_differita.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <system_error>

uint64_t RiservaScrittura::in_uso() {
    std::lock_guard<std::mutex> l(m_);
    return in_uso_;
}

uint64_t RiservaScrittura::picco() {
    std::lock_guard<std::mutex> l(m_);
    return picco_;
}

void RiservaScrittura::cancello(std::function<void()> f) {
    std::lock_guard<std::mutex> l(m_);
    cancello_ = f ? std::make_shared<const std::function<void()>>(std::move(f)) : nullptr;
}

// Waits until `n` more bytes fit. A caller with nothing of its own queued passes regardless, so a
// block larger than the whole reserve still gets through and a limit of 0 lets a track queue one
// block at a time; `in_uso_` may therefore exceed `byte_`.
void RiservaScrittura::prendi(uint64_t n, const std::atomic<uint64_t>& propri) {
    std::unique_lock<std::mutex> l(m_);
    // The track's own I/O thread empties its queue whatever the others do,
    // and every block written wakes the waiters: no wait lasts for ever
    // unless the drive itself does.
    liberata_.wait(l, [&] { return in_uso_ + n <= byte_ || propri.load() == 0; });
    in_uso_ += n;
    picco_ = std::max(picco_, in_uso_);
}

void RiservaScrittura::rendi(uint64_t n) {
    {
        std::lock_guard<std::mutex> l(m_);
        in_uso_ -= std::min(n, in_uso_);
    }
    liberata_.notify_all();
}

void RiservaScrittura::passa_cancello() {
    // The pointer is copied under the lock and the function called outside it: it may block
    // without stopping `prendi` and `rendi`, and it stays alive if `cancello` replaces it
    // meanwhile.
    std::shared_ptr<const std::function<void()>> c;
    {
        std::lock_guard<std::mutex> l(m_);
        c = cancello_;
    }
    if (c) (*c)();
}

// Example: 16 GiB in total, 12 GiB available, 2 tracks at 25,000,000 bytes/s. Kept back are 2 GiB
// plus 2 x 128 MiB, leaving 9.75 GiB; half the total cuts that to 8 GiB, and two minutes of both
// tracks to 6,000,000,000 bytes.
uint64_t riserva_per_registrazione(uint64_t totale, uint64_t disponibile, int tracce, double byte_secondo) {
    constexpr uint64_t gib = uint64_t{1} << 30;
    constexpr uint64_t per_traccia = uint64_t{128} << 20;
    const uint64_t n = static_cast<uint64_t>(std::max(tracce, 1));
    const uint64_t tenuti = std::max(2 * gib, totale / 8) + n * per_traccia;
    uint64_t r = disponibile > tenuti ? disponibile - tenuti : 0;
    r = std::min(r, totale / 2);
    const double due_minuti = std::max(byte_secondo, 0.0) * 120.0 * static_cast<double>(n);
    if (static_cast<double>(r) > due_minuti) r = static_cast<uint64_t>(due_minuti);
    return r;
}

double secondi_di_stallo(uint64_t riserva, int tracce, double byte_secondo, int celle, int fps) {
    const double celle_s = fps > 0 ? static_cast<double>(std::max(celle, 0)) / fps : 0.0;
    const double flusso = byte_secondo * std::max(tracce, 1);
    if (flusso <= 0) return celle_s;
    // 6,000,000,000 bytes at 2 x 25,000,000 bytes/s last 120 s; 50 cells at 25 fps add 2 s.
    return static_cast<double>(riserva) / flusso + celle_s;
}

ScritturaDifferita::ScritturaDifferita(std::shared_ptr<RiservaScrittura> riserva)
    : riserva_(riserva ? std::move(riserva) : std::make_shared<RiservaScrittura>(0)) {}

ScritturaDifferita::~ScritturaDifferita() {
    // Closing waits for the queued blocks, so the thread must still be running here; it is told to
    // end afterwards.
    for (size_t i = 0; i < file_.size(); ++i) chiudi(static_cast<int>(i));
    {
        std::lock_guard<std::mutex> l(m_);
        fine_ = true;
    }
    lavoro_.notify_all();
    if (filo_.joinable()) filo_.join();
}

bool ScritturaDifferita::avvia(std::string& errore) {
    if (filo_.joinable()) return true;
    try {
        filo_ = std::thread([this] { io(); });
    } catch (const std::system_error& e) {
        errore = std::string("track I/O thread: ") + e.what();
        return false;
    }
    return true;
}

int ScritturaDifferita::apri(const std::string& percorso, int& codice) {
    auto f = std::make_unique<File>();
    codice = f->uscita.apri(percorso);
    if (codice != 0) return -1;
    std::lock_guard<std::mutex> l(m_);
    file_.push_back(std::move(f));
    return static_cast<int>(file_.size() - 1);
}

int ScritturaDifferita::scrivi(int file, uint64_t posizione, const uint8_t* dati, size_t byte) {
    if (file < 0) return EBADF;
    File* f = nullptr;
    {
        std::lock_guard<std::mutex> l(m_);
        if (static_cast<size_t>(file) >= file_.size() || file_[static_cast<size_t>(file)]->chiuso)
            return EBADF;
        f = file_[static_cast<size_t>(file)].get();
        if (f->errore != 0) return f->errore;
    }
    if (byte == 0) return 0;
    if (!filo_.joinable()) {
        // Without its I/O thread (never started) the block is written here.
        const int e = f->uscita.scrivi(posizione, dati, byte);
        std::lock_guard<std::mutex> l(m_);
        if (e != 0 && f->errore == 0) f->errore = e;
        return e;
    }
    // Taken before the copy so that the reserve bounds the memory, and without holding `m_`, which
    // the I/O thread needs to finish the blocks that free room.
    riserva_->prendi(byte, in_coda_);
    Blocco b;
    b.file = file;
    b.posizione = posizione;
    try {
        b.dati.assign(dati, dati + byte);
    } catch (const std::bad_alloc&) {
        riserva_->rendi(byte);
        return ENOMEM;
    }
    {
        std::lock_guard<std::mutex> l(m_);
        in_coda_ += byte;
        ++f->blocchi;
        coda_.push_back(std::move(b));
    }
    lavoro_.notify_one();
    return 0;
}

int ScritturaDifferita::errore(int file) {
    std::lock_guard<std::mutex> l(m_);
    if (file < 0 || static_cast<size_t>(file) >= file_.size()) return EBADF;
    return file_[static_cast<size_t>(file)]->errore;
}

int ScritturaDifferita::chiudi(int file) {
    File* f = nullptr;
    int e = 0;
    {
        std::unique_lock<std::mutex> l(m_);
        if (file < 0 || static_cast<size_t>(file) >= file_.size()) return EBADF;
        f = file_[static_cast<size_t>(file)].get();
        if (f->chiuso) return f->errore;
        // The count includes the block being written, since it drops after the write and not when
        // the block leaves the queue.
        scritto_.wait(l, [f] { return f->blocchi == 0; });
        f->chiuso = true;
        e = f->errore;
    }
    // Nothing of this file is queued any more: the I/O thread no longer
    // touches it, and a slow close does not hold the other files up.
    const int c = f->uscita.chiudi();
    if (e == 0 && c != 0) {
        std::lock_guard<std::mutex> l(m_);
        f->errore = c;
        e = c;
    }
    return e;
}

void ScritturaDifferita::io() {
    for (;;) {
        Blocco b;
        File* f = nullptr;
        int errore_file = 0;
        {
            std::unique_lock<std::mutex> l(m_);
            lavoro_.wait(l, [this] { return fine_ || !coda_.empty(); });
            // Tested instead of `fine_`, so that blocks still queued at the end are written before
            // the thread leaves.
            if (coda_.empty()) return;
            b = std::move(coda_.front());
            coda_.pop_front();
            f = file_[static_cast<size_t>(b.file)].get();
            errore_file = f->errore;
        }
        // A file that failed once takes nothing more: its blocks are let go.
        int e = errore_file;
        if (e == 0) {
            riserva_->passa_cancello();
            e = f->uscita.scrivi(b.posizione, b.dati.data(), b.dati.size());
        }
        const uint64_t n = b.dati.size();
        std::vector<uint8_t>().swap(b.dati);  // the memory goes back before it is counted free
        {
            std::lock_guard<std::mutex> l(m_);
            if (e != 0 && f->errore == 0) f->errore = e;
            --f->blocchi;
            // Lowered before `rendi` wakes the waiters: one that may pass because its own queue is
            // empty would otherwise test the old count and sleep on.
            in_coda_ -= n;
        }
        riserva_->rendi(n);
        scritto_.notify_all();
    }
}
