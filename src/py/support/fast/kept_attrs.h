// Attributes of one object read over and over (a client's state and callbacks, at every received
// frame), each what getattr() gives at that moment. A value looked up is kept while the object's
// class and attribute dictionary are unchanged (kept_answer.h), so a value set between two reads
// (on the object, on its class, by another thread, or by deleting it or giving the object another
// class) is the one read next. Where a lookup runs code (a class with its own attribute access, a
// descriptor under the name) or changes cannot be told (kept_answer.h), each read is a lookup.
// Needs the interpreter lock; never releases it.
#pragma once

#include <nanobind/nanobind.h>

#include <vector>

#include "py/support/fast/kept_answer.h"

namespace korvex::py {

namespace nb = nanobind;

class KeptAttrs {
  public:
    explicit KeptAttrs(nb::handle obj) : obj_(obj) {}
    KeptAttrs(const KeptAttrs&) = delete;
    KeptAttrs& operator=(const KeptAttrs&) = delete;

    // Makes every later store to the attributes of `obj`, a new object, pass through an attribute
    // dictionary whose changes are told, so that its reads can be kept. Raises the interpreter's
    // error.
    static void prepare(nb::handle obj);

    // getattr(obj, name), `name` an interned text.
    nb::object get(PyObject* name) {
        if (unchanged())
            for (const AttrValue& a : values_)
                if (a.name == name) return a.value;
        return look_up(name);
    }

  private:
    bool unchanged() const {
        return type_ && Py_TYPE(obj_.ptr()) == type_ && class_stamp_.holds(type_) &&
               *dict_slot_ == dict_.ptr() && dict_stamp_.holds(dict_.ptr());
    }
    void stamp();
    nb::object look_up(PyObject* name);

    struct AttrValue {
        PyObject* name;
        nb::object value;
    };
    nb::handle obj_;
    // What the values were looked up under: the object's class, the slot of its attribute
    // dictionary and the dictionary in it, with their stamps. No class: nothing is kept.
    PyTypeObject* type_ = nullptr;
    ChangeStamp class_stamp_;
    PyObject** dict_slot_ = nullptr;
    nb::object dict_;
    ChangeStamp dict_stamp_;
    bool unstamped_ = false;  // the last try found none
    std::vector<AttrValue> values_;
};

}  // namespace korvex::py
