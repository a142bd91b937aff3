/*
 * Collects small interpreter helpers: mapping a caught C++ exception to the current interpreter
 * error, truthiness and equality that throw on failure, text conversion and joining, and running
 * source to pull out one name. Interned names live in a process-wide table that owns its
 * references. A small address-keyed cache sits in front of that table, so a repeated literal skips
 * hashing. Modules are cached by name address, and classes by namespace version.
 */
#include "py/support/interp/pyops.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <unordered_map>

#include "core/text/ascii.h"
#include "py/support/interp/args.h"
#include "py/support/interp/kept_answers.h"
#include "py/support/interp/lazy_names.h"
#include "py/support/interp/made_once.h"
#include "py/support/interp/new_text.h"

namespace korvex::py {

namespace {

// Maps a nanobind builtin exception kind to the matching interpreter type; any unlisted kind
// becomes RuntimeError.
PyObject* builtin_type(nb::exception_type type) {
    switch (type) {
        case nb::exception_type::stop_iteration:
            return PyExc_StopIteration;
        case nb::exception_type::index_error:
            return PyExc_IndexError;
        case nb::exception_type::key_error:
            return PyExc_KeyError;
        case nb::exception_type::value_error:
            return PyExc_ValueError;
        case nb::exception_type::type_error:
            return PyExc_TypeError;
        case nb::exception_type::buffer_error:
            return PyExc_BufferError;
        case nb::exception_type::import_error:
            return PyExc_ImportError;
        case nb::exception_type::attribute_error:
            return PyExc_AttributeError;
        default:
            return PyExc_RuntimeError;
    }
}

}  // namespace

// Must run inside a catch handler: the bare throw rethrows the active exception, which the
// handlers below sort from most specific to least. With no exception active, throw; calls
// std::terminate.
void set_error_from_exception() noexcept {
    try {
        throw;
    } catch (nb::python_error& e) {
        e.restore();
    } catch (const nb::builtin_exception& e) {
        PyErr_SetString(builtin_type(e.type()), e.what());
    } catch (const std::bad_cast& e) {
        PyErr_SetString(PyExc_TypeError, e.what());
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    } catch (...) {
        PyErr_SetString(PyExc_RuntimeError, "unknown native error");
    }
}

nb::object instance_method(nb::object fn) {
    // Wrapping fn makes it bind self when it is read through an instance of a class that stores
    // it.
    nb::object m = nb::steal(PyInstanceMethod_New(fn.ptr()));
    if (!m.is_valid()) throw nb::python_error();
    return m;
}

nb::object lookup_global(nb::handle globals, const char* name) {
    PyObject* v = PyDict_GetItemString(globals.ptr(), name);
    if (v) {
        if (is_stand_in(v)) refuse_lazy_read(name);
        return nb::borrow(v);
    }
    PyObject* builtins = PyEval_GetBuiltins();
    if (builtins && (v = PyDict_GetItemString(builtins, name))) return nb::borrow(v);
    PyErr_Format(PyExc_NameError, "name '%s' is not defined", name);
    throw nb::python_error();
}

bool is_true(nb::handle value) {
    int r = PyObject_IsTrue(value.ptr());
    if (r < 0) throw nb::python_error();
    return r != 0;
}

bool equals(nb::handle a, nb::handle b) {
    // Two booleans are equal only when they are the same object (a flag read on every frame).
    if (PyBool_Check(a.ptr()) && PyBool_Check(b.ptr())) return a.is(b);
    int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_EQ);
    if (r < 0) throw nb::python_error();
    return r != 0;
}

nb::str text_of(nb::handle value) {
    PyObject* s = PyObject_Str(value.ptr());
    if (!s) throw nb::python_error();
    return nb::steal<nb::str>(s);
}

std::string text_utf8(nb::handle value) {
    nb::str s = text_of(value);
    return std::string(utf8(s));
}

nb::object defined(const std::string& source, const char* name) {
    // Compiles the source as a module body; "<korvex>" is the filename tracebacks show.
    nb::object code = nb::steal(Py_CompileString(source.c_str(), "<korvex>", Py_file_input));
    if (!code.is_valid()) throw nb::python_error();
    nb::dict scope;
    // The scope starts empty, so the code is given its builtins explicitly.
    scope["__builtins__"] = nb::module_::import_("builtins");
    nb::object done = nb::steal(PyEval_EvalCode(code.ptr(), scope.ptr(), scope.ptr()));
    if (!done.is_valid()) throw nb::python_error();
    return scope[name];
}

nb::object concat(nb::handle a, nb::handle b) {
    // Uses PyNumber_Add, so bytes + bytes concatenates and numbers add.
    PyObject* r = PyNumber_Add(a.ptr(), b.ptr());
    if (!r) throw nb::python_error();
    return nb::steal(r);
}

