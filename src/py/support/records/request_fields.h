// What encoding an order reads of the request record the application filled: its fields by
// name, in one pass where the record allows, and their text forms as str() writes them.
// Raises the interpreter's exception on failure and needs the interpreter lock.
#pragma once

#include <nanobind/nanobind.h>

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace korvex::py {

namespace nb = nanobind;

// A request's fields read by name, and their text forms as str() writes them; views stay valid
// while this object lives. Fixed capacity, so reading a request allocates only for fields that
// are neither text nor a small number.
struct RequestFields {
    static constexpr std::size_t kCapacity = 40;
    std::array<std::string_view, kCapacity> text{};
    std::array<nb::object, kCapacity> value;  // the fields as getattr() gave them
    std::array<std::string, kCapacity> formatted;
    std::size_t count = 0;
    // Read in one pass over the object's attribute dictionary (read_in_order): while that is
    // unchanged, getattr() gives `value` again.
    bool from_dict = false;
    std::span<const std::string_view> view() const { return {text.data(), count}; }
};
// REQUIRES: names.size() <= RequestFields::kCapacity.
void read_request(nb::handle obj, std::span<PyObject* const> names, RequestFields& out);

}  // namespace korvex::py
