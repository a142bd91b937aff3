// Argument checks shared by the extension modules: they raise the same TypeError texts the
// interpreter's own functions raise, so the Python-facing surface reads like ordinary Python.
// Everything here runs on the caller's thread with the interpreter lock held, and never
// releases it.
#pragma once

#include <nanobind/nanobind.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace korvex::py {

namespace nb = nanobind;

// Raises TypeError "Argument '<arg>' has incorrect type (expected <expected>, got <type>)"
// unless `value` is exactly of type `type` (a subclass fails too).
void require_exact(nb::handle value, PyTypeObject* type, const char* arg, const char* expected);
inline void require_exact_dict(nb::handle value, const char* arg) {
    require_exact(value, &PyDict_Type, arg, "dict");
}

// Raises TypeError "<what> must be <expected>, not <type of value>": the one wording of a
// value of the wrong type, naming the parameter or field as the application wrote it.
[[noreturn]] void raise_wrong_type(const char* what, const char* expected, nb::handle value);

// A value a refusal was about: what the application gave, its name as the application wrote it,
// and what it should have been.
struct Given {
    nb::handle value;
    const char* what;
    const char* expected;
};
// The text of a refusal: the client's own `words`, followed, where one of `given` is no text
// (None, a number, bytes, a bool, a list...), by what was wrong with the first such value, in
// raise_wrong_type's wording ("委託單不存在: orderno must be the order number (str) ..., not
// int"). A text was of the right kind: the words alone say what was refused.
nb::str refusal_text(nb::handle words, std::initializer_list<Given> given);
nb::str refusal_text(const char* words, std::initializer_list<Given> given);

// Adds " in <name>" to the reason of the UnicodeEncodeError `error`, so that it says which value
// could not be written ("surrogates not allowed in productid"), its encoding and position kept;
// a reason that cannot be read or set leaves it as it came.
void name_encoding_error(nb::handle error, std::string_view name);
// Raises the interpreter's error of an encoding that just failed, a UnicodeEncodeError named so.
[[noreturn]] void raise_encoding_error(std::string_view name);

// UTF-8 view of a str, valid while `value` lives. Another type is a TypeError and a str that
// UTF-8 cannot write (a lone surrogate) a UnicodeEncodeError, each naming `what`; without it,
// the parameter of the running method that holds `value` (argument_name), else "argument".
std::string_view utf8(nb::handle value, const char* what = nullptr);
// The same for a field of a record, named in the errors as "field '<name>'"; the name's text
// is made only for an error.
std::string_view field_utf8(nb::handle value, PyObject* name);

// A value that a lookup of `what` can take as a key: TypeError "<what> must be <expected>, not
// <type>" for one that cannot be a dictionary key (a list, a dict, ...), where the lookup would
// only say "unhashable type".
void require_hashable(nb::handle value, const char* what, const char* expected);
// Contents of a bytes object, or of any object with the buffer protocol (TypeError otherwise).
std::string bytes_of(nb::handle value, const char* what = "argument");
inline std::string_view bytes_view(nb::handle value) {
    return {PyBytes_AS_STRING(value.ptr()), static_cast<size_t>(PyBytes_GET_SIZE(value.ptr()))};
}
inline nb::bytes to_bytes(std::string_view s) {
    return nb::bytes(s.data(), s.size());
}
inline nb::str to_str(std::string_view s) {
    return nb::str(s.data(), s.size());
}

// One parameter of a Python-style signature: its name, its type as a def annotates it (empty:
// none shown, as for private methods) and its default (null: required).
struct Param {
    std::string name;
    std::string type{};
    nb::object default_value{};
};

// Binds (args, kwargs) to `params` the way the interpreter binds a def-function called
// `qualname`, with the same TypeError texts. `skip` leading positional args are not bound
// (the instance of a method). Returns new references, one per parameter.
std::vector<nb::object> bind_arguments(std::string_view qualname, const std::vector<Param>& params,
                                       PyObject* args, PyObject* kwargs, size_t skip = 0);

// The same binding for an operation that takes exactly its parameters (none has a default) and
// words a wrong count the way compiled extension functions do: "<name>() takes exactly N
// positional argument(s) (M given)", with the bare name, N and M counting the instance, and,
// when keywords are used, M the arguments present before the first missing one. Keywords that
// are not parameters or repeat one keep bind_arguments' texts.
std::vector<nb::object> bind_exact_arguments(std::string_view qualname,
                                             const std::vector<Param>& params, PyObject* args,
                                             PyObject* kwargs, size_t skip = 0);

// The native method running on this thread, made around its body (function.cpp, and the
// methods bound otherwise by name alone): its arguments, so that a check given no name names the
// parameter the user gave the value as: "surrogates not allowed in productid", wherever in the
// method the value is encoded; and its qualified name, for a refusal to name the call. Scopes
// nest (a callback of one method may call another); the innermost counts. The arguments are
// seen by the code of the module whose method runs (every module has its own), the name by every
// module's (a thread's start refused in one module names the login of another).
class CallArguments {
  public:
    // `values[offset + i]` is the value bound to `params[i]`; they and `qualname` outlive the
    // scope.
    CallArguments(const char* qualname, const std::vector<Param>& params,
                  const std::vector<nb::object>& values, size_t offset);
    // A method whose arguments are not named by value: its name alone.
    explicit CallArguments(const char* qualname);
    CallArguments(const CallArguments&) = delete;
    CallArguments& operator=(const CallArguments&) = delete;
    ~CallArguments();

    const char* name_of(nb::handle value) const;

  private:
    const std::vector<Param>& params_;
    const std::vector<nb::object>& values_;
    size_t offset_;
    CallArguments* outer_;
    const char** running_;  // this thread's name of the running method
    const char* outer_qualname_;
};

// The name of the parameter of the running method bound to `value` (that very object), or null
// outside every method or for a value that no parameter holds.
const char* argument_name(nb::handle value);

// The qualified name of the innermost method running on this thread, of any module of the package
// ("Korvex.login"), or `outside` outside every method.
const char* running_call(const char* outside);

// One of the two bindings above.
using Binder = std::vector<nb::object> (*)(std::string_view qualname,
                                           const std::vector<Param>& params, PyObject* args,
                                           PyObject* kwargs, size_t skip);

}  // namespace korvex::py
