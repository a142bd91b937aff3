// What the quote clients share in handing received frames over: attribute access by interned
// name, the record classes of the client's module, and the report of a frame, package or
// callback that failed. A failure is reported (on_error, then the log) with the one text
// "linkwell_on_message -Exception <what>", and the rest of the frame is still handed over.
#pragma once

#include <nanobind/nanobind.h>

#include <string>
#include <string_view>

#include "py/support/record_ops.h"  // get_attr, set_attr

namespace korvex::py {

namespace nb = nanobind;

// An interned name made once per process and never released (it outlives the teardown).
PyObject* intern_forever(const std::string& name);

// The class `name` of a module namespace, looked up at use; NameError when it is missing.
nb::handle module_class(PyObject* module_dict, PyObject* name);

// The text of the exception being handled; an exception whose text fails reads as empty.
std::string failure_text(nb::python_error& e);

// Reports one failed frame, package or callback with `what`.
void report_message_failure(nb::handle self, const std::string& what);

// Reports a frame that could not be read: the strict UTF-8 decoder's own text for a body that
// is not UTF-8, else `error`.
void report_frame_failure(nb::handle self, bool bad_utf8, std::string_view body,
                          const std::string& error);

// callback(record); an exception it raises is reported and not raised.
void deliver_record(nb::handle self, nb::handle callback, nb::handle record);

}  // namespace korvex::py
