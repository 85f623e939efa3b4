// How the console program survives its console: standard descriptors that are
// always valid, a closed console that does not end the process, and the
// operator's or the system's requests to end it (Ctrl-C, termination, a lost
// terminal) turned into an ordinary stop that the program answers in its own
// time, with its files closed and its records written.
#pragma once

#include <atomic>

namespace piattaforma {

// Gives every standard descriptor (input, output, error) that is closed a
// harmless file, so that nothing opened later takes its number by chance.
// Called first thing, before anything opens a file.
void descrittori_standard_validi();

// Writes to a console, pipe or socket that was closed fail with an error
// instead of ending the process; so do writes beyond a file size limit.
void ignora_uscite_chiuse();

// The requests, the same on every system (0: none).
enum RichiestaArresto : int { nessuna_richiesta = 0, interruzione = 1, terminazione = 2, console_persa = 3 };

// While it lives, a request to end the program sets `richiesta` to one of
// the codes above instead of ending the process; the previous handling comes
// back when it is destroyed. One at a time.
class IntercettaArresto {
  public:
    explicit IntercettaArresto(std::atomic<int>& richiesta);
    ~IntercettaArresto();
    IntercettaArresto(const IntercettaArresto&) = delete;
    IntercettaArresto& operator=(const IntercettaArresto&) = delete;
};

// The request's name for the console: "Ctrl-C", "termination request", "terminal closed".
const char* nome_richiesta(int richiesta);

}  // namespace piattaforma
