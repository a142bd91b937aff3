#include "py/support/fast/kept_attrs.h"

#include "py/support/fast/fast_paths.h"
#include "py/support/fast/field_reader.h"
#include "py/support/fast/interpreter_internals.h"

namespace korvex::py {

void KeptAttrs::prepare(nb::handle obj) {
    if (kFastPaths) compat::attributes_into_dict(obj.ptr());
}

void KeptAttrs::stamp() {
    type_ = nullptr;
    values_.clear();
    // Kept only where a lookup runs no code of the class's own. Where there are no stamps, the
    // rest of the run reads without trying again.
    unstamped_ = true;
    PyTypeObject* type = Py_TYPE(obj_.ptr());
    if (type->tp_getattro != PyObject_GenericGetAttr) return;
    PyObject** slot = compat::attribute_dict_slot(obj_.ptr());
    if (!slot) return;
    class_stamp_ = ChangeStamp::of(type);
    dict_stamp_ = ChangeStamp::of(*slot);
    if (!class_stamp_.holds(type) || !dict_stamp_.holds(*slot)) return;
    unstamped_ = false;
    type_ = type;
    dict_slot_ = slot;
    dict_ = nb::borrow(*slot);
}

nb::object KeptAttrs::look_up(PyObject* name) {
    if (!unchanged() && !unstamped_) stamp();
    nb::object value = instance_attr(obj_, name);
    // Kept when the lookup ran no code (no descriptor under the name) and changed nothing.
    if (!unchanged()) return value;
    PyObject* in_class = compat::type_lookup(type_, name);  // borrowed
    if (in_class && Py_TYPE(in_class)->tp_descr_get) return value;
    values_.push_back({name, value});
    return value;
}

}  // namespace korvex::py
