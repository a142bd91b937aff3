// korvex.core.limiter: `Limiter`, the per-minute request counter of the trade and account
// clients. Its state stays in four ordinary instance attributes that every check reads and
// writes back, so a caller sees (and may set) exactly what the counter works with; the window
// rule and the trace line come from core/limit.
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <cmath>
#include <cstdint>
#include <optional>

#include "core/limit/window.h"
#include "py/support/interp/function.h"
#include "py/support/interp/imported.h"
#include "py/support/interp/module_init.h"
#include "py/support/records/record.h"

namespace nb = nanobind;
namespace limit = korvex::limit;

namespace {

// The window length in milliseconds, stored in _minute_MAX at construction. Each check reads that
// attribute back, so setting _minute_MAX on an instance changes its window.
constexpr std::int64_t kWindowMs = 60000;

// The maximum as a number `count < max` can be compared with; none for text and other
// values the comparison refuses.
std::optional<double> comparable(nb::handle max) {
    PyObject* v = max.ptr();
    // Floats are used as they are; ints are converted to a double.
    if (PyFloat_Check(v)) return PyFloat_AS_DOUBLE(v);
    if (PyLong_Check(v)) {
        const double d = PyLong_AsDouble(v);
        // An int too large for a double maps to an infinity of its own sign, so 10**400 is a limit
        // that is never reached.
        if (d == -1.0 && PyErr_Occurred()) {  // beyond a double: compares as infinite
            PyErr_Clear();
            return Py_SIZE(v) < 0 ? -INFINITY : INFINITY;
        }
        return d;
    }
    // str, bytes and types without float or index conversion give none; the caller turns that into
    // the TypeError that `count < max` would raise.
    if (PyUnicode_Check(v) || PyBytes_Check(v) || !Py_TYPE(v)->tp_as_number ||
        (!Py_TYPE(v)->tp_as_number->nb_float && !Py_TYPE(v)->tp_as_number->nb_index))
        return std::nullopt;
    const double d = PyFloat_AsDouble(v);
    if (d == -1.0 && PyErr_Occurred()) throw nb::python_error();
    return d;
}

std::optional<double> time_of(nb::handle value) {
    // None means no window has been opened yet; any other value must convert to a float or it
    // raises.
    if (value.is_none()) return std::nullopt;
    const double d = PyFloat_AsDouble(value.ptr());
    if (d == -1.0 && PyErr_Occurred()) throw nb::python_error();
    return d;
}

nb::object init(nb::handle self, nb::handle countm_max) {
    // The state lives in plain instance attributes so callers can read and reset it directly.
    self.attr("_Countm_MAX") = countm_max;
    self.attr("_minute_MAX") = kWindowMs;
    self.attr("_Countm") = 0;
    self.attr("_start_time") = nb::none();
    return nb::none();
}

nb::object check_count_by_minute(nb::handle self) {
    nb::object max = self.attr("_Countm_MAX");
    // The test uses Python ==, so 0, 0.0 and False all mean no limit. In that case the check
    // returns True without touching _Countm or _start_time and without a trace line.
    const int no_limit = PyObject_RichCompareBool(max.ptr(), nb::int_(0).ptr(), Py_EQ);
    if (no_limit < 0) throw nb::python_error();
    if (no_limit) return nb::bool_(true);

    limit::Window window{nb::cast<std::int64_t>(self.attr("_Countm")),
                         time_of(self.attr("_start_time"))};
    // The copy lets the code write back only the attributes that open_window() actually changed.
    const auto before = window;
    const double window_ms = nb::cast<double>(self.attr("_minute_MAX"));
    const auto elapsed = limit::open_window(window, window_ms, limit::now_ms());
    if (window.start != before.start) self.attr("_start_time") = *window.start;
    if (window.count != before.count) self.attr("_Countm") = window.count;

    // The type of the maximum is checked only after the window update, so a bad maximum still
    // leaves the new window in the attributes before TypeError is raised.
    const auto max_value = comparable(max);
    if (!max_value) {
        PyErr_Format(PyExc_TypeError, "'<' not supported between instances of 'int' and '%.200s'",
                     Py_TYPE(max.ptr())->tp_name);
        throw nb::python_error();
    }
    const bool accepted = limit::admit(window, *max_value);
    // A refused request is not counted: _Countm keeps the value the window update gave it.
    if (accepted) self.attr("_Countm") = window.count;
    // The trace goes through attribute lookup, so an onTracem set on the instance or a subclass
    // receives the line.
    self.attr("onTracem")(limit::trace_line(elapsed, window.count));
    return nb::bool_(accepted);
}

}  // namespace

NB_MODULE(limiter, m) {
    korvex::py::init_module();
    // The extra references keep the module name and print alive for as long as the methods that
    // capture them.
    nb::handle name = m.attr("__name__").inc_ref();
    nb::handle print = nb::object(korvex::py::imported("builtins").attr("print")).release();
    nb::dict attrs;
    attrs["__init__"] = korvex::py::make_method(
        name, "Limiter.__init__", {{"countm_max", "int"}}, "",
        "Makes the counter: at most `countm_max` requests in each one-minute window (0: no "
        "limit); the first request counted opens the first window.",
        [](auto& v) { return init(v[0], v[1]); });
    attrs["check_count_by_minute"] = korvex::py::make_method(
        name, "Limiter.check_count_by_minute", {}, "bool",
        "Counts a request in the current one-minute window; False when the window's budget is "
        "spent (the request is then not counted).",
        [](auto& v) { return check_count_by_minute(v[0]); });
    attrs["onTracem"] = korvex::py::make_method(name, "Limiter.onTracem", {{"message", "Any"}},
                                                "None", "Writes a trace line to standard output.",
                                                [print](auto& v) { return print(v[1]); });
    korvex::py::make_namespace_class(m, "Limiter", attrs,
                                     "Counter of requests per fixed one-minute window.");
}