namespace {

// Transparent hashing together with equal_to<> lets find() take a string_view without building a
// std::string.
struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Every name made, kept for the life of the process (names outlive the interpreter's teardown).
using NameTable = std::unordered_map<std::string, PyObject*, NameHash, std::equal_to<>>;
NameTable& name_table() {
    static constinit MadeOnce<NameTable> names{[] { return std::make_unique<NameTable>(); }};
    return *names;
}

// On the first request for a name, an interned text is made and stored. The table keeps that
// reference for good, so callers receive borrowed pointers that stay valid.
const NameTable::value_type& name_entry(std::string_view name) {
    NameTable& names = name_table();
    if (auto found = names.find(name); found != names.end()) return *found;
    PyObject* text = PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size()));
    if (!text) throw nb::python_error();
    PyUnicode_InternInPlace(&text);
    // References to unordered_map elements survive rehashing, and Recent keeps such a reference.
    return *names.emplace(std::string(name), text).first;
}

// The last name asked for at each of a few text addresses: callers name attributes by their
// literals, so most lookups end here, the text compared but not hashed.
struct Recent {
    const char* at = nullptr;
    const NameTable::value_type* entry = nullptr;
};
constexpr unsigned kRecentBits = 10;
// 1024 slots, chosen by address_slot from the text's address.
std::array<Recent, std::size_t{1} << kRecentBits> recent;

}  // namespace

PyObject* interned(std::string_view name) {
    return name_entry(name).second;
}

PyObject* interned(const char* name) {
    // A hit needs both the same pointer and the same characters; a pointer reused for different
    // text falls through to the table.
    Recent& r = recent[address_slot<kRecentBits>(name)];
    if (r.at == name && std::strcmp(r.entry->first.c_str(), name) == 0) return r.entry->second;
    const NameTable::value_type& entry = name_entry(name);
    r = {name, &entry};
    return entry.second;
}

PyObject* intern_forever(const std::string& name) {
    PyObject* s = PyUnicode_InternFromString(name.c_str());
    if (!s) throw nb::python_error();
    return s;
}

void assign(nb::handle obj, const char* name, nb::handle value) {
    if (PyObject_SetAttr(obj.ptr(), interned(name), value.ptr()) != 0) throw nb::python_error();
}

nb::handle module_of(const char* name) {
    // Keyed by the text's address: the callers name modules by their tables' constants. An
    // import may hand the interpreter lock to another thread, which may ask for the same module:
    // a module is entered once imported, and the first one entered is kept.
    using Modules = std::unordered_map<const char*, PyObject*>;
    static constinit MadeOnce<Modules> modules{[] { return std::make_unique<Modules>(); }};
    // Cached by pointer, not by contents: two different pointers to equal text are imported and
    // cached separately.
    if (auto found = modules->find(name); found != modules->end()) return found->second;
    nb::object module = nb::module_::import_(name);
    auto [at, added] = modules->try_emplace(name, module.ptr());
    // Only the stored entry keeps a reference; a losing import's reference is dropped along with
    // `module`.
    if (added) module.release();
    return at->second;
}

nb::handle module_class(PyObject* module_dict, PyObject* name) {
    // The classes found last, each kept while the namespace is unchanged (the namespace holds it).
    struct Found {
        PyObject* dict = nullptr;
        PyObject* name = nullptr;
        std::uint64_t version = 0;
        PyObject* cls = nullptr;
    };
    // One Found slot is kept for this name key; the hit test below compares namespace, name and
    // version.
    Found& f = kept_answer<Found>(name);
    const std::uint64_t version = compat::dict_version(module_dict);
    // Any difference in namespace, name or dictionary version forces a fresh lookup.
    if (f.dict == module_dict && f.name == name && f.version == version) return f.cls;
    PyObject* cls = PyDict_GetItemWithError(module_dict, name);
    if (!cls) {
        // A missing key with no error set becomes NameError carrying the name; an error raised by
        // the lookup itself is kept.
        if (!PyErr_Occurred()) PyErr_SetObject(PyExc_NameError, name);
        throw nb::python_error();
    }
    if (is_stand_in(cls)) {
        const char* text = PyUnicode_AsUTF8(name);
        refuse_lazy_read(text ? text : "?");
    }
    f = {module_dict, name, version, cls};
    return cls;
}

nb::object decode_big5(std::string_view bytes) {
    // ASCII bytes read the same under Big5, so pure-ASCII input skips the codec.
    if (text::is_ascii(bytes)) return nb::steal(ascii_text(bytes));
    const auto size = static_cast<Py_ssize_t>(bytes.size());
    nb::object text = nb::steal(PyUnicode_Decode(bytes.data(), size, "big5", "strict"));
    if (!text.is_valid()) throw nb::python_error();
    return text;
}

nb::object reply_json(nb::handle reply) {
    // Reads reply.data.text and parses it with json.loads; text that is not JSON raises json's
    // decode error.
    nb::object text = attr(attr(reply, "data"), "text");
    return nb::module_::import_("json").attr("loads")(text);
}

nb::str joined(std::initializer_list<nb::handle> parts) {
    nb::list texts;
    // Each part goes through str() first; e.g. ("a", 1) gives "a1".
    for (nb::handle p : parts) texts.append(text_of(p));
    PyObject* s = PyUnicode_Join(nb::str("").ptr(), texts.ptr());
    if (!s) throw nb::python_error();
    return nb::steal<nb::str>(s);
}

}  // namespace korvex::py
