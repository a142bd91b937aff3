#include "py/support/trade/book_ops.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "core/text/repr.h"
#include "py/support/interp/args.h"
#include "py/support/interp/kept_answers.h"
#include "py/support/interp/pycompat.h"
#include "py/support/records/record.h"

namespace korvex::py {

PyObject* new_text(std::string_view s) {
    const auto size = static_cast<Py_ssize_t>(s.size());
    const bool ascii = std::all_of(s.begin(), s.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) return ascii_text(s);
    PyObject* o = PyUnicode_DecodeUTF8(s.data(), size, nullptr);
    if (!o) throw nb::python_error();
    return o;
}

PyObject* ascii_text(std::string_view s) {
    PyObject* o = PyUnicode_New(static_cast<Py_ssize_t>(s.size()), 127);
    if (!o) throw nb::python_error();
    if (!s.empty()) std::memcpy(PyUnicode_1BYTE_DATA(o), s.data(), s.size());
    return o;
}

nb::object text_list(std::span<const std::string_view> texts) {
    nb::object list = nb::steal(PyList_New(static_cast<Py_ssize_t>(texts.size())));
    if (!list.is_valid()) throw nb::python_error();
    for (std::size_t i = 0; i < texts.size(); ++i)
        PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), new_text(texts[i]));
    return list;
}

namespace {

bool holds(PyObject* text, std::string_view s) {
    return text && static_cast<std::size_t>(PyUnicode_GET_LENGTH(text)) == s.size() &&
           std::memcmp(PyUnicode_1BYTE_DATA(text), s.data(), s.size()) == 0;
}

}  // namespace

PyObject* TextCache::text(std::string_view s) {
    if (holds(last_, s)) {
        Py_INCREF(last_);
        return last_;
    }
    if (s.size() > kLongest) return new_text(s);
    std::uint32_t hash = 2166136261u;  // FNV-1a
    unsigned char high = 0;
    for (char c : s) {
        const auto b = static_cast<unsigned char>(c);
        hash = (hash ^ b) * 16777619u;
        high |= b;
    }
    if (high >= 0x80) return new_text(s);
    PyObject*& slot = slots_[(hash ^ (hash >> 16)) % kSlots];
    if (!holds(slot, s)) {
        PyObject* made = ascii_text(s);
        Py_XSETREF(slot, made);
    }
    last_ = slot;  // borrowed: the slot holds it
    Py_INCREF(slot);
    return slot;
}

nb::object get_attr(nb::handle obj, PyObject* name) {
    PyObject* v = PyObject_GetAttr(obj.ptr(), name);
    if (!v) throw nb::python_error();
    return nb::steal(v);
}

nb::object instance_attr(nb::handle obj, PyObject* name) {
    return FieldReader(obj).get(name);
}

void set_attr(nb::handle obj, PyObject* name, nb::handle value) {
    if (PyObject_SetAttr(obj.ptr(), name, value.ptr()) != 0) throw nb::python_error();
}
void set_attr(nb::handle obj, PyObject* name, std::string_view value) {
    set_attr(obj, name, nb::steal(new_text(value)));
}
void set_attr(nb::handle obj, PyObject* name, std::int64_t value) {
    set_attr(obj, name, nb::int_(value));
}

bool is_empty_text(nb::handle v) {
    return PyUnicode_Check(v.ptr()) && PyUnicode_GET_LENGTH(v.ptr()) == 0;
}

std::string_view code_text(nb::handle v) {
    return PyUnicode_Check(v.ptr()) ? utf8(v) : std::string_view("\x7f", 1);
}

nb::object stripped(nb::handle v) {
    static PyObject* const strip = PyUnicode_InternFromString("strip");
    PyObject* r = PyObject_CallMethodObjArgs(v.ptr(), strip, nullptr);
    if (!r) throw nb::python_error();
    return nb::steal(r);
}

nb::object make_plain(PyObject* type) {
    return new_record(type);
}

nb::object appended(nb::handle text, nb::handle marker) {
    PyObject* r = PyNumber_Add(text.ptr(), marker.ptr());
    if (!r) throw nb::python_error();
    return nb::steal(r);
}

nb::handle find(const nb::dict& table, nb::handle key) {
    PyObject* v = PyDict_GetItemWithError(table.ptr(), key.ptr());
    if (!v && PyErr_Occurred()) throw nb::python_error();
    return v;
}

void file(const nb::dict& table, nb::handle key, nb::handle value) {
    if (PyDict_SetItem(table.ptr(), key.ptr(), value.ptr()) != 0) throw nb::python_error();
}

namespace {

bool is_whole(double d) {
    return std::trunc(d) == d && std::fabs(d) < 9.2e18;
}

}  // namespace

std::int64_t quantity(const char* owner, PyObject* name, nb::handle v) {
    if (PyLong_Check(v.ptr())) {
        const long long n = PyLong_AsLongLong(v.ptr());
        if (n == -1 && PyErr_Occurred()) throw nb::python_error();
        return n;
    }
    if (PyFloat_Check(v.ptr())) {
        const double d = PyFloat_AS_DOUBLE(v.ptr());
        if (is_whole(d)) return static_cast<std::int64_t>(d);
    }
    PyErr_Format(PyExc_TypeError, "%s.%U holds %s, not an integer quantity", owner, name,
                 Py_TYPE(v.ptr())->tp_name);
    throw nb::python_error();
}

bool is_quantity(nb::handle v) {
    if (PyBool_Check(v.ptr())) return false;
    if (PyLong_Check(v.ptr())) {
        int overflow = 0;
        const long long n = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
        if (n == -1 && PyErr_Occurred()) throw nb::python_error();
        return !overflow;
    }
    return PyFloat_Check(v.ptr()) && is_whole(PyFloat_AS_DOUBLE(v.ptr()));
}

