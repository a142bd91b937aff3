#include "py/support/interp/lazy_names.h"

#include <cstring>

#include "py/support/interp/errors.h"
#include "py/support/interp/failure_exception.h"
#include "py/support/interp/made_once.h"

namespace korvex::py {

namespace {

// The stand-in of a lazy name. Every module of the package builds this type from the same code,
// so a stand-in made by another module's copy has this layout too and is known by its type's
// name.
struct StandIn {
    PyObject ob_base;
    PyObject* module;  // the module the value comes from
    PyObject* attr;    // its attribute, or null for the module itself
    PyObject* also;    // a submodule imported first, or null
};

constexpr const char* kStandInName = "korvex.lazy_name";

void stand_in_dealloc(PyObject* self) {
    auto* s = reinterpret_cast<StandIn*>(self);
    PyTypeObject* type = Py_TYPE(self);
    Py_XDECREF(s->module);
    Py_XDECREF(s->attr);
    Py_XDECREF(s->also);
    type->tp_free(self);
    Py_DECREF(type);
}

PyObject* stand_in_repr(PyObject* self) {
    auto* s = reinterpret_cast<StandIn*>(self);
    if (!s->attr) return PyUnicode_FromFormat("<lazy name of module %U>", s->module);
    return PyUnicode_FromFormat("<lazy name of %U.%U>", s->module, s->attr);
}

// A new class of `shape` (which it copies), derived from `base` when not null.
nb::object make_type(PyType_Spec* shape, PyObject* base) {
    nb::object bases;  // a tuple: 3.8 takes no single base
    if (base) bases = checked(PyTuple_Pack(1, base));
    return nb::steal(base ? PyType_FromSpecWithBases(shape, bases.ptr()) : PyType_FromSpec(shape));
}

PyTypeObject* stand_in_type() {
    static constinit MadeOnce<PyTypeObject> type{[] {
        PyType_Slot slots[] = {{Py_tp_dealloc, reinterpret_cast<void*>(stand_in_dealloc)},
                               {Py_tp_repr, reinterpret_cast<void*>(stand_in_repr)},
                               {0, nullptr}};
        PyType_Spec shape = {kStandInName, sizeof(StandIn), 0, Py_TPFLAGS_DEFAULT, slots};
        nb::object made = make_type(&shape, nullptr);
        // Made by make_stand_in alone: one the interpreter made would hold null fields, which
        // its repr and its first read would crash on.
        if (made.is_valid()) reinterpret_cast<PyTypeObject*>(made.ptr())->tp_new = nullptr;
        return made;
    }};
    return type.get();
}

// A stand-in made by any module of the package.
StandIn* as_stand_in(PyObject* v) {
    PyTypeObject* type = Py_TYPE(v);
    if (type == stand_in_type() ||
        (type->tp_basicsize == sizeof(StandIn) && std::strcmp(type->tp_name, kStandInName) == 0))
        return reinterpret_cast<StandIn*>(v);
    return nullptr;
}

nb::object make_stand_in(PyObject* module, PyObject* attr, PyObject* also) {
    auto* s = PyObject_New(StandIn, stand_in_type());
    if (!s) throw nb::python_error();
    s->module = module;
    s->attr = attr;
    s->also = also;
    for (PyObject* o : {module, attr, also}) Py_XINCREF(o);
    return nb::steal(reinterpret_cast<PyObject*>(s));
}

// The value a stand-in stands for, imported now.
nb::object resolve(StandIn* s) {
    if (s->also) checked(PyImport_Import(s->also));
    nb::object module = checked(PyImport_Import(s->module));
    if (!s->attr) return module;
    return checked(PyObject_GetAttr(module.ptr(), s->attr));
}

// Puts the value of the stand-in under `name` in its place; the value.
nb::object fill(PyObject* dict, PyObject* name, PyObject* stand_in) {
    nb::object held = nb::borrow(stand_in);  // resolving may run code that replaces it meanwhile
    nb::object value = resolve(reinterpret_cast<StandIn*>(stand_in));
    if (PyDict_GetItemWithError(dict, name) == stand_in &&
        PyDict_SetItem(dict, name, value.ptr()) != 0)
        throw nb::python_error();
    return value;
}

// Fills in every lazy name of the module.
void fill_all(PyObject* m) {
    PyObject* dict = PyModule_GetDict(m);
    nb::list names;
    PyObject *key, *value;
    Py_ssize_t pos = 0;
    while (PyDict_Next(dict, &pos, &key, &value))
        if (Py_TYPE(value) == stand_in_type()) names.append(nb::handle(key));
    for (nb::handle name : names) {
        PyObject* stand_in = PyDict_GetItemWithError(dict, name.ptr());
        if (!stand_in || Py_TYPE(stand_in) != stand_in_type()) continue;
        fill(dict, name.ptr(), stand_in);
    }
}

bool is_dict_name(PyObject* name) {
    return PyUnicode_Check(name) && PyUnicode_GET_LENGTH(name) == 8 &&
           PyUnicode_CompareWithASCIIString(name, "__dict__") == 0;
}

PyObject* lazy_getattro(PyObject* m, PyObject* name) {
    try {
        if (is_dict_name(name)) fill_all(m);
        PyObject* value = PyModule_Type.tp_getattro(m, name);
        if (!value || Py_TYPE(value) != stand_in_type()) return value;
        nb::object stand_in = nb::steal(value);
        return fill(PyModule_GetDict(m), name, stand_in.ptr()).release().ptr();
    } catch (...) {
        set_error_from_exception();
        return nullptr;
    }
}

// The module type with lazy names. Its layout and deallocation are the module type's, so a
// module's class can be set to it.
PyTypeObject* lazy_module_type() {
    static constinit MadeOnce<PyTypeObject> type{[] {
        PyType_Slot slots[] = {{Py_tp_getattro, reinterpret_cast<void*>(lazy_getattro)},
                               {0, nullptr}};
        PyType_Spec shape = {"korvex.module", 0, 0, Py_TPFLAGS_DEFAULT, slots};
        return make_type(&shape, reinterpret_cast<PyObject*>(&PyModule_Type));
    }};
    return type.get();
}

void put(nb::module_ m, nb::handle name, nb::handle stand_in) {
    if (Py_TYPE(m.ptr()) != lazy_module_type() &&
        PyObject_SetAttrString(m.ptr(), "__class__",
                               reinterpret_cast<PyObject*>(lazy_module_type())) != 0)
        throw nb::python_error();
    if (PyDict_SetItem(PyModule_GetDict(m.ptr()), name.ptr(), stand_in.ptr()) != 0)
        throw nb::python_error();
}

}  // namespace

void lazy_name(nb::module_ m, const char* name, const char* module, const char* attr,
               const char* also) {
    nb::object texts[3] = {nb::str(module), attr ? nb::object(nb::str(attr)) : nb::object(),
                           also ? nb::object(nb::str(also)) : nb::object()};
    put(m, nb::str(name), make_stand_in(texts[0].ptr(), texts[1].ptr(), texts[2].ptr()));
}

bool copy_lazy_name(nb::module_ into, nb::handle name, nb::handle value) {
    StandIn* s = as_stand_in(value.ptr());
    if (!s) return false;
    put(into, name, make_stand_in(s->module, s->attr, s->also));
    return true;
}

bool is_stand_in(PyObject* value) {
    const PyTypeObject* type = Py_TYPE(value);
    return type->tp_basicsize == sizeof(StandIn) && std::strcmp(type->tp_name, kStandInName) == 0;
}

void refuse_lazy_read(const char* name) {
    PyErr_Format(PyExc_RuntimeError,
                 "the namespace read of '%s' met the stand-in of a lazy name, which only a "
                 "read of the module's attribute resolves",
                 name);
    throw nb::python_error();
}

}  // namespace korvex::py
