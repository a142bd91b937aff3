#include "py/support/interp/errors.h"

#include <csignal>
#include <vector>

#include "py/support/interp/imported.h"
#include "py/support/interp/interned.h"

namespace korvex::py {

namespace {

// The key of the noted exception in the interpreter's dictionary, which every module of the
// package reads (each has its own copy of this code).
constexpr const char* kHandlersError = "korvex.signal_handlers_error";

// How many wrappers deep handler_codes() looks for the Python code a handler runs.
constexpr int kHandlerDepth = 8;

// What the member `name` of the native type `type` holds for `obj`, an instance of it, read
// through the type's own descriptor: no property of a subclass runs. Null when there is none.
nb::object member_of(nb::handle type, nb::handle obj, const char* name) {
    PyObject* descr = _PyType_Lookup(reinterpret_cast<PyTypeObject*>(type.ptr()), interned(name));
    if (!descr || !Py_TYPE(descr)->tp_descr_get) return {};
    PyObject* value = Py_TYPE(descr)->tp_descr_get(descr, obj.ptr(), type.ptr());
    if (!value) PyErr_Clear();  // a member left empty: a member's read runs no Python code
    return nb::steal(value);
}

// The code objects of the Python functions that calling `handler` runs, whatever wraps them: a
// function; a method (bound to anything); a functools.partial (`partial`), also of a subclass
// with a __call__ of its own; an object of a class that defines __call__; a class, by its
// __new__ and __init__; a static or class method. A callable of native code alone adds nothing.
// Reads slots and the members of native types only, so no Python code runs.
void handler_codes(nb::handle handler, nb::handle partial, std::vector<nb::object>& codes,
                   int depth = 0) {
    PyObject* h = handler.ptr();
    if (!h || depth > kHandlerDepth) return;
    auto inner = [&](nb::handle wrapped) { handler_codes(wrapped, partial, codes, depth + 1); };
    auto on_type = [&](PyObject* type, const char* name) {
        inner(_PyType_Lookup(reinterpret_cast<PyTypeObject*>(type), interned(name)));
    };
    auto native = [](PyTypeObject& type) { return nb::handle(reinterpret_cast<PyObject*>(&type)); };
    if (PyFunction_Check(h)) {
        codes.push_back(nb::borrow(PyFunction_GET_CODE(h)));
    } else if (PyMethod_Check(h)) {
        inner(PyMethod_GET_FUNCTION(h));
    } else if (PyObject_TypeCheck(h, &PyStaticMethod_Type)) {
        inner(member_of(native(PyStaticMethod_Type), h, "__func__"));
    } else if (PyObject_TypeCheck(h, &PyClassMethod_Type)) {
        inner(member_of(native(PyClassMethod_Type), h, "__func__"));
    } else {
        if (PyType_Check(partial.ptr()) &&
            PyObject_TypeCheck(h, reinterpret_cast<PyTypeObject*>(partial.ptr())))
            inner(member_of(partial, h, "func"));
        if (PyType_Check(h)) {
            on_type(h, "__new__");
            on_type(h, "__init__");
        }
        // A class of Python code may define __call__; a native one runs none of the handler's.
        if (PyType_GetFlags(Py_TYPE(h)) & Py_TPFLAGS_HEAPTYPE)
            on_type(reinterpret_cast<PyObject*>(Py_TYPE(h)), "__call__");
    }
}

// True when the traceback of `exception` passes through the code of a signal's Python handler
// now installed: the handler ran between two steps of Python code that korvex called on the main
// thread, and raised it. Asked on the main thread only, where handlers run, and only of an
// exception that went through Python code. REQUIRES: no error is set.
bool raised_through_handler(nb::handle exception) {
    if (!_PyOS_IsMainThread()) return false;
    nb::object frames = nb::steal(PyException_GetTraceback(exception.ptr()));
    if (!frames.is_valid() || frames.is_none()) return false;
    try {
        nb::object getsignal = korvex::py::imported("signal").attr("getsignal");
        nb::object partial = korvex::py::imported("functools").attr("partial");
        std::vector<nb::object> codes;
        for (int signum = 1; signum < NSIG; ++signum) {
            PyObject* handler = PyObject_CallFunction(getsignal.ptr(), "i", signum);
            if (!handler) {
                PyErr_Clear();  // a number that is no signal
                continue;
            }
            nb::object held = nb::steal(handler);
            handler_codes(held, partial, codes);
        }
        if (codes.empty()) return false;
        for (nb::object tb = frames; !tb.is_none(); tb = tb.attr("tb_next")) {
            nb::object code = tb.attr("tb_frame").attr("f_code");
            for (const nb::object& c : codes)
                if (c.is(code)) return true;
        }
    } catch (nb::python_error&) {
        // Asked at the interpreter's end, or of a traceback that cannot be read: not a handler's.
    }
    return false;
}

}  // namespace

void raise_error(PyObject* type, const char* text) {
    PyErr_SetString(type, text);
    throw nb::python_error();
}

void note_handlers_error() {
    nb::object error = exception_of(nb::python_error());  // taken, and set again below
    // KeyboardInterrupt and SystemExit are no ordinary exceptions anyway: a storm of Ctrl-C keeps
    // nothing here.
    if (PyErr_GivenExceptionMatches(error.ptr(), PyExc_Exception)) {
        if (PyObject* shared = compat::interpreter_dict())
            if (PyDict_SetItemString(shared, kHandlersError, error.ptr()) != 0) PyErr_Clear();
    }
    compat::raise(error.release().ptr());
}

bool raised_by_handler(nb::handle exception) {
    if (!PyExceptionInstance_Check(exception.ptr())) return false;
    PyObject* shared = compat::interpreter_dict();
    if (shared && PyDict_GetItemString(shared, kHandlersError) == exception.ptr()) return true;
    return raised_through_handler(exception);
}

bool is_ordinary(const nb::python_error& e) {
    if (!PyErr_GivenExceptionMatches(e.type().ptr(), PyExc_Exception)) return false;
    return !raised_by_handler(exception_of(e));
}

void clear_ordinary_error() {
    if (!PyErr_Occurred()) return;
    nb::python_error error;  // takes it
    if (!is_ordinary(error)) throw error;
}

}  // namespace korvex::py