FieldReader::FieldReader(nb::handle obj) : obj_(obj), dict_(nb::none()) {
    if (Py_TYPE(obj.ptr())->tp_getattro != PyObject_GenericGetAttr) return;
    PyObject* dict = PyObject_GenericGetDict(obj.ptr(), nullptr);
    if (!dict) {  // an object without one: getattr() reads it
        PyErr_Clear();
        return;
    }
    dict_ = nb::steal(dict);
}

nb::object FieldReader::get(PyObject* name) const {
    if (!dict_.is_none()) {
        // A data descriptor of the class comes before the dictionary, as in getattr().
        PyObject* found = compat::type_lookup(Py_TYPE(obj_.ptr()), name);
        if (!found || !Py_TYPE(found)->tp_descr_set) {
            if (PyObject* v = PyDict_GetItemWithError(dict_.ptr(), name)) return nb::borrow(v);
            if (PyErr_Occurred()) throw nb::python_error();
        }
    }
    return get_attr(obj_, name);
}

namespace {

PyObject* name_of(PyObject* name) {
    return name;
}
PyObject* name_of(const nb::object& name) {
    return name.ptr();
}

enum class Access { kRead, kStore };

// Whether `type` reads (or stores) `names` the interpreter's own way, with no data descriptor of
// any of them; the answer is kept while the class is unchanged (its version tag), for the few
// classes read and filled over and over.
template <class Name>
bool plain_names(PyTypeObject* type, std::span<const Name> names, Access access) {
    if (access == Access::kRead ? type->tp_getattro != PyObject_GenericGetAttr
                                : type->tp_setattro != PyObject_GenericSetAttr)
        return false;
    struct Seen {
        PyTypeObject* type = nullptr;
        const void* names = nullptr;
        unsigned int version = 0;
        Access access = Access::kRead;
    };
    // The two answers for one list are kept apart.
    const auto* key = static_cast<const char*>(static_cast<const void*>(names.data()));
    Seen& s = kept_answer<Seen>(key + static_cast<int>(access));
    if (s.type == type && s.names == names.data() && s.access == access && s.version != 0 &&
        s.version == compat::type_version(type))
        return true;
    for (const Name& name : names) {
        PyObject* found =
            compat::type_lookup(type, name_of(name));  // borrowed; gives a version tag
        if (found && Py_TYPE(found)->tp_descr_set) return false;
    }
    s = {type, names.data(), compat::type_version(type), access};
    return true;
}

template <class Name>
bool read_names_in_order(nb::handle obj, std::span<const Name> names,
                         std::span<nb::object> values) {
    if (!plain_names(Py_TYPE(obj.ptr()), names, Access::kRead)) return false;
    nb::object dict = nb::steal(PyObject_GenericGetDict(obj.ptr(), nullptr));
    if (!dict.is_valid()) {
        PyErr_Clear();
        return false;
    }
    Py_ssize_t at = 0;
    PyObject *key, *value;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (!PyDict_Next(dict.ptr(), &at, &key, &value) || key != name_of(names[i])) return false;
        values[i] = nb::borrow(value);
    }
    return true;
}

}  // namespace

bool read_in_order(nb::handle obj, std::span<PyObject* const> names, std::span<nb::object> values) {
    return read_names_in_order(obj, names, values);
}

bool read_in_order(nb::handle obj, std::span<const nb::object> names,
                   std::span<nb::object> values) {
    return read_names_in_order(obj, names, values);
}

bool stores_in_dict(PyTypeObject* type, std::span<PyObject* const> names) {
    return plain_names(type, names, Access::kStore);
}

bool stores_in_dict(PyTypeObject* type, std::span<const nb::object> names) {
    return plain_names(type, names, Access::kStore);
}

void read_request(nb::handle obj, std::span<PyObject* const> names, RequestFields& t) {
    const std::size_t n = names.size();
    if (n > RequestFields::kCapacity) throw std::length_error("request has too many fields");
    t.count = n;
    t.from_dict = read_in_order(obj, names, t.value);
    if (!t.from_dict) {
        const FieldReader fields(obj);
        for (std::size_t i = 0; i < n; ++i) t.value[i] = fields.get(names[i]);
    }
    for (std::size_t i = 0; i < n; ++i) {
        PyObject* p = t.value[i].ptr();
        if (PyUnicode_CheckExact(p)) {
            t.text[i] = utf8(t.value[i]);
            continue;
        }
        if (PyLong_CheckExact(p)) {
            int overflow = 0;
            const long long x = PyLong_AsLongLongAndOverflow(p, &overflow);
            if (!overflow && !(x == -1 && PyErr_Occurred())) {
                t.text[i] = t.formatted[i] = text::int_repr(x);
                continue;
            }
            PyErr_Clear();
        } else if (PyFloat_CheckExact(p)) {
            t.text[i] = t.formatted[i] = text::float_repr(PyFloat_AS_DOUBLE(p));
            continue;
        }
        nb::object s = nb::steal(PyObject_Str(p));
        if (!s.is_valid()) throw nb::python_error();
        t.text[i] = t.formatted[i] = utf8(s);
    }
}

nb::object request_argument(const char* qualname, nb::args args, nb::kwargs kwargs) {
    const std::size_t skip = PyTuple_GET_SIZE(args.ptr()) == 2 ? 1 : 0;
    return bind_arguments(qualname, {{"obj", {}}}, args.ptr(), kwargs.ptr(), skip)[0];
}

}  // namespace korvex::py
