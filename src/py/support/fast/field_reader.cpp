/*
 * Reads an object's fields as getattr() would, but straight from its attribute dictionary when the
 * class uses the generic lookup and holds no data descriptor of the name, and through get_attr
 * otherwise. FieldReader fetches the dictionary once, so repeated get() calls share it.
 * read_in_order reads many names in one walk of the dictionary. plain_names caches per class,
 * through kept_answer, whether a list of names is free of data descriptors, separately for reads
 * and stores.
 */
#include "py/support/fast/field_reader.h"

#include "py/support/fast/fast_paths.h"
#include "py/support/fast/interpreter_internals.h"
#include "py/support/fast/kept_answer.h"
#include "py/support/interp/attrs.h"

namespace korvex::py {

FieldReader::FieldReader(nb::handle obj) : obj_(obj), dict_(nb::none()) {
    // A class with its own tp_getattro leaves dict_ as None, so every get() then goes through
    // get_attr.
    if (!kFastPaths || Py_TYPE(obj.ptr())->tp_getattro != PyObject_GenericGetAttr) return;
    PyObject* dict = PyObject_GenericGetDict(obj.ptr(), nullptr);
    if (!dict) {  // an object without one: getattr() reads it
        // Construction never raises; the cleared error leaves dict_ None.
        PyErr_Clear();
        return;
    }
    dict_ = nb::steal(dict);
}

nb::object FieldReader::get(PyObject* name) const {
    if (!dict_.is_none()) {
        // A data descriptor of the class comes before the dictionary, as in getattr().
        PyObject* found = compat::type_lookup(Py_TYPE(obj_.ptr()), name);
        // A non-data descriptor or plain class value yields to an instance entry; a name missing
        // from the dictionary falls through to get_attr, which still finds class values.
        if (!found || !Py_TYPE(found)->tp_descr_set) {
            if (PyObject* v = PyDict_GetItemWithError(dict_.ptr(), name)) return nb::borrow(v);
            // A null with no error set only means the key is absent.
            if (PyErr_Occurred()) throw nb::python_error();
        }
    }
    return get_attr(obj_, name);
}

nb::object instance_attr(nb::handle obj, PyObject* name) {
    return FieldReader(obj).get(name);
}

namespace {

PyObject* name_of(PyObject* name) {
    return name;
}
PyObject* name_of(const nb::object& name) {
    return name.ptr();
}

template <class Name>
bool holds_data_descriptor_of(PyTypeObject* type, std::span<const Name> names) {
    for (const Name& name : names) {
        PyObject* found = compat::type_lookup(type, name_of(name));  // borrowed
        if (found && Py_TYPE(found)->tp_descr_set) return true;
    }
    return false;
}

enum class Access { kRead, kStore };

// Whether `type` reads (or stores) `names` the interpreter's own way, with no data descriptor of
// any of them; kept while the class is unchanged, for the few classes read and filled over and
// over.
template <class Name>
bool plain_names(PyTypeObject* type, std::span<const Name> names, Access access) {
    if (!kFastPaths) return false;
    if (access == Access::kRead ? type->tp_getattro != PyObject_GenericGetAttr
                                : type->tp_setattro != PyObject_GenericSetAttr)
        return false;
    // The two answers for one list are kept apart.
    const auto* key = static_cast<const char*>(static_cast<const void*>(names.data()));
    return kept_answer<bool>(key + static_cast<int>(access), type,
                             [&] { return !holds_data_descriptor_of(type, names); });
}

template <class Name>
bool read_names_in_order(nb::handle obj, std::span<const Name> names,
                         std::span<nb::object> values) {
    if (!plain_names(Py_TYPE(obj.ptr()), names, Access::kRead)) return false;
    nb::object dict = nb::steal(PyObject_GenericGetDict(obj.ptr(), nullptr));
    if (!dict.is_valid()) {
        PyErr_Clear();
        return false;
    }
    Py_ssize_t at = 0;
    PyObject *key, *value;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Keys are compared by identity, so names must be the dictionary's own interned keys.
        // Example: names (x, y) match {x:1, y:2, z:3}, since trailing entries are ignored; {y:2,
        // x:1} fails at i=0; {x:1} fails at i=1.
        if (!PyDict_Next(dict.ptr(), &at, &key, &value) || key != name_of(names[i])) return false;
        values[i] = nb::borrow(value);
    }
    return true;
}

}  // namespace

bool read_in_order(nb::handle obj, std::span<PyObject* const> names, std::span<nb::object> values) {
    return read_names_in_order(obj, names, values);
}

bool read_in_order(nb::handle obj, std::span<const nb::object> names,
                   std::span<nb::object> values) {
    return read_names_in_order(obj, names, values);
}

bool stores_in_dict(PyTypeObject* type, std::span<PyObject* const> names) {
    return plain_names(type, names, Access::kStore);
}

bool stores_in_dict(PyTypeObject* type, std::span<const nb::object> names) {
    return plain_names(type, names, Access::kStore);
}

bool holds_data_descriptor(PyTypeObject* type, std::span<PyObject* const> names) {
    return holds_data_descriptor_of(type, names);
}

}  // namespace korvex::py
