#include "py/support/interp/signature.h"

#include <structmember.h>

#include <algorithm>
#include <cstddef>
#include <string>

#include "py/support/interp/annotation_names.h"
#include "py/support/interp/call_refused.h"
#include "py/support/interp/failure_exception.h"
#include "py/support/interp/imported.h"
#include "py/support/interp/lazy_names.h"
#include "py/support/interp/made_once.h"
#include "py/support/interp/pycompat.h"
#include "py/support/interp/python_defined.h"
#include "py/support/interp/python_lock_call.h"

namespace korvex::py {

namespace {

PyObject* new_ref(PyObject* o) {
    Py_INCREF(o);
    return o;
}

// Shown to inspect as a def-function: the code, defaults and annotations of a def, and globals in
// which the annotation texts resolve. inspect makes its signature as for a def-function, the
// texts evaluated where asked for (eval_str).
struct Signed {
    PyObject ob_base;
    vectorcallfunc vectorcall;
    PyObject* target;
    PyObject* name;
    PyObject* qualname;
    PyObject* module;
    PyObject* doc;
    PyObject* text;  // the def-style parameter list, or null when `def` is given
    PyObject* def;   // the def, or "def <name><text>: pass" made at first use
};

// A call made inside a Python-lock call on its thread, or on a thread of the package before its
// code began there (a finalizer or trace hook run there), is refused before anything of it runs:
// it could wait for a lock its own thread holds, or for its own thread.
PyObject* refused_nested(PyObject* self, NestedIn in) {
    try {
        const std::string name(utf8(reinterpret_cast<Signed*>(self)->qualname));
        if (in == NestedIn::kThreadStart) refuse_in_thread_start(name.c_str());
        refuse_nested(name.c_str());
    } catch (...) {
        set_error_from_exception();
    }
    return nullptr;
}

PyObject* forward(PyObject* self, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
    if (const NestedIn in = nested_in(); in != NestedIn::kNothing) return refused_nested(self, in);
    return compat::vectorcall(reinterpret_cast<Signed*>(self)->target, args, nargsf, kwnames);
}

void dealloc(PyObject* self) {
    auto* s = reinterpret_cast<Signed*>(self);
    PyTypeObject* type = Py_TYPE(self);
    for (PyObject* ref : {s->target, s->name, s->qualname, s->module, s->doc, s->text, s->def})
        Py_XDECREF(ref);
    type->tp_free(self);
    Py_DECREF(type);
}

// Compiles "def <name><text>: pass" with annotations left as texts.
void make_def(Signed* s) {
    if (s->def) return;
    const std::string name(utf8(s->name));
    nb::object f = defined(
        "from __future__ import annotations\ndef " + name + std::string(utf8(s->text)) + ": pass\n",
        name.c_str());
    if (s->def) return;  // made meanwhile by another thread
    s->def = f.release().ptr();
}

// The getter of the def's attribute `name` (passed as the closure).
PyObject* def_part(PyObject* self, void* name) {
    auto* s = reinterpret_cast<Signed*>(self);
    try {
        make_def(s);
    } catch (...) {
        set_error_from_exception();
        return nullptr;
    }
    return PyObject_GetAttrString(s->def, static_cast<const char*>(name));
}

// A new dictionary each time, as the module's names may have changed.
PyObject* get_globals(PyObject* self, void*) {
    try {
        return annotation_globals(reinterpret_cast<Signed*>(self)->module).release().ptr();
    } catch (...) {
        set_error_from_exception();
        return nullptr;
    }
}

PyObject* repr(PyObject* self) {
    return PyUnicode_FromFormat("<function %U>", reinterpret_cast<Signed*>(self)->qualname);
}

PyObject* bind_method(PyObject* self, PyObject* obj, PyObject*) {
    if (obj == nullptr || obj == Py_None) return new_ref(self);
    return PyMethod_New(self, obj);
}

PyObject* never_bind(PyObject* self, PyObject*, PyObject*) {
    return new_ref(self);
}

PyMemberDef module_member = {"__module__", T_OBJECT, offsetof(Signed, module), READONLY, nullptr};
PyMemberDef members[] = {
    {"__vectorcalloffset__", T_PYSSIZET, offsetof(Signed, vectorcall), READONLY, nullptr},
    {"__name__", T_OBJECT, offsetof(Signed, name), READONLY, nullptr},
    {"__qualname__", T_OBJECT, offsetof(Signed, qualname), READONLY, nullptr},
    module_member,
    {"__doc__", T_OBJECT, offsetof(Signed, doc), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr}};

char kAnnotations[] = "__annotations__";
char kCode[] = "__code__";
char kDefaults[] = "__defaults__";
char kKwdefaults[] = "__kwdefaults__";
PyGetSetDef getset[] = {{kAnnotations, def_part, nullptr, nullptr, kAnnotations},
                        {kCode, def_part, nullptr, nullptr, kCode},
                        {kDefaults, def_part, nullptr, nullptr, kDefaults},
                        {kKwdefaults, def_part, nullptr, nullptr, kKwdefaults},
                        {"__globals__", get_globals, nullptr, nullptr, nullptr},
                        {nullptr, nullptr, nullptr, nullptr, nullptr}};

// Two types: a method, bound when read from an instance (and called unbound with the instance
// first, which the interpreter may do directly), and a function that is never bound.
PyTypeObject* make_type(bool method) {
    PyType_Slot slots[] = {
        {Py_tp_dealloc, reinterpret_cast<void*>(dealloc)},
        {Py_tp_call, reinterpret_cast<void*>(PyVectorcall_Call)},
        {Py_tp_repr, reinterpret_cast<void*>(repr)},
        {Py_tp_members, members},
        {Py_tp_getset, getset},
        {Py_tp_descr_get, reinterpret_cast<void*>(method ? bind_method : never_bind)},
        {0, nullptr}};
    const unsigned flags = Py_TPFLAGS_DEFAULT | compat::kTypeHasVectorcall |
                           (method ? Py_TPFLAGS_METHOD_DESCRIPTOR : 0);
    PyType_Spec layout = {method ? "korvex.method" : "korvex.function", sizeof(Signed), 0, flags,
                          slots};
    PyObject* type = PyType_FromSpec(&layout);
    if (!type) throw nb::python_error();
    compat::set_vectorcall_offset(reinterpret_cast<PyTypeObject*>(type),
                                  offsetof(Signed, vectorcall));
    compat::keep_module_member(reinterpret_cast<PyTypeObject*>(type), &module_member);
    return reinterpret_cast<PyTypeObject*>(type);  // lives as long as the process
}

PyTypeObject* type_of(bool method) {
    static constinit MadeOnce<PyTypeObject> function{
        [] { return nb::steal(reinterpret_cast<PyObject*>(make_type(false))); }};
    static constinit MadeOnce<PyTypeObject> bound{
        [] { return nb::steal(reinterpret_cast<PyObject*>(make_type(true))); }};
    return (method ? bound : function).get();
}

}  // namespace

nb::object own_doc(nb::handle doc, const char* name) {
    if (!PyUnicode_Check(doc.ptr())) return nb::borrow(doc);
    std::string text(utf8(doc));
    if (text.rfind(std::string(name) + "(", 0) != 0) return nb::borrow(doc);
    const size_t end = text.find("\n\n");
    if (end == std::string::npos) return nb::none();
    return to_str(std::string_view(text).substr(end + 2));
}

namespace {

nb::object make_signed(nb::handle target, bool method, nb::handle module,
                       const std::string& qualname, nb::handle doc) {
    PyTypeObject* type = type_of(method);
    auto* s = PyObject_New(Signed, type);
    if (!s) throw nb::python_error();
    nb::object self = nb::steal(reinterpret_cast<PyObject*>(s));  // holds its type
    s->vectorcall = forward;
    s->target = new_ref(target.ptr());
    s->name = to_str(std::string_view(qualname).substr(qualname.rfind('.') + 1)).release().ptr();
    s->qualname = to_str(qualname).release().ptr();
    s->module = new_ref(module.ptr());
    s->doc = new_ref(doc.ptr());
    s->text = nullptr;
    s->def = nullptr;
    return self;
}

}  // namespace

nb::object signed_callable(nb::handle target, bool method, nb::handle module,
                           const std::string& qualname, std::string signature, nb::handle doc) {
    nb::object self = make_signed(target, method, module, qualname, doc);
    reinterpret_cast<Signed*>(self.ptr())->text = to_str(signature).release().ptr();
    return self;
}

nb::object signed_function(nb::handle fn) {
    nb::object module = fn.attr("__module__");
    nb::object qualname = fn.attr("__qualname__");
    nb::object doc = fn.attr("__doc__");
    nb::object self = make_signed(fn, true, module, std::string(utf8(qualname)), doc);
    reinterpret_cast<Signed*>(self.ptr())->def = new_ref(fn.ptr());
    return self;
}

std::string signature_text(const std::vector<Param>& params, bool method, std::string_view result) {
    std::string text = method ? "(self" : "(";
    for (const Param& p : params) {
        if (text.size() > 1) text += ", ";
        text += p.name;
        if (!p.type.empty()) text += ": " + p.type;
        if (p.default_value.is_valid()) {
            nb::str shown = nb::repr(p.default_value);
            text += p.type.empty() ? "=" : " = ";
            text += utf8(shown);
        }
    }
    text += ")";
    if (!result.empty()) text.append(" -> ").append(result);
    return text;
}

namespace {

// The class's own signature: its constructor's without `self`. inspect finds a native class's
// constructor differently from one interpreter release to the next; a class attribute
// __signature__ is read first by all of them. It is made when first read (that imports inspect,
// which loading the module does not need) by a descriptor that keeps it from then on.
struct ClassSignature {
    PyObject ob_base;
    PyObject* init;       // the class's constructor
    PyObject* signature;  // made at the first read
};

void class_signature_dealloc(PyObject* self) {
    auto* d = reinterpret_cast<ClassSignature*>(self);
    PyTypeObject* type = Py_TYPE(self);
    Py_XDECREF(d->init);
    Py_XDECREF(d->signature);
    type->tp_free(self);
    Py_DECREF(type);
}

nb::object constructor_signature(nb::handle init) {
    nb::object signature = korvex::py::imported("inspect").attr("signature")(init);
    nb::list params(signature.attr("parameters").attr("values")());
    nb::list rest;
    for (std::size_t i = 1; i < nb::len(params); ++i) rest.append(nb::object(params[i]));
    return signature.attr("replace")(nb::arg("parameters") = rest);
}

PyObject* class_signature_get(PyObject* self, PyObject*, PyObject*) {
    auto* d = reinterpret_cast<ClassSignature*>(self);
    if (!d->signature) {
        try {
            nb::object made = constructor_signature(d->init);
            if (!d->signature) d->signature = made.release().ptr();  // else made meanwhile
        } catch (...) {
            set_error_from_exception();
            return nullptr;
        }
    }
    return new_ref(d->signature);
}

PyTypeObject* class_signature_type() {
    static constinit MadeOnce<PyTypeObject> type{[] {
        PyType_Slot slots[] = {{Py_tp_dealloc, reinterpret_cast<void*>(class_signature_dealloc)},
                               {Py_tp_descr_get, reinterpret_cast<void*>(class_signature_get)},
                               {0, nullptr}};
        PyType_Spec layout = {"korvex.class_signature", sizeof(ClassSignature), 0,
                              Py_TPFLAGS_DEFAULT, slots};
        return nb::steal(PyType_FromSpec(&layout));
    }};
    return type.get();
}

void show_constructor(nb::handle cls) {
    auto* d = PyObject_New(ClassSignature, class_signature_type());
    if (!d) throw nb::python_error();
    d->init = nullptr;
    d->signature = nullptr;
    nb::object descriptor = nb::steal(reinterpret_cast<PyObject*>(d));  // holds its type
    d->init = nb::object(cls.attr("__init__")).release().ptr();
    nb::setattr(cls, "__signature__", descriptor);
}

}  // namespace

void sign_methods(nb::handle cls, const Signatures& signatures) {
    const bool module = PyModule_Check(cls.ptr());
    // A module's namespace as it is: its lazy names (lazy_names.h) stay unresolved.
    nb::object own = module ? nb::borrow(PyModule_GetDict(cls.ptr())) : cls.attr("__dict__");
    nb::object module_name = cls.attr(module ? "__name__" : "__module__");
    const std::string prefix = module ? "" : std::string(utf8(cls.attr("__qualname__"))) + ".";
    for (const auto& [name_text, signature] : signatures) {
        const char* name = name_text.c_str();
        const char* text = signature.c_str();
        nb::object raw = own[name];
        if (module && is_stand_in(raw.ptr())) refuse_lazy_read(name);
        const bool is_static = PyObject_TypeCheck(raw.ptr(), &PyStaticMethod_Type);
        const bool wrapped = PyObject_TypeCheck(raw.ptr(), &PyInstanceMethod_Type);
        nb::object target = is_static ? raw.attr("__func__")
                            : wrapped ? nb::borrow(PyInstanceMethod_GET_FUNCTION(raw.ptr()))
                                      : raw;
        const bool method = wrapped || (!is_static && Py_TYPE(raw.ptr())->tp_descr_get != nullptr);
        nb::object doc = own_doc(nb::getattr(target, "__doc__", nb::none()), name);
        nb::object fn = signed_callable(target, method, module_name, prefix + name, text, doc);
        if (is_static) fn = nb::steal(PyStaticMethod_New(fn.ptr()));
        nb::setattr(cls, name, fn);
    }
    const bool constructor = std::any_of(signatures.begin(), signatures.end(),
                                         [](const auto& s) { return s.first == "__init__"; });
    if (!module && constructor) show_constructor(cls);
}

}  // namespace korvex::py
