/*
 * Provides the shared pieces for handing frames over: the lookup of a module's record class by
 * name, the text of a failed frame or callback, and the callback route of data packages. Each
 * failure is reported under the one kMessageFailure prefix.
 */
#include "py/support/quote_inbound.h"

#include "py/support/pycompat.h"

#include "py/support/args.h"
#include "py/support/quote_client.h"
#include "py/support/quote_records.h"

namespace korvex::py {

nb::handle module_class(PyObject* module_dict, PyObject* name) {
    // A miss returns null either with an error already set (kept) or without one, which becomes
    // NameError(name). The result is borrowed from the dict.
    PyObject* cls = PyDict_GetItemWithError(module_dict, name);
    if (!cls) {
        if (!PyErr_Occurred()) PyErr_SetObject(PyExc_NameError, name);
        throw nb::python_error();
    }
    return cls;
}

std::string failure_text(nb::python_error& e) {
    nb::object text = nb::steal(PyObject_Str(compat::exception_of(e).ptr()));
    if (!text.is_valid()) {
        // A str() that raises is cleared, and the report carries empty text.
        PyErr_Clear();
        return {};
    }
    return std::string(utf8(text));
}

void report_message_failure(nb::handle self, const std::string& what) {
    nb::object text = to_str(kMessageFailure + what);
    report_failure(self, text, text);
}

void report_frame_failure(nb::handle self, bool bad_utf8, std::string_view body,
                          const std::string& error) {
    if (!bad_utf8) return report_message_failure(self, error);
    std::string what;
    try {
        // This always throws, so `what` takes the decoder's own error text.
        raise_utf8_error(body);
    } catch (nb::python_error& e) {
        what = failure_text(e);
    }
    report_message_failure(self, what);
}

CallbackRoute package_route(nb::handle self) {
    return {.set_when = SetWhen::kNotNone,
            .error_to = ErrorTo::kOnErrorAndLog,
            .owner = self,
            .prefix = kMessageFailure};
}

}  // namespace korvex::py
