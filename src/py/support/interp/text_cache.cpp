/*
 * Makes interpreter texts from byte strings. It keeps the last result and a fixed table of short
 * ASCII texts chosen by hash, so a repeated string costs a comparison instead of an allocation.
 */
#include "py/support/interp/text_cache.h"

#include <cstdint>
#include <cstring>

#include "py/support/interp/new_text.h"

namespace korvex::py {

namespace {

bool holds(PyObject* text, std::string_view s) {
    return text && static_cast<std::size_t>(PyUnicode_GET_LENGTH(text)) == s.size() &&
           std::memcmp(PyUnicode_1BYTE_DATA(text), s.data(), s.size()) == 0;
}

}  // namespace

PyObject* TextCache::text(std::string_view s) {
    if (holds(last_, s)) {
        Py_INCREF(last_);
        return last_;
    }
    if (s.size() > kLongest) return new_text(s);
    std::uint32_t hash = 2166136261u;  // FNV-1a
    unsigned char high = 0;
    for (char c : s) {
        const auto b = static_cast<unsigned char>(c);
        hash = (hash ^ b) * 16777619u;
        high |= b;
    }
    // A byte at or above 0x80 means non-ASCII, which skips the table.
    if (high >= 0x80) return new_text(s);
    PyObject*& slot = slots_[(hash ^ (hash >> 16)) % kSlots];
    if (!holds(slot, s)) {
        PyObject* made = ascii_text(s);
        // Replacing the slot releases its old text; `last_` may still point at that text, but it
        // is reset just below.
        Py_XSETREF(slot, made);
    }
    last_ = slot;  // borrowed: the slot holds it
    Py_INCREF(slot);
    return slot;
}

}  // namespace korvex::py
