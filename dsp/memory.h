// The component's one way to get heap memory, so that tests can make any allocation fail and
// count allocations in a steady stream.
//
// Threading: allocate and release may run on any thread. The hook is set by tests only, while
// no other thread allocates through it.
#ifndef TESSIVANE_DSP_MEMORY_H
#define TESSIVANE_DSP_MEMORY_H

#include <cstddef>

namespace tessivane {

// Returns a block of at least `bytes` bytes (aligned for any scalar and for 32-byte vectors),
// or null when the memory cannot be had or the hook refuses it. Never throws.
void* allocate(std::size_t bytes);
void release_memory(void* block);

// A test hook asked before every allocation: false makes that allocation fail. Null (the
// default) lets every allocation through.
using AllocationHook = bool (*)(std::size_t bytes);
void set_allocation_hook(AllocationHook hook);

}  // namespace tessivane

#endif
