/*
 * Checks the type and UTF-8 encoding of arguments and binds Python-style call arguments, raising
 * TypeError texts in the interpreter's own wording. A CallArguments scope, made around a native
 * method's body, links itself into this module's thread-local chain of scopes. It also writes its
 * qualified name into a per-thread slot that every module shares through the interpreter's
 * dictionary. utf8 and field_utf8 consult the innermost scope to name the parameter that holds a
 * failing value. bind_arguments builds one reference per parameter from positionals, keywords and
 * defaults, and bind_exact_arguments first checks the count in extension-function wording, then
 * hands over to it.
 */
#include "py/support/interp/args.h"

#include <memory>
#include <string>

#include "core/sync/no_destructor.h"

#include "py/support/interp/errors.h"
#include "py/support/interp/made_once.h"
#include "py/support/interp/module_shared.h"

namespace korvex::py {

void require_exact(nb::handle value, PyTypeObject* type, const char* arg, const char* expected) {
    if (Py_TYPE(value.ptr()) == type) return;
    PyErr_Format(PyExc_TypeError,
                 "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)", arg,
                 expected, Py_TYPE(value.ptr())->tp_name);
    throw nb::python_error();
}

namespace {

// Example: wrong_type_text("orderno", "str", 5) gives "orderno must be str, not int".
std::string wrong_type_text(const char* what, const char* expected, nb::handle value) {
    return std::string(what) + " must be " + expected + ", not " + Py_TYPE(value.ptr())->tp_name;
}

}  // namespace

void raise_wrong_type(const char* what, const char* expected, nb::handle value) {
    PyErr_SetString(PyExc_TypeError, wrong_type_text(what, expected, value).c_str());
    throw nb::python_error();
}

// Only the first given value that fails PyUnicode_Check adds its wording, after the words and a
// colon; %S formats the words with str(). With no such value, or an empty list, the words come
// back alone.
nb::str refusal_text(nb::handle words, std::initializer_list<Given> given) {
    for (const Given& g : given) {
        if (PyUnicode_Check(g.value.ptr())) continue;
        const std::string wrong = wrong_type_text(g.what, g.expected, g.value);
        PyObject* text = PyUnicode_FromFormat("%S: %s", words.ptr(), wrong.c_str());
        if (!text) throw nb::python_error();
        return nb::steal<nb::str>(text);
    }
    return nb::str(words);
}

nb::str refusal_text(const char* words, std::initializer_list<Given> given) {
    return refusal_text(nb::str(words), given);
}

namespace {

// The UTF-8 of a str; a UnicodeEncodeError names the value (name_encoding_error).
template <class Name>
std::string_view encoded_utf8(nb::handle value, Name&& name) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
    if (data) return {data, static_cast<size_t>(size)};
    // Reached only with the codec's error set; the name is built only here, so a value that
    // encodes never pays for it.
    raise_encoding_error(name());
}

}  // namespace

void raise_encoding_error(std::string_view name) {
    // Takes the pending error, and rethrows anything other than a UnicodeEncodeError unchanged;
    // the renamed exception is set again as the current error before the throw, so
    // nb::python_error picks it up.
    nb::python_error error;
    if (!error.matches(PyExc_UnicodeEncodeError)) throw error;
    nb::object raised = exception_of(error);
    name_encoding_error(raised, name);
    compat::raise(raised.release().ptr());
    throw nb::python_error();
}

void name_encoding_error(nb::handle error, std::string_view name) {
    nb::object reason = nb::steal(PyUnicodeEncodeError_GetReason(error.ptr()));
    const char* text = reason.is_valid() ? PyUnicode_AsUTF8(reason.ptr()) : nullptr;
    // A reason that cannot be read, or a longer one that cannot be set, leaves an error pending;
    // clear_ordinary_error drops it unless it is not an ordinary Exception or came from a signal
    // handler, which it rethrows.
    if (!text || PyUnicodeEncodeError_SetReason(
                     error.ptr(), (std::string(text) + " in " + std::string(name)).c_str()))
        clear_ordinary_error();
}

