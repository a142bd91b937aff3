// What differs between the CPython versions korvex runs on (3.8 to 3.13). The rest of the code
// calls these and never tests the interpreter's version itself.
//
// The binding library differs too (an older release below 3.10): there, a lookup passed straight
// as a call argument or assigned straight to another (`f(obj.attr("x"))`, `f(seq[0])`) ends the
// process when the lookup fails, so a looked-up value is made an object before it is passed on.
// A build configured with -DKORVEX_CHECK_LOOKUP_ARGS=ON refuses every such use at compile time
// (lookup_arg_check.h); the 3.8 build of scripts/test-pythons.sh is, so CI keeps new ones out.
#pragma once

#include <Python.h>
#include <nanobind/nanobind.h>
#include <structmember.h>

#include <cstddef>
#include <cstdint>

namespace korvex::py::compat {

#if PY_VERSION_HEX < 0x03090000
// 3.8 has the vectorcall protocol under provisional names, and its PyType_FromSpec ignores a
// "__vectorcalloffset__" member: the type's offset is set by hand.
inline constexpr unsigned long kTypeHasVectorcall = _Py_TPFLAGS_HAVE_VECTORCALL;

inline PyObject* vectorcall(PyObject* callable, PyObject* const* args, size_t nargsf,
                            PyObject* kwnames) {
    return _PyObject_Vectorcall(callable, args, nargsf, kwnames);
}

inline void set_vectorcall_offset(PyTypeObject* type, Py_ssize_t offset) {
    type->tp_vectorcall_offset = offset;
}

// 3.8's PyType_FromSpec writes the module part of the type's dotted name over a "__module__"
// member, so every instance would show the type's module: the member is put back.
inline void keep_module_member(PyTypeObject* type, PyMemberDef* member) {
    nanobind::object descr = nanobind::steal(PyDescr_NewMember(type, member));
    if (!descr.is_valid() || PyDict_SetItemString(type->tp_dict, "__module__", descr.ptr()) != 0)
        throw nanobind::python_error();
    PyType_Modified(type);
}

inline PyObject* call_no_args(PyObject* callable) {
    return _PyObject_CallNoArg(callable);
}

// args[0].<name>(*args[1:nargs]): 3.8 has no method call without the bound method.
inline PyObject* call_method(PyObject* name, PyObject* const* args, size_t nargs) {
    PyObject* method = PyObject_GetAttr(args[0], name);
    if (!method) return nullptr;
    PyObject* result = _PyObject_Vectorcall(method, args + 1, nargs - 1, nullptr);
    Py_DECREF(method);
    return result;
}
#else
inline constexpr unsigned long kTypeHasVectorcall = Py_TPFLAGS_HAVE_VECTORCALL;

inline PyObject* vectorcall(PyObject* callable, PyObject* const* args, size_t nargsf,
                            PyObject* kwnames) {
    return PyObject_Vectorcall(callable, args, nargsf, kwnames);
}

inline void set_vectorcall_offset(PyTypeObject*, Py_ssize_t) {}  // taken from the member

inline void keep_module_member(PyTypeObject*, PyMemberDef*) {}  // kept by PyType_FromSpec

inline PyObject* call_no_args(PyObject* callable) {
    return PyObject_CallNoArgs(callable);
}

inline PyObject* call_method(PyObject* name, PyObject* const* args, size_t nargs) {
    return PyObject_VectorcallMethod(name, args, nargs, nullptr);
}
#endif

// Makes `error` (an exception instance; the reference is taken) the current exception, with its
// own traceback.
inline void raise(PyObject* error) {
#if PY_VERSION_HEX >= 0x030C0000
    PyErr_SetRaisedException(error);
#else
    PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(error));
    Py_INCREF(type);
    PyErr_Restore(type, error, PyException_GetTraceback(error));
#endif
}

// `key` in `type`'s own namespace (not its bases'), borrowed; null when absent. From 3.12 the
// interpreter's static built-in types keep no namespace there: nothing of ours is in theirs.
inline PyObject* own_attr(PyTypeObject* type, PyObject* key) {
    if (!type->tp_dict) return nullptr;
    PyObject* found = PyDict_GetItemWithError(type->tp_dict, key);  // keeps no error aside
    if (!found) PyErr_Clear();
    return found;
}

// Stamps of what an attribute lookup depends on, to tell cheaply that a value looked up before
// is still what a lookup would give now. 0 stands for none: look it up again.
// The class's version tag, which changes with the class and each of its bases; given by the
// interpreter at a lookup of the class's attributes (_PyType_Lookup).
inline unsigned int type_version(PyTypeObject* type) {
#if PY_VERSION_HEX >= 0x030D0000
    return type->tp_version_tag;
#else
    return (type->tp_flags & Py_TPFLAGS_VALID_VERSION_TAG) ? type->tp_version_tag : 0;
#endif
}

