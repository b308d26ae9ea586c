// Counts every allocation of a test program: each operator new, so that a hidden allocation of
// the standard library shows, and each allocate() of the core once count_core_allocation is set
// as its hook. Include it in one file of a program only: it replaces the global operator new.
#ifndef TESSIVANE_TESTS_COUNTED_ALLOCATIONS_H
#define TESSIVANE_TESTS_COUNTED_ALLOCATIONS_H

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

#if defined(__GNUC__) && !defined(__clang__)
// The replacements below pair malloc with free, which GCC cannot see through.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace counted {
inline std::atomic<long> heap_allocations{0};
inline std::atomic<long> core_allocations{0};

inline bool count_core_allocation(std::size_t)
{
    core_allocations.fetch_add(1);
    return true;
}
}  // namespace counted

void* operator new(std::size_t bytes)
{
    counted::heap_allocations.fetch_add(1);
    if (void* block = std::malloc(bytes != 0 ? bytes : 1))
        return block;
    throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }

#endif
