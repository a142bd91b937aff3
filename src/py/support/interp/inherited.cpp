/*
 * Builds and raises the RuntimeError that a forked child gets for an object its parent made: the
 * kind picks a row of kRefusals with a default name and what to make instead, joined with the
 * owner's pid.
 */
#include "py/support/interp/inherited.h"

#include <nanobind/nanobind.h>

#include <string>

namespace korvex::py {

namespace {

struct Refusal {
    std::string_view what;     // named so when the caller names nothing
    std::string_view instead;  // what to make in this process
};

// By Inherited.
constexpr Refusal kRefusals[] = {
    {"Korvex", "make a new Korvex in this process and log in with it"},
    {"Linkwell", "make a new Linkwell in this process and connect it"},
    {"BackgroundLogger", "make a new BackgroundLogger in this process and log with it"},
};

}  // namespace

void refuse_inherited(Inherited kind, std::string_view what, pid_t owner) {
    // The enum's value indexes the table directly, so its rows must follow Inherited's order:
    // kSession (1) picks the Linkwell row.
    const Refusal& refusal = kRefusals[static_cast<int>(kind)];
    const std::string text = std::string(what.empty() ? refusal.what : what) +
                             " belongs to the parent process (pid " + std::to_string(owner) +
                             ") that this process was forked from, and cannot be used here: " +
                             std::string(refusal.instead);
    PyErr_SetString(PyExc_RuntimeError, text.c_str());
    throw nanobind::python_error();
}

}  // namespace korvex::py
