// The slot of an address in a small table indexed by address: a cache of answers about objects or
// texts of the process, keyed by where they lie.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvex::py {

// The slot of an address in a table of 2^kBits slots. Keys lie close together (objects of one
// allocator, literals of one module): a multiplicative hash spreads them over the slots.
template <unsigned kBits>
std::size_t address_slot(const void* key) {
    const std::uint64_t mixed = reinterpret_cast<std::uintptr_t>(key) * 0x9E3779B97F4A7C15u;
    return static_cast<std::size_t>(mixed >> (64 - kBits));
}

}  // namespace korvex::py
