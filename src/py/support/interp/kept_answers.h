// Answers kept per thread for the few objects that are asked about over and over (a record class,
// a module's namespace), each entry checked by its caller against what it stands for (the
// object, and the version stamp that says it is unchanged: pycompat.h) before it is used.
// A thread's own table: no lock, no sharing.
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

// The slot of `key` in this thread's table of `Entry`s (one table per Entry type): a small table
// indexed by a hash of the key, so two keys may share a slot and replace each other's answer.
template <class Entry>
Entry& kept_answer(const void* key) {
    constexpr unsigned kBits = 5;
    thread_local Entry table[std::size_t{1} << kBits];
    return table[address_slot<kBits>(key)];
}

}  // namespace korvex::py
