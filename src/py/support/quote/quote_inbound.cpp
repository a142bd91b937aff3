#include "py/support/quote/quote_inbound.h"

#include <cstdint>

#include "py/support/interp/pycompat.h"

#include "py/support/client/client_state.h"
#include "py/support/interp/args.h"
#include "py/support/interp/field_reader.h"
#include "py/support/interp/new_text.h"
#include "py/support/interp/pyops.h"
#include "py/support/quote/quote_client.h"

namespace korvex::py {

std::string failure_text(nb::python_error& e) {
    nb::object text = nb::steal(PyObject_Str(compat::exception_of(e).ptr()));
    if (!text.is_valid()) {
        PyErr_Clear();
        return {};
    }
    return std::string(utf8(text));
}

void report_message_failure(nb::handle self, const std::string& what) {
    nb::object text = to_str(kMessageFailure + what);
    report_failure(self, text, text);
}

void report_message_failure(nb::handle self, nb::python_error& e) {
    report_message_failure(self, failure_text(e));
}

void report_frame_failure(nb::handle self, bool bad_utf8, std::string_view body,
                          const std::string& error) {
    if (!bad_utf8) return report_message_failure(self, error);
    try {
        raise_utf8_error(body);
    } catch (nb::python_error& e) {
        report_message_failure(self, e);
    }
}

nb::object RunReads::get(PyObject* name) {
    if constexpr (!compat::kInstanceDictVersions) return instance_attr(self_, name);
    if (!stamps_hold()) {
        type_ = nullptr;
        kept_.clear();
        enabled_ = -1;
    }
    nb::object value = instance_attr(self_, name);
    // Kept when the lookup ran no code: the class reads attributes as object does, and has no
    // descriptor under the name.
    PyTypeObject* type = Py_TYPE(self_.ptr());
    if (type->tp_getattro != PyObject_GenericGetAttr) return value;
    PyObject* in_class =
        compat::type_lookup(type, name);  // borrowed; gives the class a version tag
    if (in_class && Py_TYPE(in_class)->tp_descr_get) return value;
    if (!type_) {
        nb::object dict = nb::borrow(compat::instance_dict(self_.ptr()));
        if (!dict.is_valid()) return value;
        const unsigned int type_tag = compat::type_version(type);
        const std::uint64_t dict_tag = compat::instance_dict_version(dict.ptr());
        if (type_tag == 0 || dict_tag == 0) return value;
        type_ = type;
        type_tag_ = type_tag;
        dict_ = std::move(dict);
        dict_tag_ = dict_tag;
    }
    kept_.push_back({name, value});
    return value;
}

bool RunReads::read_enabled() {
    nb::object value = get(client_names().enabled);
    const bool on = !equals_false(value);
    // A bool's comparison with False is fixed; another object's may change by itself.
    if (PyBool_Check(value.ptr()) && stamps_hold()) enabled_ = on;
    return on;
}

CallbackRoute package_route(nb::handle self) {
    return {.set_when = SetWhen::kNotNone,
            .error_to = ErrorTo::kOnErrorAndLog,
            .owner = self,
            .prefix = kMessageFailure};
}

}  // namespace korvex::py
