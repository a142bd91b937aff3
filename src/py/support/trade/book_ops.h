// Operations on the live records of an order book: attribute reads and writes by interned name,
// dictionary filing, quantities read as integers, and the text forms of request fields as
// str() writes them. Each raises the interpreter's exception on failure and needs the
// interpreter lock.
#pragma once

#include <nanobind/nanobind.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvex::py {

namespace nb = nanobind;

// UTF-8 bytes as a new interpreter text (a new reference the caller owns); raises as the strict
// UTF-8 decoder does. ASCII bytes, what the broker's frames carry, are copied without the codec.
PyObject* new_text(std::string_view s);
// ASCII bytes (the caller knows they are) as a new interpreter text, copied without a codec.
PyObject* ascii_text(std::string_view s);
// A new list of the texts, each as new_text() makes it.
nb::object text_list(std::span<const std::string_view> texts);

// The texts of one column of received records, kept for reuse while the same bytes come again
// (a product's id, a contract's names, a time to the second): a small table indexed by a hash of
// the bytes, for short ASCII texts. Texts are immutable, so records may share one. Its texts
// are kept for the life of the process. Needs the interpreter lock.
class TextCache {
  public:
    // A new reference to a text of `s`, as new_text() gives.
    PyObject* text(std::string_view s);

  private:
    static constexpr std::size_t kSlots = 64;
    static constexpr std::size_t kLongest = 32;
    std::array<PyObject*, kSlots> slots_{};
    PyObject* last_ = nullptr;  // the text handed out last, tried first
};

nb::object get_attr(nb::handle obj, PyObject* name);
// obj.<name> as getattr() reads it, through a FieldReader (a client's state and callbacks, read
// for every frame).
nb::object instance_attr(nb::handle obj, PyObject* name);
void set_attr(nb::handle obj, PyObject* name, nb::handle value);
void set_attr(nb::handle obj, PyObject* name, std::string_view value);
void set_attr(nb::handle obj, PyObject* name, std::int64_t value);
inline void copy_attr(nb::handle to, nb::handle from, PyObject* name) {
    set_attr(to, name, get_attr(from, name));
}
inline void copy_attrs(nb::handle to, nb::handle from, std::initializer_list<PyObject*> names) {
    for (PyObject* name : names) copy_attr(to, from, name);
}

// Record fields set from a report's values: each name from the value at its position.
using FieldAt = std::pair<PyObject*, std::size_t>;
template <std::size_t N>
void set_fields(nb::handle rec, const std::array<nb::object, N>& values,
                std::initializer_list<FieldAt> fields) {
    for (auto [name, pos] : fields) set_attr(rec, name, values[pos]);
}

// An empty text; any other value, text or not, counts as present.
bool is_empty_text(nb::handle v);
// A code field as text; a value that is not text matches no code.
std::string_view code_text(nb::handle v);
// v.strip()
nb::object stripped(nb::handle v);
// type() with no arguments.
nb::object make_plain(PyObject* type);
// rawstatus + marker, the interpreter's concatenation.
nb::object appended(nb::handle text, nb::handle marker);

// The entry under `key`, or a null handle.
nb::handle find(const nb::dict& table, nb::handle key);
void file(const nb::dict& table, nb::handle key, nb::handle value);

// A quantity held by `owner`'s field `name`: an integer, or a whole float read as its integer;
// TypeError naming the field otherwise.
std::int64_t quantity(const char* owner, PyObject* name, nb::handle v);
inline std::int64_t quantity_of(const char* owner, nb::handle record, PyObject* name) {
    return quantity(owner, name, get_attr(record, name));
}
// Whether `v` is a number of lots that quantity() reads: an integer within 64 bits (not a
// bool, which would go out as "True"), or a whole float.
bool is_quantity(nb::handle v);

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

// A request's fields read by name, and their text forms as str() writes them; views stay valid
// while this object lives. Fixed capacity, so reading a request allocates only for fields that
// are neither text nor a small number.
struct RequestFields {
    static constexpr std::size_t kCapacity = 40;
    std::array<std::string_view, kCapacity> text{};
    std::array<nb::object, kCapacity> value;  // the fields as getattr() gave them
    std::array<std::string, kCapacity> formatted;
    std::size_t count = 0;
    // Read in one pass over the object's attribute dictionary (read_in_order): while that is
    // unchanged, getattr() gives `value` again.
    bool from_dict = false;
    std::span<const std::string_view> view() const { return {text.data(), count}; }
};
// REQUIRES: names.size() <= RequestFields::kCapacity.
void read_request(nb::handle obj, std::span<PyObject* const> names, RequestFields& out);

// `(obj)` or `(anything, obj)`: a leading argument (the client object) is ignored.
nb::object request_argument(const char* qualname, nb::args args, nb::kwargs kwargs);

}  // namespace korvex::py
