/*
 * Builds native builtin functions whose per-call data lives in a FunctionData that the function
 * receives as its self, through a capsule. new_function allocates that data, points its
 * PyMethodDef at call, and wraps both with PyCFunction_NewEx. make_function and make_method then
 * pass the result to signed_callable, with a signature text computed before the parameters are
 * moved away. Each call runs through call: the stored Binder binds the arguments, a method's
 * instance is put first, and the body runs, with any C++ exception turned into a Python error.
 */
#include "py/support/interp/function.h"

#include <utility>

#include "py/support/interp/failure_exception.h"
#include "py/support/interp/signature.h"

namespace korvex::py {

namespace {

// def keeps pointers into name and doc, so those strings must not change once def is filled in.
struct FunctionData {
    std::string qualname, name, doc;
    std::vector<Param> params;
    FunctionBody body;
    bool method = false;
    Binder bind = &bind_arguments;
    PyMethodDef def{};
};

PyObject* call(PyObject* capsule, PyObject* args, PyObject* kwargs) {
    auto* d = static_cast<FunctionData*>(PyCapsule_GetPointer(capsule, "korvex.function"));
    try {
        // This is checked before binding because the instance is later read from args[0] without a
        // size check, which an empty tuple would overrun.
        if (d->method && PyTuple_GET_SIZE(args) == 0) {
            PyErr_Format(PyExc_TypeError, "%s() missing 1 required positional argument: 'self'",
                         d->qualname.c_str());
            return nullptr;
        }
        // The offset 1 makes the binder skip the instance, so bound holds one value per declared
        // parameter. The insert then puts the instance first, as FunctionBody expects.
        std::vector<nb::object> bound =
            d->bind(d->qualname, d->params, args, kwargs, d->method ? 1 : 0);
        if (d->method) bound.insert(bound.begin(), nb::borrow(PyTuple_GET_ITEM(args, 0)));
        CallArguments named(d->qualname.c_str(), d->params, bound, d->method ? 1 : 0);
        // release hands the body's reference to the interpreter as the call's result.
        return d->body(bound).release().ptr();
    } catch (...) {
        // This leaves a pending Python error, so the null returned below is a valid failure.
        set_error_from_exception();
    }
    return nullptr;
}

nb::object new_function(nb::handle module_name, const std::string& qualname,
                        std::vector<Param> params, const std::string& doc, FunctionBody body,
                        bool method, Binder bind = &bind_arguments) {
    // The name is the text after the last dot: "pkg.Thing.run" gives "run". With no dot, rfind's
    // npos plus one wraps to 0, so the whole qualname is the name.
    auto* d = new FunctionData{
        qualname, qualname.substr(qualname.rfind('.') + 1), doc, std::move(params), std::move(body),
        method};  // lives forever
    d->bind = bind;
    // call takes three arguments, so it is cast through a plain function pointer to PyCFunction.
    // METH_KEYWORDS makes the interpreter pass kwargs as the third one.
    d->def = {d->name.c_str(), reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(call)),
              METH_VARARGS | METH_KEYWORDS, d->doc.empty() ? nullptr : d->doc.c_str()};
    // The capsule's name must match the one call passes to PyCapsule_GetPointer, or the lookup
    // fails.
    nb::object capsule = nb::steal(PyCapsule_New(d, "korvex.function", nullptr));
    if (!capsule.is_valid()) throw nb::python_error();
    nb::object fn = nb::steal(PyCFunction_NewEx(&d->def, capsule.ptr(), module_name.ptr()));
    if (!fn.is_valid()) throw nb::python_error();
    return fn;
}

}  // namespace

nb::object make_function(nb::handle module_name, const std::string& qualname,
                         std::vector<Param> params, std::string_view result, const std::string& doc,
                         FunctionBody body) {
    std::string signature = signature_text(params, false, result);
    nb::object fn =
        new_function(module_name, qualname, std::move(params), doc, std::move(body), false);
    return signed_callable(fn, false, module_name, qualname, std::move(signature),
                           fn.attr("__doc__"));
}

nb::object make_method(nb::handle module_name, const std::string& qualname,
                       std::vector<Param> params, std::string_view result, const std::string& doc,
                       FunctionBody body, Binder bind) {
    std::string signature = signature_text(params, true, result);
    nb::object fn =
        new_function(module_name, qualname, std::move(params), doc, std::move(body), true, bind);
    return signed_callable(fn, true, module_name, qualname, std::move(signature),
                           fn.attr("__doc__"));
}

nb::object make_static_method(nb::handle module_name, const std::string& qualname,
                              std::vector<Param> params, std::string_view result,
                              const std::string& doc, FunctionBody body) {
    nb::object fn =
        make_function(module_name, qualname, std::move(params), result, doc, std::move(body));
    nb::object sm = nb::steal(PyStaticMethod_New(fn.ptr()));
    if (!sm.is_valid()) throw nb::python_error();
    return sm;
}

void add_static_methods(nb::handle module_name, std::string_view cls, nb::dict attrs,
                        std::vector<StaticMethodRow> rows) {
    for (StaticMethodRow& row : rows)
        attrs[row.name] = make_static_method(module_name, std::string(cls) + "." + row.name,
                                             std::move(row.params), row.result,
                                             row.doc ? row.doc : "", std::move(row.body));
}

}  // namespace korvex::py
