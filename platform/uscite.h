// Redirection of the process's standard output and error into a pipe, so
// that a reader can copy everything printed to the console and to a log.
#pragma once

#include <cstddef>

namespace piattaforma {

struct Uscite {
    int lettura = -1;  // read end of the pipe
    int console = -1;  // a copy of standard output as it was before
};

// Makes descriptors 1 and 2 the write end of a new pipe. False, with nothing
// changed, when any step fails.
bool devia_uscite(Uscite& u);

// Points descriptors 1 and 2 back at the console copy, which closes the
// pipe's write ends in this process so the reader sees the end of the data.
void ripristina_uscite(const Uscite& u);

// One read of at most n bytes; 0 at the end, negative on error.
long leggi_blocco(int fd, char* buf, size_t n);

// Writes all n bytes, retrying short writes; false when the descriptor
// refuses them (a closed pipe, a lost terminal).
bool scrivi_tutto(int fd, const char* buf, size_t n);

int id_processo();

}  // namespace piattaforma