namespace {

// Every module that links this library has its own: a scope is seen by the code of the module
// whose method made it.
thread_local CallArguments* innermost_call = nullptr;

// Live for the process: a method named without arguments may run while the process exits.
const sync::NoDestructor<const std::vector<Param>> kNoParams;
const sync::NoDestructor<const std::vector<nb::object>> kNoValues;

// The name of the innermost method running on this thread, whatever module's: a refusal made in
// one module's code (a thread's start) names the call the application made in another (a login).
// The first module to ask shares its own slot through the interpreter's dictionary.
constexpr const char* kRunningCallKey = "korvex.running_call";
constexpr const char* kRunningCallCapsule = "korvex.running_call_slot";

using Slot = const char** (*)();

thread_local const char* own_running_call = nullptr;

const char** own_slot() {
    return &own_running_call;
}

struct SharedSlot {
    Slot slot;
};

// Made once per module on first use: the first module to ask stores a capsule of its own_slot in
// the interpreter's dictionary, and every module then calls through that function, so all of them
// read and write one thread_local per thread.
constinit MadeOnce<SharedSlot> shared_slot{[] {
    nb::object capsule = module_shared(kRunningCallKey, [] {
        return nb::steal(
            PyCapsule_New(reinterpret_cast<void*>(&own_slot), kRunningCallCapsule, nullptr));
    });
    void* slot = PyCapsule_GetPointer(capsule.ptr(), kRunningCallCapsule);
    // A capsule of another name under the key fails here with the interpreter's error.
    if (!slot) throw nb::python_error();
    return std::make_unique<SharedSlot>(SharedSlot{reinterpret_cast<Slot>(slot)});
}};

const char*& running_call_slot() {
    return *shared_slot->slot();
}

}  // namespace

// Both the outer scope and the outer running name are saved before being replaced, and the
// destructor restores both, so scopes must end in the reverse order they began, as stack lifetimes
// give.
CallArguments::CallArguments(const char* qualname, const std::vector<Param>& params,
                             const std::vector<nb::object>& values, size_t offset)
    : params_(params),
      values_(values),
      offset_(offset),
      outer_(innermost_call),
      running_(&running_call_slot()),
      outer_qualname_(*running_) {
    *running_ = qualname;
    innermost_call = this;
}

CallArguments::CallArguments(const char* qualname)
    : CallArguments(qualname, *kNoParams, *kNoValues, 0) {}

CallArguments::~CallArguments() {
    innermost_call = outer_;
    *running_ = outer_qualname_;
}

// Compares identity, not equality, and stops at whichever runs out first, the parameters or the
// values from offset_. Example: params (a, b), values (self, x, y), offset 1: y is named "b".
const char* CallArguments::name_of(nb::handle value) const {
    for (size_t i = 0; i < params_.size() && offset_ + i < values_.size(); ++i)
        if (values_[offset_ + i].is(value)) return params_[i].name.c_str();
    return nullptr;
}

const char* argument_name(nb::handle value) {
    return innermost_call ? innermost_call->name_of(value) : nullptr;
}

// Reads the shared slot, so a name written by another module's scope on this thread is seen here.
const char* running_call(const char* outside) {
    const char* running = running_call_slot();
    return running ? running : outside;
}

std::string_view utf8(nb::handle value, const char* what) {
    // The name is looked for only once a check fails.
    auto name = [value, what] {
        if (what) return std::string(what);
        const char* held_as = argument_name(value);
        return std::string(held_as ? held_as : "argument");
    };
    if (!PyUnicode_Check(value.ptr())) raise_wrong_type(name().c_str(), "str", value);
    return encoded_utf8(value, name);
}

std::string_view field_utf8(nb::handle value, PyObject* name) {
    auto label = [name] {
        // A field name that is not a str, or that fails to encode, shows as '?'; its error is
        // cleared so the TypeError raised next is the one seen.
        const char* text = PyUnicode_Check(name) ? PyUnicode_AsUTF8(name) : nullptr;
        if (!text) clear_ordinary_error();
        return "field '" + std::string(text ? text : "?") + "'";
    };
    if (!PyUnicode_Check(value.ptr())) raise_wrong_type(label().c_str(), "str", value);
    return encoded_utf8(value, label);
}

// Only the type's hash slot is tested; a type whose __hash__ raises when called passes this check.
void require_hashable(nb::handle value, const char* what, const char* expected) {
    if (Py_TYPE(value.ptr())->tp_hash == PyObject_HashNotImplemented)
        raise_wrong_type(what, expected, value);
}

std::string bytes_of(nb::handle value, const char* what) {
    // A bytes object is copied directly; anything else goes through a simple contiguous buffer,
    // copied before release, so the result owns its bytes.
    if (PyBytes_Check(value.ptr())) return std::string(bytes_view(value));
    if (!PyObject_CheckBuffer(value.ptr())) {
        PyErr_Format(PyExc_TypeError, "%s must be a bytes-like object, not '%.200s'", what,
                     Py_TYPE(value.ptr())->tp_name);
        throw nb::python_error();
    }
    Py_buffer view;
    if (PyObject_GetBuffer(value.ptr(), &view, PyBUF_SIMPLE) != 0) throw nb::python_error();
    std::string out(static_cast<const char*>(view.buf), static_cast<size_t>(view.len));
    PyBuffer_Release(&view);
    return out;
}

