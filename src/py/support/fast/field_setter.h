// Setting many fields of a new record at once. setattr() from native code looks every name up in
// the record's class and then in its attribute layout, afresh each time; a function compiled by
// the interpreter for the names keeps, at each of its stores, where the class puts that name, as
// a constructor written in Python does. The call into the interpreter costs about what a few
// lookups do, so records of few fields are set one field at a time, and so are the fields of a
// list with a name that is not an ASCII identifier: the compiler would store some of those under
// another name (it normalizes identifiers), and so are those of a record whose class holds a
// value under a name (a default) where the interpreter's code then cannot keep where a store
// goes (compat::kSpecializedStoresOverClassValues). Where the interpreter keeps a new object's
// attributes inline (3.13), the fields of a record that holds none yet go straight to where
// setattr() put them on the record of that class before, while the class is unchanged and
// neither it nor a base holds a data descriptor (a property) under one of the names.
// Needs the interpreter lock.
#pragma once

#include <nanobind/nanobind.h>

#include <array>
#include <cstddef>
#include <initializer_list>
#include <span>
#include <vector>

#include "py/support/fast/fast_paths.h"
#include "py/support/fast/field_reader.h"
#include "py/support/fast/interpreter_internals.h"
#include "py/support/fast/kept_answer.h"
#include "py/support/interp/errors.h"

namespace korvex::py {

namespace nb = nanobind;

// Sets field `name` (an interned text) of a record to `value`, as setattr() does; on a record
// whose class keeps the interpreter's own attribute setting, without going through its dispatch.
inline void set_record_field(PyObject* record, PyObject* name, PyObject* value) {
    const int r = kFastPaths && Py_TYPE(record)->tp_setattro == PyObject_GenericSetAttr
                      ? PyObject_GenericSetAttr(record, name, value)
                      : PyObject_SetAttr(record, name, value);
    if (r != 0) throw nb::python_error();
}

class FieldSetter {
  public:
    static constexpr std::size_t kMaxFields = 64;

    // `names`: interned field names, at most kMaxFields of them.
    explicit FieldSetter(std::vector<PyObject*> names);

    // record.<names[i]> = values[i], in order, as setattr() does; raises its error.
    // REQUIRES: values.size() == the number of names.
    void set(PyObject* record, std::span<PyObject* const> values) const;

  private:
    void store(PyObject* record, std::span<PyObject* const> values) const;

    std::vector<PyObject*> names_;
    PyObject* store_ = nullptr;  // the compiled function; kept for the life of the process
    mutable KeptAnswer<compat::InlineSlots> slots_;  // where the last class's records keep them
};

// Values made for one record's fields, owned until it is filled.
class FieldValues {
  public:
    FieldValues() = default;
    FieldValues(const FieldValues&) = delete;
    FieldValues& operator=(const FieldValues&) = delete;
    ~FieldValues() {
        for (std::size_t i = 0; i < count_; ++i) Py_XDECREF(values_[i]);
    }
    // Takes the new reference `value`; raises the interpreter's error when it is null.
    void add(PyObject* value) {
        if (!value) throw nb::python_error();
        if (count_ == values_.size()) {
            Py_DECREF(value);
            raise_error(PyExc_RuntimeError, "record has too many fields");
        }
        values_[count_++] = value;
    }
    void add_borrowed(nb::handle value) { add(nb::borrow(value).release().ptr()); }
    std::span<PyObject* const> view() const { return {values_.data(), count_}; }
    std::size_t size() const { return count_; }

  private:
    std::array<PyObject*, FieldSetter::kMaxFields> values_;
    std::size_t count_ = 0;
};

// Named fields gathered in order and then set on a record in one call, through the FieldSetter
// of that list of names (made at first use and kept for the life of the process).
class FieldBatch {
  public:
    // `name`: an interned text. Takes the new reference `value` (null: raises the error set).
    void add_new(PyObject* name, PyObject* value);
    void add(PyObject* name, nb::handle value) { add_new(name, nb::borrow(value).release().ptr()); }
    void add(const char* name, nb::handle value);
    // The fields `names` of `from`, read now.
    void copy(const FieldReader& from, PyObject* name) { add(name, from.get(name)); }
    void copy(const FieldReader& from, std::initializer_list<PyObject*> names) {
        for (PyObject* name : names) copy(from, name);
    }
    void copy(nb::handle from, std::initializer_list<const char*> names);
    void set_on(nb::handle record) const;

  private:
    std::array<PyObject*, FieldSetter::kMaxFields> names_;
    FieldValues values_;
};

}  // namespace korvex::py
