#include "py/support/fast/kept_answer.h"

#include <nanobind/nanobind.h>

#include <memory>
#include <new>
#include <unordered_map>

#include "py/support/fast/fast_paths.h"
#include "py/support/interp/interned.h"
#include "py/support/interp/made_once.h"

namespace korvex::py {

namespace nb = nanobind;

namespace {

// ---- The change counts of the watched objects, from 3.12 ---------------------------------

// What the modules of a process share of the watchers: the change count of an object, watched
// from then on; null when it cannot be watched. Plain C layout, in a capsule of the interpreter's
// own dictionary; the module that offered it first registered the watchers and keeps the counts.
struct ChangeCounts {
    const std::uint64_t* (*of_dict)(PyObject* dict) noexcept;
    const std::uint64_t* (*of_class)(PyTypeObject* type) noexcept;
};
constexpr const char kCountsName[] = "korvex.change_counts.1";

// One watched object's count, raised at each change. Kept for the life of the process (a stamp
// may still point at it): once its object ends, it counts for another, on from where it was.
struct Count {
    std::uint64_t changes = 0;
    const void* object = nullptr;
    PyObject* end_ref = nullptr;  // a class's weak reference, which tells its end
    Count* next_spare = nullptr;
};

// This module's counts, when its ChangeCounts is the one the process shares.
struct Counts {
    compat::Watchers watchers;
    std::unordered_map<const void*, Count*> by_object;
    std::unordered_map<PyObject*, Count*> by_end_ref;
    Count* spares = nullptr;
};
Counts* counts = nullptr;

// The object's count ends with it: raised, and made a spare.
void forget(Count* c) {
    ++c->changes;
    counts->by_object.erase(c->object);
    c->object = nullptr;
    c->next_spare = counts->spares;
    counts->spares = c;
}

void changed(PyObject* object, bool ended) {
    if (!counts) return;
    auto found = counts->by_object.find(object);
    if (found == counts->by_object.end()) return;
    if (ended) return forget(found->second);
    ++found->second->changes;
}

// The callback of a class's weak reference, when the class ends.
PyObject* class_ended(PyObject*, PyObject* ref) noexcept {
    if (auto found = counts->by_end_ref.find(ref); found != counts->by_end_ref.end()) {
        Count* c = found->second;
        counts->by_end_ref.erase(found);
        c->end_ref = nullptr;
        forget(c);
        Py_DECREF(ref);
    }
    Py_RETURN_NONE;
}
constinit PyMethodDef class_end_def = {"_class_ended", &class_ended, METH_O, nullptr};

// A count for `object` (new, or a spare), entered under it; null when the table cannot grow.
Count* count_for(const void* object) noexcept {
    Count* c = counts->spares;
    try {
        if (!c) c = new Count;
        counts->by_object.emplace(object, c);
    } catch (const std::bad_alloc&) {
        if (c != counts->spares) delete c;
        return nullptr;
    }
    if (c == counts->spares) counts->spares = c->next_spare;
    c->object = object;
    return c;
}

const std::uint64_t* count_of_dict(PyObject* dict) noexcept {
    if (!counts) return nullptr;
    if (auto found = counts->by_object.find(dict); found != counts->by_object.end())
        return &found->second->changes;
    if (!compat::watch(counts->watchers, dict)) return nullptr;
    Count* c = count_for(dict);
    return c ? &c->changes : nullptr;
}

const std::uint64_t* count_of_class(PyTypeObject* type) noexcept {
    if (!counts) return nullptr;
    if (auto found = counts->by_object.find(type); found != counts->by_object.end())
        return &found->second->changes;
    static constinit MadeOnce<PyObject> on_end{
        [] { return nb::steal(PyCFunction_New(&class_end_def, nullptr)); }};
    PyObject* end_ref = nullptr;
    try {
        end_ref = PyWeakref_NewRef(reinterpret_cast<PyObject*>(type), on_end.get());
    } catch (const nb::python_error&) {
    }
    if (!end_ref || !compat::watch(counts->watchers, type)) {
        PyErr_Clear();
        Py_XDECREF(end_ref);
        return nullptr;
    }
    Count* c = count_for(type);
    try {
        if (c) counts->by_end_ref.emplace(end_ref, c);
    } catch (const std::bad_alloc&) {
        forget(c);
        c = nullptr;
    }
    if (!c) {
        Py_DECREF(end_ref);
        return nullptr;
    }
    c->end_ref = end_ref;
    return &c->changes;
}

constinit ChangeCounts own_counts = {&count_of_dict, &count_of_class};

// The counts the process shares: this module's when none were offered before (and then it
// registers the watchers), else those offered. None (null functions) where they cannot be had.
std::unique_ptr<ChangeCounts> shared_counts() {
    auto none = std::make_unique<ChangeCounts>(ChangeCounts{nullptr, nullptr});
    PyObject* interpreter = compat::watchers_dict();
    nb::object offer = nb::steal(PyCapsule_New(&own_counts, kCountsName, nullptr));
    PyObject* held = interpreter && offer.is_valid()
                         ? PyDict_SetDefault(interpreter, nb::str(kCountsName).ptr(), offer.ptr())
                         : nullptr;
    const auto* shared =
        held ? static_cast<const ChangeCounts*>(PyCapsule_GetPointer(held, kCountsName)) : nullptr;
    if (!shared) {
        PyErr_Clear();
        return none;
    }
    if (held == offer.ptr()) {
        counts = new Counts;  // never freed: the watchers stay registered
        counts->watchers = compat::add_watchers(&changed);
    }
    return std::make_unique<ChangeCounts>(*shared);
}

// The shared counts (from 3.12); none when a text for their name could not be made (retried at
// the next).
[[maybe_unused]] const ChangeCounts& change_counts() {
    static constinit MadeOnce<ChangeCounts> shared{&shared_counts};
    static constexpr ChangeCounts kNone{nullptr, nullptr};
    try {
        return *shared;
    } catch (const nb::python_error&) {
        return kNone;
    }
}

}  // namespace

ChangeStamp ChangeStamp::of(PyTypeObject* type) {
    if constexpr (!kFastPaths) return {};
    PyObject* any_name = interned("__init__");
    if constexpr (!compat::kChangeNotices) {
        const unsigned int version = compat::class_version(type, any_name);
        return version ? ChangeStamp(type, nullptr, version) : ChangeStamp();
    } else {
        // Watched first, then given a tag (a change meanwhile took it): each later change is heard.
        const ChangeCounts& shared = change_counts();
        const std::uint64_t* count = shared.of_class ? shared.of_class(type) : nullptr;
        if (!count || compat::class_version(type, any_name) == 0) return {};
        return {type, count, *count};
    }
}

ChangeStamp ChangeStamp::of(PyObject* dict) {
    if constexpr (!kFastPaths) return {};
    if constexpr (!compat::kChangeNotices) {
        return {dict, nullptr, compat::dict_version(dict)};
    } else {
        const ChangeCounts& shared = change_counts();
        const std::uint64_t* count = shared.of_dict ? shared.of_dict(dict) : nullptr;
        return count ? ChangeStamp(dict, count, *count) : ChangeStamp();
    }
}

}  // namespace korvex::py
