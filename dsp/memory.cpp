/*
 * Serves heap requests as 32-byte-aligned blocks, each freed by the platform's matching call,
 * after an optional process-wide hook has had its chance to refuse.
 */
#include "dsp/memory.h"

#include <atomic>
#include <cstdlib>
#if defined(_WIN32)
#include <malloc.h>
#endif

namespace tessivane {

namespace {
std::atomic<AllocationHook> allocation_hook{nullptr};
constexpr std::size_t block_alignment = 32;
}  // namespace

void* allocate(std::size_t bytes)
{
    const AllocationHook hook = allocation_hook.load(std::memory_order_acquire);
    if (hook != nullptr && !hook(bytes))
        return nullptr;
    // Keeps null for failure: a request of 0 still gets a 32-byte block.
    if (bytes == 0)
        bytes = 1;
    // aligned_alloc wants a size that is a multiple of the alignment.
    const std::size_t rounded = (bytes + block_alignment - 1) & ~(block_alignment - 1);
    // The last 31 sizes of the range wrap to 0 when rounded, which must fail rather than return a
    // tiny block.
    if (rounded < bytes)
        return nullptr;
#if defined(_WIN32)
    return _aligned_malloc(rounded, block_alignment);
#else
    return std::aligned_alloc(block_alignment, rounded);
#endif
}

void release_memory(void* block)
{
#if defined(_WIN32)
    _aligned_free(block);
#else
    std::free(block);
#endif
}

void set_allocation_hook(AllocationHook hook) { allocation_hook.store(hook, std::memory_order_release); }

}  // namespace tessivane
