/*
 * Owns one block that grows by copying and never shrinks.
 */
#include "dsp/growable_buffer.h"

#include <cstring>

#include "dsp/memory.h"

namespace tessivane {

GrowableBuffer::~GrowableBuffer() { release_memory(block_); }

bool GrowableBuffer::secure(std::size_t bytes)
{
    if (bytes <= size_)
        return true;
    void* grown = allocate(bytes);
    if (grown == nullptr)
        return false;
    if (size_ != 0)
        std::memcpy(grown, block_, size_);
    // Released only after the copy has read it; pointers taken before a growth now dangle.
    release_memory(block_);
    block_ = grown;
    size_ = bytes;
    return true;
}

}  // namespace tessivane
