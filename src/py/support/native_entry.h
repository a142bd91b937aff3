// Native entry points that a class of one module offers to the modules that use its objects, so
// that a hot path (an order's numbering and framing, a frame's write) runs without a call
// through the interpreter. An entry is a capsule in the class's own namespace, named like the
// attribute that holds it, with a struct of plain C function pointers: no C++ exception crosses
// between modules, failures come back as the interpreter's error set. A subclass (which may
// override what the entry stands for) has no capsule of its own, and its objects take the
// interpreter path. Runs on the caller's thread with the interpreter lock held; an entry releases
// it only where the call it stands for would (a socket's write).
#pragma once

#include <nanobind/nanobind.h>

#include <cstddef>

#include "py/support/pycompat.h"
#include "py/support/pyops.h"  // interned

namespace korvex::py {

namespace nb = nanobind;

// The entry `name` of `obj`'s own class, or null.
template <class Entry>
const Entry* native_entry(nb::handle obj, const char* name) {
    PyObject* capsule = compat::own_attr(Py_TYPE(obj.ptr()), interned(name));
    if (!capsule || !PyCapsule_IsValid(capsule, name)) return nullptr;
    return static_cast<const Entry*>(PyCapsule_GetPointer(capsule, name));
}

// Offers `entry` (static storage) as `name` on the class `cls`.
template <class Entry>
void offer_native_entry(nb::handle cls, const char* name, const Entry& entry) {
    nb::object capsule = nb::steal(PyCapsule_New(const_cast<Entry*>(&entry), name, nullptr));
    if (!capsule.is_valid()) throw nb::python_error();
    nb::setattr(cls, name, capsule);
}

// The entry of a session's socket: writes one whole frame as its sendall does.
inline constexpr const char* kNativeSendall = "_native_sendall";
struct NativeSendall {
    // 0 once written, or -1 with the interpreter's error set.
    int (*send)(PyObject* socket, const char* data, std::size_t size) noexcept;
};

}  // namespace korvex::py
