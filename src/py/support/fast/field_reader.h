// Fields of an object read (and stored) past the interpreter's attribute dispatch, with what
// getattr() and setattr() would do: through the object's attribute dictionary when its class
// looks attributes up the interpreter's own way and holds no data descriptor of the name.
// Each raises the interpreter's exception on failure and needs the interpreter lock.
#pragma once

#include <nanobind/nanobind.h>

#include <span>

namespace korvex::py {

namespace nb = nanobind;

// Fields of one object read by name, with what getattr() would give: from the object's
// attribute dictionary when its class looks attributes up the interpreter's own way and holds
// no data descriptor of that name, else through getattr().
class FieldReader {
  public:
    explicit FieldReader(nb::handle obj);
    nb::object get(PyObject* name) const;

  private:
    nb::handle obj_;
    nb::object dict_;  // None: read with getattr()
};

// obj.<name> as getattr() reads it, through a FieldReader (a client's state and callbacks, read
// for every frame).
nb::object instance_attr(nb::handle obj, PyObject* name);

// getattr(obj, names[i]) for every i, into values[i], read in one pass over the object's
// attribute dictionary: true when that can be done (the class looks attributes up the
// interpreter's own way with no data descriptor of those names, and the dictionary's first
// entries are exactly those names, in that order: a record filled by its constructor or from
// its defaults); false otherwise, and then `values` is to be read name by name (FieldReader).
// REQUIRES: values.size() >= names.size(); `names` lives as long as the process (its address
// stands for the list).
bool read_in_order(nb::handle obj, std::span<PyObject* const> names, std::span<nb::object> values);
bool read_in_order(nb::handle obj, std::span<const nb::object> names, std::span<nb::object> values);

// Whether setattr() of each of `names` on an object of `type` stores the value in the object's
// attribute dictionary: the class sets attributes the interpreter's own way and holds no data
// descriptor of those names. REQUIRES: as read_in_order's `names`.
bool stores_in_dict(PyTypeObject* type, std::span<PyObject* const> names);
bool stores_in_dict(PyTypeObject* type, std::span<const nb::object> names);

// Whether the class `type` or one of its bases holds, under one of `names`, what takes a store
// (and a read) of that name itself: a data descriptor (a property included; a plain value, such
// as a record's default, is none). Looked up now.
bool holds_data_descriptor(PyTypeObject* type, std::span<PyObject* const> names);

}  // namespace korvex::py
