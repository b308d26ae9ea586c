// The byte block that every array of a DSP instance lives in.
#ifndef TESSIVANE_DSP_GROWABLE_BUFFER_H
#define TESSIVANE_DSP_GROWABLE_BUFFER_H

#include <cstddef>
#include <cstdint>

namespace tessivane {

// Grows to exactly the size asked when more is asked than it holds, keeping its contents;
// never shrinks; frees its block when destroyed. A growth that fails leaves the old block and
// size in place and reports false, so a caller never writes through a failed growth.
class GrowableBuffer {
public:
    GrowableBuffer() = default;
    GrowableBuffer(const GrowableBuffer&) = delete;
    GrowableBuffer& operator=(const GrowableBuffer&) = delete;
    ~GrowableBuffer();

    // True when the buffer now holds at least `bytes` bytes.
    bool secure(std::size_t bytes);
    // True when the buffer now holds at least `count` elements of T; false also when their
    // size does not fit in memory's address range.
    template <typename T>
    bool secure_elements(std::uint64_t count);

    void* data() const { return block_; }
    std::size_t size() const { return size_; }

    template <typename T>
    T* as() const { return static_cast<T*>(block_); }

private:
    void* block_ = nullptr;
    std::size_t size_ = 0;
};

// Bytes of `count` elements of `element_size` bytes, or 0 with `ok` false on overflow.
inline std::size_t array_bytes(std::size_t count, std::size_t element_size, bool& ok)
{
    if (element_size != 0 && count > static_cast<std::size_t>(-1) / element_size) {
        ok = false;
        return 0;
    }
    return count * element_size;
}

template <typename T>
bool GrowableBuffer::secure_elements(std::uint64_t count)
{
    bool ok = count <= static_cast<std::size_t>(-1);
    const std::size_t bytes = array_bytes(static_cast<std::size_t>(count), sizeof(T), ok);
    return ok && secure(bytes);
}

}  // namespace tessivane

#endif
