// The texts of one column of received records, kept for reuse while the same bytes come again
// (a product's id, a contract's names, a time to the second): a small table indexed by a hash of
// the bytes, for short ASCII texts. Texts are immutable, so records may share one. Its texts
// are kept for the life of the process. Needs the interpreter lock.
#pragma once

#include <nanobind/nanobind.h>

#include <array>
#include <cstddef>
#include <string_view>

namespace korvex::py {

class TextCache {
  public:
    // A new reference to a text of `s`, as new_text() gives.
    PyObject* text(std::string_view s);

  private:
    static constexpr std::size_t kSlots = 64;
    static constexpr std::size_t kLongest = 32;
    std::array<PyObject*, kSlots> slots_{};
    PyObject* last_ = nullptr;  // the text handed out last, tried first
};

}  // namespace korvex::py
