// Calling an object's operations the way a host does: by slot number through the object's
// table, not through the class declaration. Under the Itanium C++ ABI (GCC and Clang on Linux)
// an object with virtual operations begins with a pointer to its table, one function pointer
// per slot in declaration order, and each operation takes the object as its first argument.
// A reordered declaration makes a slot answer with the wrong operation, which these calls see.
#ifndef TESSIVANE_TESTS_TABLE_SLOTS_H
#define TESSIVANE_TESTS_TABLE_SLOTS_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "abi/host_tables.h"

namespace tessivane::testing {

template <typename Signature>
struct SlotCall;

template <typename Result, typename... Args>
struct SlotCall<Result(Args...)> {
    static Result call(const void* object, std::size_t slot, Args... args)
    {
        using Function = Result (*)(const void* self, Args...);
        void* const* table = *static_cast<void* const* const*>(object);
        return reinterpret_cast<Function>(table[slot])(object, args...);
    }
};

// Calls slot `slot` of `object`'s table as an operation of type Signature, e.g.
// call_slot<std::uint32_t(std::uint32_t)>(chunk, 3, 16).
template <typename Signature, typename... Given>
auto call_slot(const void* object, std::size_t slot, Given&&... args)
{
    return SlotCall<Signature>::call(object, slot, std::forward<Given>(args)...);
}

// Byte distance of a member from the start of its object.
inline std::ptrdiff_t offset_in(const void* object, const void* member)
{
    return static_cast<const char*>(member) - static_cast<const char*>(object);
}

// The 16 bytes of a GUID written as "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in the Windows
// layout: the first three groups little-endian, the last eight bytes in written order.
inline std::string guid_bytes_from_text(const char* text)
{
    std::string digits;
    for (const char* c = text; *c != '\0'; ++c)
        if (*c != '{' && *c != '}' && *c != '-')
            digits += *c;
    auto byte_at = [&](std::size_t index) {
        return static_cast<char>(std::stoul(digits.substr(2 * index, 2), nullptr, 16));
    };
    std::string bytes;
    for (std::size_t i : {3, 2, 1, 0, 5, 4, 7, 6})
        bytes += byte_at(i);
    for (std::size_t i = 8; i < 16; ++i)
        bytes += byte_at(i);
    return bytes;
}

inline std::string guid_bytes(const Guid& guid)
{
    return std::string(reinterpret_cast<const char*>(&guid), sizeof(Guid));
}

inline Guid guid_from_text(const char* text)
{
    const std::string bytes = guid_bytes_from_text(text);
    Guid guid;
    std::memcpy(&guid, bytes.data(), sizeof(Guid));
    return guid;
}

}  // namespace tessivane::testing

#endif
