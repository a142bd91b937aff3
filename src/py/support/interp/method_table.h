// Methods of a client class built from a namespace dictionary: each binds its arguments like a
// def-function of the class and carries its help text and declared types. Handlers return an
// object or nothing.
// A method runs on its caller's thread with the interpreter lock held; what its handler
// releases, its own header says.
#pragma once

#include <nanobind/nanobind.h>

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "py/support/interp/function.h"

namespace korvex::py {

class MethodTable {
  public:
    // `ns` is the class namespace being filled; `module` and `cls` name the methods.
    MethodTable(nb::dict ns, const char* module, std::string cls)
        : ns_(std::move(ns)), module_(module), cls_(std::move(cls)) {}

    // A method whose `params` follow the instance, declaring the result type `result` (none
    // when empty); `bind` binds each call's arguments.
    void def(const char* name, std::vector<Param> params, const char* result, const char* doc,
             FunctionBody body, Binder bind = &bind_arguments) {
        ns_[name] = make_method(nb::str(module_), cls_ + "." + name, std::move(params), result, doc,
                                std::move(body), bind);
    }

    // A method of the instance alone: fn(self).
    template <class Fn>
    void def0(const char* name, const char* result, const char* doc, Fn fn,
              Binder bind = &bind_arguments) {
        def(
            name, {}, result, doc, [fn](std::vector<nb::object>& a) { return call(fn, a[0]); },
            bind);
    }

    // A method of the instance and one argument `arg`: fn(self, arg).
    template <class Fn>
    void def1(const char* name, Param arg, const char* result, const char* doc, Fn fn,
              Binder bind = &bind_arguments) {
        def(
            name, {std::move(arg)}, result, doc,
            [fn](std::vector<nb::object>& a) { return call(fn, a[0], a[1]); }, bind);
    }

  private:
    template <class Fn, class... A>
    static nb::object call(Fn& fn, A&... a) {
        if constexpr (std::is_void_v<decltype(fn(a...))>) {
            fn(a...);
            return nb::none();
        } else {
            return fn(a...);
        }
    }

    nb::dict ns_;
    const char* module_;
    std::string cls_;
};

}  // namespace korvex::py
