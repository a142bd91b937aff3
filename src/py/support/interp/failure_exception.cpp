#include "py/support/interp/failure_exception.h"

#include "py/support/interp/errors.h"
#include "py/support/interp/new_text.h"
#include "py/support/interp/pycompat.h"

namespace korvex::py {

namespace {

// What the length field's packing raises for a body past its range: the interpreter's own text.
constexpr const char* kPackingText = "'H' format requires 0 <= number <= 65535";

nb::object made(PyObject* exception) {
    if (!exception) throw nb::python_error();
    return nb::steal(exception);
}

// type(text); bytes of the text that are not UTF-8 (a file name's, say) read as U+FFFD.
nb::object with_text(PyObject* type, const std::string& text) {
    nb::object decoded =
        made(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
    return made(PyObject_CallFunctionObjArgs(type, decoded.ptr(), nullptr));
}

nb::object of_module(const char* module, const char* name, const std::string& text) {
    nb::object type = nb::module_::import_(module).attr(name);
    return with_text(type.ptr(), text);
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

nb::object system_error(const Failure& f, nb::handle filename) {
    if (filename.is_valid())
        return made(
            PyObject_CallFunction(PyExc_OSError, "isO", f.code, f.text.c_str(), filename.ptr()));
    return made(PyObject_CallFunction(PyExc_OSError, "is", f.code, f.text.c_str()));
}

// The encoder's own error for the text named, when it raises one; else UnicodeError.
nb::object encoding_error(const Failure& f, const FailureSource& source) {
    if (source.text.is_valid()) {
        PyObject* encoded = source.text_is_path
                                ? PyUnicode_EncodeFSDefault(source.text.ptr())
                                : PyUnicode_AsEncodedString(source.text.ptr(), "utf-8", "strict");
        if (!encoded) return raised_by([] { throw nb::python_error(); });
        Py_DECREF(encoded);
    }
    return with_text(PyExc_UnicodeError, f.text + " cannot be encoded");
}

}  // namespace

nb::object failure_exception(const Failure& f, const FailureSource& source) {
    switch (f.kind) {
        case FailureKind::kSystem:
            return system_error(f, source.filename);
        case FailureKind::kOwner:
            return nb::borrow(static_cast<PyObject*>(f.payload.get()));
        case FailureKind::kConnectTimeout:
        case FailureKind::kExpired:
        case FailureKind::kOutOfStep:
        case FailureKind::kFileOpen:
        case FailureKind::kRequest:
        case FailureKind::kLibrary:
            return with_text(PyExc_OSError, f.text);
        case FailureKind::kPeerClosed:
            return with_text(PyExc_ConnectionError, f.text);
        case FailureKind::kSendTimeout:
            return with_text(PyExc_TimeoutError, f.text);
        case FailureKind::kResolve: {
            nb::object gaierror = nb::module_::import_("socket").attr("gaierror");
            return gaierror(f.code, nb::str(f.text.c_str()));
        }
        case FailureKind::kFrameTooLong:
            return of_module("struct", "error", kPackingText);
        case FailureKind::kOverflow:
            return with_text(PyExc_OverflowError, f.text);
        case FailureKind::kEncoding:
            return encoding_error(f, source);
        case FailureKind::kNotUtf8:
            return raised_by([&] { raise_utf8_error(f.text); });
        case FailureKind::kBadBase64:
            return of_module("binascii", "Error", f.text);
        case FailureKind::kNulInPath:
            return with_text(PyExc_ValueError, "embedded null byte");
        case FailureKind::kBadMessage:
        case FailureKind::kSeqTooLong:
        case FailureKind::kInvalidValue:
        case FailureKind::kNoDigest:
        case FailureKind::kDigestParams:
        case FailureKind::kNoKey:
        case FailureKind::kNoCertificate:
        case FailureKind::kCrypto:
        case FailureKind::kNotAscii:
            break;
    }
    return with_text(PyExc_ValueError, f.text);
}

void raise_failure(const Failure& failure, const FailureSource& source) {
    nb::object error = failure_exception(failure, source);
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
    throw nb::python_error();
}

nb::object handled_exception() {
    set_error_from_exception();
    nb::python_error e;
    return compat::exception_of(e);
}

}  // namespace korvex::py
