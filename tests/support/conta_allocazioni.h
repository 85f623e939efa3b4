// Counts the allocations made by each thread, to prove that a capture thread
// allocates nothing per frame. Replaces the global operator new, so include
// it in one source file of a test program only.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <new>

inline thread_local int64_t allocazioni_thread = 0;

void* operator new(std::size_t n) {
    ++allocazioni_thread;
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
