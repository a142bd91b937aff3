// What differs between the CPython versions korvex runs on (3.8 to 3.13). The rest of the code
// calls these and never tests the interpreter's version itself; what the shortcuts past the
// interpreter rely on of its internals, version by version, is in fast/interpreter_internals.h.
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

#if PY_VERSION_HEX >= 0x030D0000
// Whether the calling thread is the interpreter's main thread: still exported, its declaration
// moved to an internal header in 3.13.
extern "C" PyAPI_FUNC(int) _PyOS_IsMainThread(void);
#endif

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

inline void keep_module_member(PyTypeObject*, PyMemberDef*) {}  // PyType_FromSpec adds it itself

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

// Class patterns of match statements (3.10 on) take positional sub-patterns from a class's
// `__match_args__`, which the dataclass facility makes from then on.
inline constexpr bool kMatchStatements = PY_VERSION_HEX >= 0x030A0000;
// copy.replace (3.13 on) calls a class's `__replace__`, which the dataclass facility makes from
// then on.
inline constexpr bool kReplaceProtocol = PY_VERSION_HEX >= 0x030D0000;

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

// Whether the interpreter finalizes: once set, it stays so after finalizing has ended.
inline bool finalizing() {
#if PY_VERSION_HEX >= 0x030D0000
    return Py_IsFinalizing();
#else
    return _Py_IsFinalizing();
#endif
}

// Whether the interpreter can finalize on a forked child's one thread when that thread was not
// the parent's main one: from 3.13 its finalization switches to the thread state it keeps for the
// main thread, which the fork left freed in the child (the process then ends by SIGSEGV).
inline constexpr bool kFinalizesOnForkedThread = PY_VERSION_HEX < 0x030D0000;

// The interpreter's dictionary for what its extension modules share (a borrowed reference).
// REQUIRES: the lock is held.
inline PyObject* interpreter_dict() {
#if PY_VERSION_HEX >= 0x03090000
    return PyInterpreterState_GetDict(PyInterpreterState_Get());
#else
    return PyInterpreterState_GetDict(_PyInterpreterState_Get());
#endif
}

// The thread state that holds the interpreter lock, as seen from the calling thread: its own
// when it holds the lock (from 3.12, null otherwise).
inline PyThreadState* lock_holder() {
#if PY_VERSION_HEX >= 0x030D0000
    return PyThreadState_GetUnchecked();
#else
    return _PyThreadState_UncheckedGet();
#endif
}

// The calling thread's state dictionary, made when it has none without the collector running
// meanwhile: before 3.12 an allocation runs the collector (and the finalizers it finds) at once
// unless an error is set, so the dictionary is made with one set; from 3.12 an allocation only
// asks for a collection at the evaluation loop's next check. Null when it could not be made.
// REQUIRES: the lock is held, no error is set.
inline PyObject* thread_dict_uncollected() {
#if PY_VERSION_HEX < 0x030C0000
    Py_INCREF(PyExc_RuntimeError);
    PyErr_Restore(PyExc_RuntimeError, nullptr, nullptr);  // allocates nothing
    PyObject* dict = PyThreadState_GetDict();
    PyErr_Clear();
    return dict;
#else
    return PyThreadState_GetDict();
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
