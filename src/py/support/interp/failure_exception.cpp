#include "py/support/interp/failure_exception.h"

#include <array>
#include <exception>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <typeinfo>

#include "py/support/interp/args.h"
#include "py/support/interp/errors.h"
#include "py/support/interp/forked_thread.h"
#include "py/support/interp/imported.h"
#include "py/support/interp/interpreter_lock.h"
#include "py/support/interp/new_text.h"
#include "py/support/interp/pycompat.h"

namespace korvex::py {

namespace {

// ---- the table ----------------------------------------------------------------------------

// The exception objects no row of types alone can make: the owner's, the encoder's, the
// decoder's.
nb::object owners_exception(const Failure& f, const FailureSource&);
nb::object encoding_error(const Failure& f, const FailureSource& source);
nb::object decoding_error(const Failure& f, const FailureSource&);

// One kind's exception: the type (a built-in, or a module's attribute), its errno argument (the
// failure's code) when it takes one, and its text (a fixed one, or the failure's); or the
// function that makes it.
struct Row {
    FailureKind kind;
    PyObject* const* builtin = nullptr;
    const char* module = nullptr;  // with `name`: a type of that module
    const char* name = nullptr;
    bool with_code = false;
    const char* text = nullptr;  // null: the failure's text
    nb::object (*made)(const Failure&, const FailureSource&) = nullptr;
};

using enum FailureKind;

// What the length field's packing raises for a body past its range: the interpreter's own text.
constexpr const char* kPackingText = "'H' format requires 0 <= number <= 65535";

// In the order of the kinds (checked below).
constexpr std::array<Row, kFailureKinds> kRows{{
    {.kind = kSystem, .builtin = &PyExc_OSError, .with_code = true},
    {.kind = kOwner, .made = &owners_exception},
    {.kind = kNoMemory, .builtin = &PyExc_MemoryError},
    {.kind = kConnectTimeout, .builtin = &PyExc_OSError},
    {.kind = kExpired, .builtin = &PyExc_OSError},
    {.kind = kOutOfStep, .builtin = &PyExc_OSError},
    {.kind = kPeerClosed, .builtin = &PyExc_ConnectionError},
    {.kind = kSendTimeout, .builtin = &PyExc_TimeoutError},
    {.kind = kResolve, .module = "socket", .name = "gaierror", .with_code = true},
    {.kind = kFrameTooLong, .module = "struct", .name = "error", .text = kPackingText},
    {.kind = kFieldTooLong, .builtin = &PyExc_ValueError},
    {.kind = kBadMessage, .builtin = &PyExc_ValueError},
    {.kind = kNotUtf8, .made = &decoding_error},
    {.kind = kOverflow, .builtin = &PyExc_OverflowError},
    {.kind = kSeqTooLong, .builtin = &PyExc_ValueError},
    {.kind = kFileOpen, .builtin = &PyExc_OSError},
    {.kind = kNulInPath, .builtin = &PyExc_ValueError},
    {.kind = kInvalidValue, .builtin = &PyExc_ValueError},
    {.kind = kEncoding, .made = &encoding_error},
    {.kind = kNoDigest, .builtin = &PyExc_ValueError},
    {.kind = kDigestParams, .builtin = &PyExc_ValueError},
    {.kind = kNoKey, .builtin = &PyExc_ValueError},
    {.kind = kNoCertificate, .builtin = &PyExc_ValueError},
    {.kind = kCrypto, .builtin = &PyExc_ValueError},
    {.kind = kNotAscii, .builtin = &PyExc_ValueError},
    {.kind = kBadBase64, .module = "binascii", .name = "Error"},
    {.kind = kRequest, .builtin = &PyExc_OSError},
    {.kind = kLibrary, .builtin = &PyExc_OSError},
}};

constexpr bool rows_in_kind_order(const std::array<Row, kFailureKinds>& rows) {
    for (int i = 0; i < kFailureKinds; ++i)
        if (static_cast<int>(rows[i].kind) != i) return false;
    return true;
}

// ---- making the objects -----------------------------------------------------------------

nb::object made(PyObject* exception) {
    if (!exception) throw nb::python_error();
    return nb::steal(exception);
}

// A failure's text as the interpreter's text; bytes that are not UTF-8 (a file name's, say) read
// as U+FFFD.
nb::object text_of(const std::string& text) {
    return made(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
}

nb::object owners_exception(const Failure& f, const FailureSource&) {
    return nb::borrow(static_cast<PyObject*>(f.payload.get()));
}

// The exception a call that raises gives, as an object.
template <class Raise>
nb::object raised_by(Raise&& raise) {
    try {
        raise();
    } catch (nb::python_error& e) {
        return compat::exception_of(e);
    }
    return nb::none();  // not reached: `raise` raises
}

nb::object decoding_error(const Failure& f, const FailureSource&) {
    return raised_by([&] { raise_utf8_error(f.text); });
}

// The encoder's own error for the text named, when it raises one, its reason naming the
// argument ("surrogates not allowed in path"); else UnicodeError.
nb::object encoding_error(const Failure& f, const FailureSource& source) {
    if (source.text.is_valid()) {
        PyObject* encoded = source.text_is_path
                                ? PyUnicode_EncodeFSDefault(source.text.ptr())
                                : PyUnicode_AsEncodedString(source.text.ptr(), "utf-8", "strict");
        if (!encoded) {
            nb::object error = raised_by([] { throw nb::python_error(); });
            if (PyErr_GivenExceptionMatches(error.ptr(), PyExc_UnicodeEncodeError))
                name_encoding_error(error, f.text);
            return error;
        }
        Py_DECREF(encoded);
    }
    return made(PyObject_CallFunctionObjArgs(
        PyExc_UnicodeError, text_of(f.text + " cannot be encoded").ptr(), nullptr));
}

nb::object from_row(const Row& row, const Failure& f, const FailureSource& source) {
    if (row.made) return row.made(f, source);
    nb::object type = row.builtin ? nb::borrow(*row.builtin)
                                  : nb::object(korvex::py::imported(row.module).attr(row.name));
    nb::object text = text_of(row.text ? std::string(row.text) : f.text);
    if (!row.with_code) return made(PyObject_CallFunctionObjArgs(type.ptr(), text.ptr(), nullptr));
    nb::object code = nb::int_(f.code);
    if (source.filename.is_valid())
        return made(PyObject_CallFunctionObjArgs(type.ptr(), code.ptr(), text.ptr(),
                                                 source.filename.ptr(), nullptr));
    return made(PyObject_CallFunctionObjArgs(type.ptr(), code.ptr(), text.ptr(), nullptr));
}

// ---- C++ exceptions -----------------------------------------------------------------------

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

void set_error(const nb::object& error) {
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
}

// Sets the interpreter's error for the exception being handled, which is not a python_error.
void set_native_error() noexcept {
    try {
        throw;
    } catch (const std::bad_alloc& e) {
        set_error(failure_exception({FailureKind::kNoMemory, e.what()}));
    } catch (const nb::builtin_exception& e) {
        PyErr_SetString(builtin_type(e.type()), e.what());
    } catch (const std::bad_cast& e) {
        PyErr_SetString(PyExc_TypeError, e.what());
    } catch (const std::out_of_range& e) {
        PyErr_SetString(PyExc_IndexError, e.what());
    } catch (const std::overflow_error& e) {
        PyErr_SetString(PyExc_OverflowError, e.what());
    } catch (const std::invalid_argument& e) {
        PyErr_SetString(PyExc_ValueError, e.what());
    } catch (const std::domain_error& e) {
        PyErr_SetString(PyExc_ValueError, e.what());
    } catch (const std::length_error& e) {
        PyErr_SetString(PyExc_ValueError, e.what());
    } catch (const std::range_error& e) {
        PyErr_SetString(PyExc_ValueError, e.what());
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    } catch (...) {
        PyErr_SetString(PyExc_RuntimeError, "unknown native error");
    }
}

// The interpreter's current error, taken as an object.
nb::object taken_error() noexcept {
    nb::python_error e;
    return compat::exception_of(e);
}

void translate(const std::exception_ptr& exception, void*) {
    try {
        std::rethrow_exception(exception);
    } catch (...) {
        set_error_from_exception();
    }
}

}  // namespace

static_assert(rows_in_kind_order(kRows), "kRows lists every kind, in the order of FailureKind");

nb::object failure_exception(const Failure& f, const FailureSource& source) noexcept {
    try {
        return from_row(kRows[static_cast<int>(f.kind)], f, source);
    } catch (nb::python_error& e) {
        return compat::exception_of(e);
    } catch (...) {  // memory ran out for a copy of the text
        PyErr_NoMemory();
        return taken_error();
    }
}

void raise_failure(const Failure& failure, const FailureSource& source) {
    set_error(failure_exception(failure, source));
    throw nb::python_error();
}

Failure owner_failure(nb::handle error) {
    // The core never touches the interpreter: the last holder drops it with the lock taken.
    std::shared_ptr<void> held(nb::borrow(error).release().ptr(), [](void* p) {
        Locked locked;
        Py_DECREF(static_cast<PyObject*>(p));
    });
    return Failure{FailureKind::kOwner, {}, 0, std::move(held)};
}

nb::object handled_exception() noexcept {
    try {
        throw;
    } catch (nb::python_error& e) {
        nb::object error = compat::exception_of(e);
        end_if_back_in_package(error);
        return error;
    } catch (...) {
        set_native_error();
    }
    return taken_error();
}

void set_error_from_exception() noexcept {
    try {
        throw;
    } catch (nb::python_error& e) {
        e.restore();
    } catch (...) {
        set_native_error();
    }
}

Failure handled_failure() {
    return owner_failure(handled_exception());
}

nb::object guarded_failure() {
    nb::object error = handled_exception();
    if (!is_ordinary(error)) throw;
    return error;
}

void translate_native_exceptions() {
    nb::register_exception_translator(&translate);
}

}  // namespace korvex::py
