// Windows: SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED). The
// state belongs to the thread that set it and ends with it, so each hold
// runs a small thread of its own that sets it, waits for the release and
// clears it: taking and releasing may then happen on any threads, and a
// crash of the recorder ends the request with the process.
#include "platform/veglia.h"

#include <windows.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace piattaforma {

namespace {

struct Tenuta {
    std::mutex m;
    std::condition_variable cv;
    bool preso = false;
    bool esito = false;
    bool lascia = false;
    std::thread filo;
};

// The holds, by their owner: the header's members belong to the Linux helper.
std::mutex* tenute_m = new std::mutex;
std::map<const BloccoSospensione*, std::unique_ptr<Tenuta>>* tenute =
    new std::map<const BloccoSospensione*, std::unique_ptr<Tenuta>>;

}  // namespace

BloccoSospensione::BloccoSospensione() {}

// The command is Linux's helper; here only its absence means something (no
// inhibitor at all), as it does there.
BloccoSospensione::BloccoSospensione(std::vector<std::string> comando) : comando_(std::move(comando)) {
    if (comando_.empty()) comando_ = {""};
}

bool BloccoSospensione::prendi(std::string& motivo) {
    rilascia();
    motivo.clear();
    if (comando_.size() == 1 && comando_.front().empty()) {
        motivo = "no sleep inhibitor on this system";
        return false;
    }
    auto t = std::make_unique<Tenuta>();
    Tenuta* p = t.get();
    p->filo = std::thread([p] {
        const bool ok = SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED) != 0;
        std::unique_lock<std::mutex> l(p->m);
        p->esito = ok;
        p->preso = true;
        p->cv.notify_all();
        if (!ok) return;
        p->cv.wait(l, [p] { return p->lascia; });
        SetThreadExecutionState(ES_CONTINUOUS);
    });
    bool ok;
    {
        std::unique_lock<std::mutex> l(p->m);
        p->cv.wait(l, [p] { return p->preso; });
        ok = p->esito;
    }
    if (!ok) {
        p->filo.join();
        motivo = "Windows refused to keep the computer awake (SetThreadExecutionState)";
        return false;
    }
    std::lock_guard<std::mutex> l(*tenute_m);
    (*tenute)[this] = std::move(t);
    return true;
}

void BloccoSospensione::rilascia() {
    std::unique_ptr<Tenuta> t;
    {
        std::lock_guard<std::mutex> l(*tenute_m);
        auto it = tenute->find(this);
        if (it == tenute->end()) return;
        t = std::move(it->second);
        tenute->erase(it);
    }
    {
        std::lock_guard<std::mutex> l(t->m);
        t->lascia = true;
    }
    t->cv.notify_all();
    t->filo.join();
}

std::string prova_blocco_sospensione() {
    BloccoSospensione b;
    std::string motivo;
    b.prendi(motivo);
    return motivo;
}

}  // namespace piattaforma
