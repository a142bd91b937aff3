// The build check of pycompat.h's rule on lookups, put in front of every binding source by
// -DKORVEX_CHECK_LOOKUP_ARGS=ON (the 3.8 build of scripts/test-pythons.sh does). A lookup
// (`obj.attr("x")`, `seq[i]`) that reaches the binding library's type caster, as it does when it
// is passed as a call argument, put in a tuple, bound to a keyword or assigned to another lookup,
// or that is given to try_cast, ends the process under nanobind 2.9 when the lookup fails: those
// are noexcept. Here every such use fails to compile instead. Make the value an object first:
// f(nb::object(obj.attr("x"))).
#pragma once

#include <nanobind/nanobind.h>

namespace nanobind::detail {

// Written with the condition of the binding library's own caster of its API types, so that this
// one is the more specialised.
template <typename Impl>
struct type_caster<accessor<Impl>, enable_if_t<std::is_base_of_v<api_tag, accessor<Impl>> &&
                                               !accessor<Impl>::nb_typed>> {
    static_assert(sizeof(Impl) == 0,
                  "a lookup passed on as it is ends the process under nanobind 2.9 when it "
                  "fails: make it nb::object(...) first (src/py/support/interp/pycompat.h)");
};

}  // namespace nanobind::detail

namespace nanobind {

// try_cast is noexcept too, and makes a lookup given to it a handle inside.
template <typename T, typename Impl>
bool try_cast(const detail::accessor<Impl>&, T&, bool = true) {
    static_assert(sizeof(Impl) == 0,
                  "a lookup given to try_cast ends the process under nanobind 2.9 when it "
                  "fails: make it nb::object(...) first (src/py/support/interp/pycompat.h)");
    return false;
}

}  // namespace nanobind
