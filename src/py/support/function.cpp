/*
 * Wraps C++ bodies as Python callables. Each function's data sits in a heap FunctionData that is
 * never freed, reached through a capsule that the PyCFunction receives as its self. call unwraps
 * the capsule, binds the positional and keyword arguments against the declared params, runs the
 * body and turns C++ exceptions into Python errors.
 */
#include "py/support/function.h"

#include <exception>
#include <typeinfo>

namespace korvex::py {

namespace {

struct FunctionData {
    std::string qualname, name, doc;
    std::vector<Param> params;
    FunctionBody body;
    PyMethodDef def{};
};

PyObject* call(PyObject* capsule, PyObject* args, PyObject* kwargs) {
    // The capsule name must match the one given in make_function, or no pointer comes back.
    auto* d = static_cast<FunctionData*>(PyCapsule_GetPointer(capsule, "korvex.function"));
    try {
        std::vector<nb::object> bound = bind_arguments(d->qualname, d->params, args, kwargs);
        return d->body(bound).release().ptr();
    } catch (nb::python_error& e) {
        e.restore();
    } catch (const std::bad_cast& e) {
        PyErr_SetString(PyExc_TypeError, e.what());
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    }
    return nullptr;
}

}  // namespace

nb::object make_function(nb::handle module_name, const std::string& qualname,
                         std::vector<Param> params, const std::string& doc, FunctionBody body) {
    // The short name is what follows the last dot: "Client.send" gives "send"; with no dot, rfind
    // gives npos and npos + 1 wraps to 0, so "send" stays "send".
    auto* d = new FunctionData{qualname, qualname.substr(qualname.rfind('.') + 1), doc,
                               std::move(params), std::move(body)};  // lives as long as the process
    // The PyMethodDef and its strings must keep their addresses for as long as the function object
    // lives, hence their place in the never-freed FunctionData.
    d->def = {d->name.c_str(), reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(call)),
              METH_VARARGS | METH_KEYWORDS, d->doc.empty() ? nullptr : d->doc.c_str()};
    nb::object capsule = nb::steal(PyCapsule_New(d, "korvex.function", nullptr));
    if (!capsule.is_valid()) throw nb::python_error();
    nb::object fn = nb::steal(PyCFunction_NewEx(&d->def, capsule.ptr(), module_name.ptr()));
    if (!fn.is_valid()) throw nb::python_error();
    return fn;
}

nb::object make_static_method(nb::handle module_name, const std::string& qualname,
                              std::vector<Param> params, const std::string& doc,
                              FunctionBody body) {
    nb::object fn = make_function(module_name, qualname, std::move(params), doc, std::move(body));
    // Wrapping in staticmethod keeps a class attribute from binding the instance as the first
    // argument.
    nb::object sm = nb::steal(PyStaticMethod_New(fn.ptr()));
    if (!sm.is_valid()) throw nb::python_error();
    return sm;
}

}  // namespace korvex::py
