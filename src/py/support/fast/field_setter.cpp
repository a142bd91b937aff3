#include "py/support/fast/field_setter.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <string>

#include "py/support/fast/interpreter_internals.h"
#include "py/support/fast/kept_answer.h"
#include "py/support/interp/args.h"
#include "py/support/interp/attrs.h"
#include "py/support/interp/errors.h"
#include "py/support/interp/interned.h"
#include "py/support/interp/made_once.h"
#include "py/support/interp/pycompat.h"
#include "py/support/interp/python_defined.h"

namespace korvex::py {

namespace {

// Below this many fields the call into the interpreter costs more than it saves.
constexpr std::size_t kFewFields = 6;

// def store(r, v0, v1, ...): r.<name0> = v0; r.<name1> = v1; ...
// Null when a name is not an ASCII identifier (the compiler normalizes the others: a name that
// starts with the ligature U+FB01 would be stored as one that starts with "fi"), or is a keyword
// (the compiler refuses the text).
PyObject* compile_store(const std::vector<PyObject*>& names) {
    std::string params = "r", body;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (!PyUnicode_IS_ASCII(names[i]) || PyUnicode_IsIdentifier(names[i]) != 1) return nullptr;
        std::string v = std::to_string(i);
        v.insert(v.begin(), 'v');
        params.append(", ").append(v);
        body.append("    r.").append(utf8(names[i])).append(" = ").append(v).append("\n");
    }
    try {
        return defined("def store(" + params + "):\n" + body, "store").release().ptr();
    } catch (nb::python_error& e) {
        if (!e.matches(PyExc_SyntaxError)) throw;
        return nullptr;
    }
}

// Whether the interpreter's own code keeps where the compiled store puts each of `names` on an
// object of `type`: always below 3.12; from 3.12 only where the class holds nothing under any
// of them (a record's default), an answer kept while the class is unchanged.
bool stores_specialize(PyTypeObject* type, const std::vector<PyObject*>& names) {
    if constexpr (compat::kSpecializedStoresOverClassValues) return true;
    return kept_answer<bool>(names.data(), type, [&] {
        for (PyObject* name : names)
            if (compat::type_lookup(type, name)) return false;
        return true;
    });
}

}  // namespace

FieldSetter::FieldSetter(std::vector<PyObject*> names) : names_(std::move(names)) {
    if (names_.size() > kMaxFields) raise_error(PyExc_RuntimeError, "record has too many fields");
    if (kFastPaths && names_.size() >= kFewFields) store_ = compile_store(names_);
}

void FieldSetter::set(PyObject* record, std::span<PyObject* const> values) const {
    if (!kFastPaths || !compat::kInlineStores || !compat::inline_and_empty(record))
        return store(record, values);
    PyTypeObject* type = Py_TYPE(record);
    bool stored = false;
    const compat::InlineSlots slots = slots_.get(type, [&] {
        // A descriptor that takes a store may put the value anywhere, also at another name's
        // slot, where what it left would pass for a plain store: its class has no slots.
        const bool plain = !holds_data_descriptor(type, names_);
        store(record, values);
        stored = true;
        return plain ? compat::inline_slots(record, values.data(), values.size())
                     : compat::InlineSlots{};
    });
    if (!stored && !compat::store_into_new(record, slots, values.data(), values.size()))
        store(record, values);
}

void FieldSetter::store(PyObject* record, std::span<PyObject* const> values) const {
    if (!store_ || !stores_specialize(Py_TYPE(record), names_)) {
        for (std::size_t i = 0; i < values.size(); ++i)
            set_record_field(record, names_[i], values[i]);
        return;
    }
    PyObject* args[kMaxFields + 1];
    args[0] = record;
    for (std::size_t i = 0; i < values.size(); ++i) args[i + 1] = values[i];
    PyObject* done = compat::vectorcall(store_, args, values.size() + 1, nullptr);
    if (!done) throw nb::python_error();
    Py_DECREF(done);
}

void FieldBatch::add_new(PyObject* name, PyObject* value) {
    const std::size_t at = values_.size();
    values_.add(value);
    names_[at] = name;
}

void FieldBatch::add(const char* name, nb::handle value) {
    add(interned(name), value);
}

void FieldBatch::copy(nb::handle from, std::initializer_list<const char*> names) {
    const FieldReader fields(from);
    for (const char* name : names) copy(fields, interned(name));
}

void FieldBatch::set_on(nb::handle record) const {
    // The few lists of names the package sets, each with its setter. A deque: a setter runs
    // interpreter code, meanwhile another thread may add one, and this one must stay where it is.
    using Setters = std::deque<std::pair<std::vector<PyObject*>, FieldSetter>>;
    static constinit MadeOnce<Setters> setters{[] { return std::make_unique<Setters>(); }};
    const std::span<PyObject* const> names(names_.data(), values_.size());
    for (const auto& [listed, setter] : *setters)
        if (std::equal(listed.begin(), listed.end(), names.begin(), names.end()))
            return setter.set(record.ptr(), values_.view());
    std::vector<PyObject*> listed(names.begin(), names.end());
    FieldSetter made(listed);
    setters->emplace_back(std::move(listed), std::move(made))
        .second.set(record.ptr(), values_.view());
}

}  // namespace korvex::py
