#include "py/support/quote/quote_inbound.h"

#include "py/support/client/client_state.h"
#include "py/support/fast/field_reader.h"
#include "py/support/interp/args.h"
#include "py/support/interp/errors.h"
#include "py/support/interp/failure_exception.h"
#include "py/support/interp/new_text.h"
#include "py/support/interp/values.h"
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

void report_frame_failure(nb::handle self, const Failure& failure) {
    try {
        raise_failure(failure);
    } catch (nb::python_error& e) {
        report_message_failure(self, e);
    }
}

void ClientAttrs::stamp() {
    type_ = nullptr;
    values_.clear();
    enabled_ = -1;
    // Kept only where a lookup runs no code of the class's own. Where there are no stamps, the
    // rest of the run reads without trying again.
    unstamped_ = true;
    PyTypeObject* type = Py_TYPE(self_.ptr());
    if (type->tp_getattro != PyObject_GenericGetAttr) return;
    PyObject** slot = compat::attribute_dict_slot(self_.ptr());
    if (!slot) return;
    class_stamp_ = ChangeStamp::of(type);
    dict_stamp_ = ChangeStamp::of(*slot);
    if (!class_stamp_.holds(type) || !dict_stamp_.holds(*slot)) return;
    unstamped_ = false;
    type_ = type;
    dict_slot_ = slot;
    dict_ = nb::borrow(*slot);
}

nb::object ClientAttrs::get(PyObject* name) {
    if (!unchanged() && !unstamped_) stamp();
    nb::object value = instance_attr(self_, name);
    // Kept when the lookup ran no code (no descriptor under the name) and changed nothing.
    if (!unchanged()) return value;
    PyObject* in_class = compat::type_lookup(type_, name);  // borrowed
    if (in_class && Py_TYPE(in_class)->tp_descr_get) return value;
    values_.push_back({name, value});
    return value;
}

bool ClientAttrs::read_enabled() {
    nb::object value = get(client_names().enabled);
    const bool on = !equals_false(value);
    // A bool's comparison with False is fixed; another object's may change by itself.
    if (PyBool_Check(value.ptr()) && unchanged()) enabled_ = on;
    return on;
}

CallbackRoute package_route(nb::handle self) {
    return {.set_when = SetWhen::kNotNone,
            .error_to = ErrorTo::kOnErrorAndLog,
            .owner = self,
            .prefix = kMessageFailure};
}

}  // namespace korvex::py
