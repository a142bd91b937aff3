// What the shortcuts past the interpreter (fast_paths.h) rely on of its internals, beyond its
// stable interface, version by version: how a change of a class or a dictionary is told, where
// an object keeps its attributes, and the interpreter's own lookup in a class. Only the code of
// this folder includes it; pycompat.h has the other differences between the versions.
#pragma once

#include <Python.h>
#include <nanobind/nanobind.h>

#include <cstddef>
#include <cstdint>

#include "py/support/interp/pycompat.h"

namespace korvex::py::compat {

// ---- What tells that a class or a dictionary changed (kept_answer.h builds on it) ----------

// From 3.12 the interpreter tells watchers of changes; before, version tags tell them.
inline constexpr bool kChangeNotices = PY_VERSION_HEX >= 0x030C0000;

// The version tag of the class `type`, which changes with the class and with each of its bases,
// given to it now (by a lookup of `name`, an interned text, below 3.12) when it has none; 0 when
// the interpreter gives it none (it gives a class only so many). From 3.12 the changes of a
// watched class are told only while it holds one.
inline unsigned int class_version(PyTypeObject* type, [[maybe_unused]] PyObject* name) {
#if PY_VERSION_HEX >= 0x030C0000
    return PyUnstable_Type_AssignVersionTag(type) ? type->tp_version_tag : 0;
#else
    if (!(type->tp_flags & Py_TPFLAGS_VALID_VERSION_TAG)) _PyType_Lookup(type, name);
    return (type->tp_flags & Py_TPFLAGS_VALID_VERSION_TAG) ? type->tp_version_tag : 0;
#endif
}

// The tag class_version() gave, as the class holds it now: 0 once it changed.
inline unsigned int held_class_version(PyTypeObject* type) {
#if PY_VERSION_HEX >= 0x030C0000
    return type->tp_version_tag;
#else
    return (type->tp_flags & Py_TPFLAGS_VALID_VERSION_TAG) ? type->tp_version_tag : 0;
#endif
}

// The version of the dictionary `dict`, which changes with every change of it and is never given
// to two dictionaries. Below 3.12 only (0 from 3.12, which deprecates it: watchers tell there).
inline std::uint64_t dict_version([[maybe_unused]] PyObject* dict) {
#if PY_VERSION_HEX >= 0x030C0000
    return 0;
#else
    return reinterpret_cast<PyDictObject*>(dict)->ma_version_tag;
#endif
}

// Called before each change of a watched dictionary or class (a store into the dictionary, a
// removal, its clearing, a merge into it; a store into the class or one of its bases, new bases),
// and at a dictionary's end with `ended`. It must not fail and must be quick.
using ChangeNotice = void (*)(PyObject* object, bool ended);

// The ids of the dictionary and class watchers registered for a ChangeNotice: -1 for one the
// interpreter has none left of (there are few per process), and always below 3.12.
struct Watchers {
    int dicts = -1;
    int classes = -1;
};

#if PY_VERSION_HEX >= 0x030C0000
namespace watcher_detail {
// The notice of this module's watchers: a module registers them at most once.
inline ChangeNotice notice = nullptr;
inline int dict_changed(PyDict_WatchEvent event, PyObject* dict, PyObject*, PyObject*) {
    notice(dict, event == PyDict_EVENT_DEALLOCATED);
    return 0;
}
inline int class_changed(PyTypeObject* type) {
    notice(reinterpret_cast<PyObject*>(type), false);
    return 0;
}
}  // namespace watcher_detail

inline Watchers add_watchers(ChangeNotice notice) {
    watcher_detail::notice = notice;
    Watchers w{PyDict_AddWatcher(watcher_detail::dict_changed),
               PyType_AddWatcher(watcher_detail::class_changed)};
    if (w.dicts < 0 || w.classes < 0) PyErr_Clear();
    return w;
}

// Watches the dictionary `dict` (the class `type`) with `w`: false when it cannot.
inline bool watch(const Watchers& w, PyObject* dict) {
    if (w.dicts < 0) return false;
    if (PyDict_Watch(w.dicts, dict) == 0) return true;
    PyErr_Clear();
    return false;
}
inline bool watch(const Watchers& w, PyTypeObject* type) {
    if (w.classes < 0) return false;
    if (PyType_Watch(w.classes, reinterpret_cast<PyObject*>(type)) == 0) return true;
    PyErr_Clear();
    return false;
}
#else
inline Watchers add_watchers(ChangeNotice) {
    return {};
}
inline bool watch(const Watchers&, PyObject*) {
    return false;
}
inline bool watch(const Watchers&, PyTypeObject*) {
    return false;
}
#endif

// The interpreter's dictionary (pycompat.h) where the modules share their watchers, borrowed; null
// below 3.12, which has no watchers.
inline PyObject* watchers_dict() {
#if PY_VERSION_HEX >= 0x030C0000
    return interpreter_dict();
#else
    return nullptr;
#endif
}

// Whether the interpreter's own code specializes its store of an attribute whose class holds a
// value under the name (a record's default): below 3.12 it does; from 3.12 each such store takes
// setattr()'s whole way.
inline constexpr bool kSpecializedStoresOverClassValues = PY_VERSION_HEX < 0x030C0000;

// ---- Stores into a new object's inline values (3.13 only) ------------------------------------
//
// On 3.13 an ordinary object keeps its attributes beside it, as inline values: a slot per name of
// its class's shared keys, and the order in which they were stored. A store of a name the class's
// keys already hold, into an object with no attributes yet and no attribute dictionary, puts the
// value at that name's slot and appends the slot to the order: setattr() does nothing else there
// once its lookup in the class found nothing that takes the store itself. The slots are learned
// from what setattr() left on an object of the class (inline_slots), never computed.
// The layout is the interpreter's own (Include/internal/pycore_dict.h and pycore_object.h of
// 3.13), which no public call reaches; not on a free-threaded build.
#if PY_VERSION_HEX >= 0x030D0000 && PY_VERSION_HEX < 0x030E0000 && !defined(Py_GIL_DISABLED)
inline constexpr bool kInlineStores = true;
#else
inline constexpr bool kInlineStores = false;
#endif

// Where setattr() put each of a list of fields on objects of one class.
struct InlineSlots {
    const void* keys = nullptr;  // the class's shared keys they are slots of; null: none
    std::uint8_t at[64] = {};    // the slot of each field, in the order of the fields
};

#if PY_VERSION_HEX >= 0x030D0000 && PY_VERSION_HEX < 0x030E0000 && !defined(Py_GIL_DISABLED)
namespace inline_detail {
struct Values {  // the interpreter's struct _dictvalues
    std::uint8_t capacity;
    std::uint8_t size;
    std::uint8_t embedded;
    std::uint8_t valid;
    PyObject* values[1];
};
inline Values* values_of(PyObject* obj) {
    return reinterpret_cast<Values*>(reinterpret_cast<char*>(obj) + Py_TYPE(obj)->tp_basicsize);
}
inline std::uint8_t* order_of(Values* v) {
    return reinterpret_cast<std::uint8_t*>(&v->values[v->capacity]);
}
inline PyObject* managed_dict(PyObject* obj) {  // stored before the object's header
    return reinterpret_cast<PyObject**>(obj)[-3];
}
inline const void* shared_keys(PyTypeObject* type) {
    return reinterpret_cast<PyHeapTypeObject*>(type)->ht_cached_keys;
}
}  // namespace inline_detail

// Whether `obj` keeps its attributes inline and holds none yet, with no attribute dictionary.
inline bool inline_and_empty(PyObject* obj) {
    using namespace inline_detail;
    PyTypeObject* type = Py_TYPE(obj);
    if (!PyType_HasFeature(type, Py_TPFLAGS_INLINE_VALUES) ||
        !PyType_HasFeature(type, Py_TPFLAGS_HEAPTYPE) ||
        type->tp_setattro != PyObject_GenericSetAttr)
        return false;
    const Values* v = values_of(obj);
    return v->valid && v->embedded && v->size == 0 && !managed_dict(obj);
}

// Where setattr() just put `values` (stored in their order as the fields of an object that held no
// attributes before): empty unless each is in its own slot of the class's keys, in that order.
inline InlineSlots inline_slots(PyObject* obj, const PyObject* const* values, std::size_t count) {
    using namespace inline_detail;
    PyTypeObject* type = Py_TYPE(obj);
    InlineSlots slots;
    if (count > sizeof slots.at || !PyType_HasFeature(type, Py_TPFLAGS_INLINE_VALUES) ||
        !shared_keys(type) || managed_dict(obj))
        return {};
    Values* v = values_of(obj);
    if (!v->valid || v->size != count) return {};
    const std::uint8_t* order = order_of(v);
    for (std::size_t i = 0; i < count; ++i) {
        if (order[i] >= v->capacity || v->values[order[i]] != values[i]) return {};
        slots.at[i] = order[i];
    }
    slots.keys = shared_keys(type);
    return slots;
}

// Stores `values` at `slots` of `obj` as setattr() would, when `obj` holds no attributes yet and
// its class still has the keys the slots were learned on; false (nothing stored) otherwise.
// REQUIRES: the slots were learned on Py_TYPE(obj), the class is unchanged since, and neither it
// nor a base holds a data descriptor under one of the fields' names.
inline bool store_into_new(PyObject* obj, const InlineSlots& slots, PyObject* const* values,
                           std::size_t count) {
    using namespace inline_detail;
    if (!slots.keys || shared_keys(Py_TYPE(obj)) != slots.keys || !inline_and_empty(obj))
        return false;
    Values* v = values_of(obj);
    std::uint8_t* order = order_of(v);
    for (std::size_t i = 0; i < count; ++i) {
        v->values[slots.at[i]] = Py_NewRef(values[i]);
        order[i] = slots.at[i];
    }
    v->size = static_cast<std::uint8_t>(count);
    return true;
}
#else
inline bool inline_and_empty(PyObject*) {
    return false;
}
inline InlineSlots inline_slots(PyObject*, const PyObject* const*, std::size_t) {
    return {};
}
inline bool store_into_new(PyObject*, const InlineSlots&, PyObject* const*, std::size_t) {
    return false;
}
#endif

// The slot of the attribute dictionary through which every store to the attributes of `obj`
// passes (the dictionary made now, when its values were stored without one); null when it has none
// that does. From 3.13 an ordinary object keeps its attributes inline, beside it, and a store
// there passes no dictionary by (no version changes, no watcher hears of it), also once one was
// made for it: such an object has none until attributes_into_dict(). The slot stays where it
// is; the dictionary in it may be replaced (obj.__dict__ = ...).
inline PyObject** attribute_dict_slot(PyObject* obj) {
    PyObject** slot = _PyObject_GetDictPtr(obj);
    if (!slot || !*slot) return nullptr;
#if PY_VERSION_HEX >= 0x030D0000
    // A dictionary that shares the object's inline values is a split one.
    if (PyType_HasFeature(Py_TYPE(obj), Py_TPFLAGS_INLINE_VALUES) &&
        reinterpret_cast<PyDictObject*>(*slot)->ma_values)
        return nullptr;
#endif
    return slot;
}

// Gives `obj` an attribute dictionary of its own through which every later store passes
// (attribute_dict_slot), with the attributes it holds, in their order: from 3.13 its inline
// values are left for a new dictionary, set through the class's __dict__ (past a __setattr__ of
// the class) as `obj.__dict__ = dict(vars(obj))` sets it. Elsewhere (and for an object without
// inline values) it does nothing. Raises the interpreter's error.
inline void attributes_into_dict([[maybe_unused]] PyObject* obj) {
#if PY_VERSION_HEX >= 0x030D0000
    if (!PyType_HasFeature(Py_TYPE(obj), Py_TPFLAGS_INLINE_VALUES) || attribute_dict_slot(obj))
        return;
    nanobind::object name = nanobind::steal(PyUnicode_InternFromString("__dict__"));
    nanobind::object held = nanobind::steal(PyObject_GenericGetDict(obj, nullptr));
    nanobind::object own = nanobind::steal(PyDict_New());
    if (!name.is_valid() || !held.is_valid() || !own.is_valid() ||
        PyDict_Update(own.ptr(), held.ptr()) != 0 ||
        PyObject_GenericSetAttr(obj, name.ptr(), own.ptr()) != 0)
        throw nanobind::python_error();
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
    // Managed by the interpreter (from 3.11) or stored at the end of a variable-sized object.
    PyObject* dict = PyObject_GenericGetDict(obj, nullptr);
    const int holds = dict ? PyDict_Contains(dict, name) : -1;
    Py_XDECREF(dict);
    if (holds < 0) PyErr_Clear();
    return holds != 0;
}

}  // namespace korvex::py::compat