// The version of the dictionary `dict`, which changes with every store into it (a module's
// namespace, say; an object's attribute dictionary: instance_dict_version).
inline std::uint64_t dict_version(PyObject* dict) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    return reinterpret_cast<PyDictObject*>(dict)->ma_version_tag;
#pragma GCC diagnostic pop
}

// Class patterns of match statements (3.10 on) take positional sub-patterns from a class's
// `__match_args__`, which the dataclass facility makes from then on.
inline constexpr bool kMatchStatements = PY_VERSION_HEX >= 0x030A0000;
// copy.replace (3.13 on) calls a class's `__replace__`, which the dataclass facility makes from
// then on.
inline constexpr bool kReplaceProtocol = PY_VERSION_HEX >= 0x030D0000;

// The same for an object's attribute dictionary. From 3.13 an attribute stored on an object that
// keeps its values inline (an ordinary class's) leaves the version as it was: none there.
inline constexpr bool kInstanceDictVersions = PY_VERSION_HEX < 0x030D0000;
inline std::uint64_t instance_dict_version(PyObject* dict) {
    if constexpr (!kInstanceDictVersions) return 0;
    return dict_version(dict);
}

// The attribute dictionary `obj` holds now (made when its values were kept without one), borrowed;
// null when it has none. Only where kInstanceDictVersions.
inline PyObject* instance_dict(PyObject* obj) {
#if PY_VERSION_HEX >= 0x030D0000
    (void)obj;
    return nullptr;
#else
    PyObject** slot = _PyObject_GetDictPtr(obj);
    return slot ? *slot : nullptr;
#endif
}

// `name` as the class `type` and its bases give it (the first in the method resolution order),
// borrowed; null when none has it, with no error set. The interpreter's own lookup, which
// getattr() starts with: the interpreter has no public call for it.
inline PyObject* type_lookup(PyTypeObject* type, PyObject* name) {
    return _PyType_Lookup(type, name);
}

// Whether the attribute dictionary of `obj` itself holds `name` (an interned text); false for an
// object without one, and none is made for it. True when the dictionary cannot be read (the
// error is cleared), so a caller that then does the ordinary lookup meets the error there.
inline bool dict_holds(PyObject* obj, PyObject* name) {
    PyTypeObject* type = Py_TYPE(obj);
    if (type->tp_dictoffset > 0) {
        PyObject* dict =
            *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(obj) + type->tp_dictoffset);
        if (!dict) return false;
        const int holds = PyDict_Contains(dict, name);
        if (holds < 0) PyErr_Clear();
        return holds != 0;
    }
#ifdef Py_TPFLAGS_MANAGED_DICT
    const bool managed = PyType_HasFeature(type, Py_TPFLAGS_MANAGED_DICT);
#else
    const bool managed = false;
#endif
    if (type->tp_dictoffset == 0 && !managed) return false;
    // Kept by the interpreter (from 3.11) or at the end of a variable-sized object.
    PyObject* dict = PyObject_GenericGetDict(obj, nullptr);
    const int holds = dict ? PyDict_Contains(dict, name) : -1;
    Py_XDECREF(dict);
    if (holds < 0) PyErr_Clear();
    return holds != 0;
}

// What the weak reference `ref` points to, as a new reference: None once it is gone; null with the
// interpreter's exception set when `ref` is no weak reference.
inline PyObject* weakref_target(PyObject* ref) {
#if PY_VERSION_HEX >= 0x030D0000
    PyObject* target = nullptr;
    if (PyWeakref_GetRef(ref, &target) < 0) return nullptr;
    return target ? target : Py_NewRef(Py_None);
#else
    PyObject* target = PyWeakref_GetObject(ref);
    Py_XINCREF(target);
    return target;
#endif
}

// The exception instance a caught error carries, with its traceback. The binding library's older
// release keeps an error as the interpreter handed it over, which before 3.12 can be a type with a
// bare value and the traceback apart.
inline nanobind::object exception_of(const nanobind::python_error& e) {
#if NB_VERSION_MAJOR < 3 && PY_VERSION_HEX < 0x030C0000
    PyObject* type = e.type().ptr();
    PyObject* value = e.value().ptr();
    PyObject* traceback = e.traceback().release().ptr();
    Py_XINCREF(type);
    Py_XINCREF(value);
    PyErr_NormalizeException(&type, &value, &traceback);
    if (traceback) PyException_SetTraceback(value, traceback);
    Py_XDECREF(type);
    Py_XDECREF(traceback);
    return nanobind::steal(value);
#else
    return nanobind::borrow(e.value());
#endif
}

// A copy of the code object `code` named `name`: from 3.11 code carries its qualified name too.
inline nanobind::object renamed_code(nanobind::handle code, const char* name) {
    nanobind::object replace = code.attr("replace");
#if PY_VERSION_HEX >= 0x030B0000
    return replace(nanobind::arg("co_name") = name, nanobind::arg("co_qualname") = name);
#else
    return replace(nanobind::arg("co_name") = name);
#endif
}

}  // namespace korvex::py::compat
