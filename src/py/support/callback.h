// The callback caller: how native code calls into the application. The caller holds the
// interpreter lock. An exception raised by the callback never unwinds into native code.
#pragma once

#include <nanobind/nanobind.h>

#include <optional>
#include <string>

namespace korvex::py {

namespace nb = nanobind;

// Outcome of a guarded call: empty on success, else the exception the callback raised.
struct CallFailure {
    nb::object error;  // the exception object
    std::string text;  // its text form, str(error)
};

// Calls fn(args...) when fn is set (not None). Returns the failure instead of raising it.
template <class... Args>
std::optional<CallFailure> call_guarded(nb::handle fn, Args&&... args) {
    if (!fn.is_valid() || fn.is_none()) return std::nullopt;
    try {
        fn(std::forward<Args>(args)...);
        return std::nullopt;
    } catch (nb::python_error& e) {
        nb::object value = nb::borrow(e.value());
        nb::object text = nb::steal(PyObject_Str(value.ptr()));
        if (!text.is_valid()) PyErr_Clear();
        return CallFailure{value, text.is_valid() ? nb::cast<std::string>(text) : std::string()};
    }
}

// Reports an exception that has nowhere else to go (like an error in a destructor) through the
// interpreter's unraisable hook, so it is seen and never lost silently.
void report_unraisable(const CallFailure& failure, const char* where);

}  // namespace korvex::py
