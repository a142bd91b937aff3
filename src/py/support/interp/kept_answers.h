// Answers kept per thread for the few objects that are asked about over and over (a record class,
// a module's namespace), each entry checked by its caller against what it stands for (the
// object, and the version stamp that says it is unchanged: pycompat.h) before it is used.
// A thread's own table: no lock, no sharing.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvex::py {

// The slot of `key` in this thread's table of `Entry`s (one table per Entry type): a small table
// indexed by a hash of the key, so two keys may share a slot and replace each other's answer.
template <class Entry>
Entry& kept_answer(const void* key) {
    constexpr unsigned kBits = 5;
    thread_local Entry table[std::size_t{1} << kBits];
    const std::uint64_t mixed = reinterpret_cast<std::uintptr_t>(key) * 0x9E3779B97F4A7C15u;
    return table[mixed >> (64 - kBits)];
}

}  // namespace korvex::py