namespace {

[[noreturn]] void raise_type_error(const std::string& text) {
    PyErr_SetString(PyExc_TypeError, text.c_str());
    throw nb::python_error();
}

// "'a'", "'a' and 'b'", "'a', 'b', and 'c'": the interpreter's way of listing names.
std::string name_list(const std::vector<std::string>& names) {
    std::string out;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += names.size() == 2 ? " and " : (i + 1 == names.size() ? ", and " : ", ");
        out += "'" + names[i] + "'";
    }
    return out;
}

}  // namespace

std::vector<nb::object> bind_arguments(std::string_view qualname, const std::vector<Param>& params,
                                       PyObject* args, PyObject* kwargs, size_t skip) {
    // The function as error texts name it; made only for an error.
    const auto fn = [qualname] { return std::string(qualname) + "()"; };
    const size_t npos = static_cast<size_t>(PyTuple_GET_SIZE(args)) - skip;
    std::vector<nb::object> bound(params.size());
    // Counts in the text include the skipped leading arguments, as the interpreter counts self.
    // Example: params (a, b=1), skip 1, four args: npos 3, required 1, text "f() takes from 2 to 3
    // positional arguments but 4 were given".
    if (npos > params.size()) {
        size_t required = 0;
        for (const auto& p : params) required += p.default_value.is_valid() ? 0 : 1;
        const size_t self = skip;
        std::string takes = required == params.size()
                                ? std::to_string(params.size() + self)
                                : "from " + std::to_string(required + self) + " to " +
                                      std::to_string(params.size() + self);
        const size_t total = params.size() + self;
        raise_type_error(fn() + " takes " + takes + " positional argument" +
                         (total == 1 && required == params.size() ? "" : "s") + " but " +
                         std::to_string(npos + self) + (npos + self == 1 ? " was" : " were") +
                         " given");
    }
    // Positionals fill parameters from the left, so a keyword naming one of them hits the
    // multiple-values check below.
    for (size_t i = 0; i < npos; ++i)
        bound[i] = nb::borrow(PyTuple_GET_ITEM(args, static_cast<Py_ssize_t>(i + skip)));
    if (kwargs) {
        PyObject *key, *value;
        Py_ssize_t pos = 0;
        while (PyDict_Next(kwargs, &pos, &key, &value)) {
            // A key that is not a str raises TypeError naming "keyword"; names are matched as
            // UTF-8 against the parameters in order.
            std::string_view name = utf8(key, "keyword");
            size_t i = 0;
            while (i < params.size() && params[i].name != name) ++i;
            if (i == params.size())
                raise_type_error(fn() + " got an unexpected keyword argument '" +
                                 std::string(name) + "'");
            if (bound[i].is_valid())
                raise_type_error(fn() + " got multiple values for argument '" + std::string(name) +
                                 "'");
            bound[i] = nb::borrow(value);
        }
    }
    std::vector<std::string> missing;
    // A default is bound as the same object, not a copy; every missing parameter is collected
    // first, so one error lists them all.
    for (size_t i = 0; i < params.size(); ++i) {
        if (bound[i].is_valid()) continue;
        if (params[i].default_value.is_valid())
            bound[i] = params[i].default_value;
        else
            missing.push_back(params[i].name);
    }
    if (!missing.empty())
        raise_type_error(fn() + " missing " + std::to_string(missing.size()) +
                         " required positional argument" + (missing.size() == 1 ? "" : "s") + ": " +
                         name_list(missing));
    return bound;
}

std::vector<nb::object> bind_exact_arguments(std::string_view qualname,
                                             const std::vector<Param>& params, PyObject* args,
                                             PyObject* kwargs, size_t skip) {
    // Example: one parameter, skip 1, called with the instance alone and no keywords: total 2,
    // given 1, text "name() takes exactly 2 positional arguments (1 given)", with the name cut
    // after its last dot.
    const size_t total = params.size() + skip;
    const size_t given = static_cast<size_t>(PyTuple_GET_SIZE(args));
    const auto wrong_count = [&](size_t present) {
        const std::string_view name = qualname.substr(qualname.rfind('.') + 1);
        raise_type_error(std::string(name) + "() takes exactly " + std::to_string(total) +
                         " positional argument" + (total == 1 ? "" : "s") + " (" +
                         std::to_string(present) + " given)");
    };
    const bool keywords = kwargs && PyDict_GET_SIZE(kwargs) > 0;
    if (given > total || (!keywords && given != total)) wrong_count(given);
    // With keywords, scans the parameters after the positionals; the first one absent from kwargs
    // reports how many arguments stood before it, counting the instance. Unknown or repeated
    // keywords pass on to bind_arguments.
    for (size_t i = given - skip; keywords && i < params.size(); ++i) {
        PyObject* v = PyDict_GetItemString(kwargs, params[i].name.c_str());
        if (!v) wrong_count(i + skip);
    }
    return bind_arguments(qualname, params, args, kwargs, skip);
}

}  // namespace korvex::py
