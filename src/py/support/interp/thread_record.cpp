/*
 * Keeps a value per thread in the interpreter's thread state dictionary. ThreadScope stores its
 * value under a key and, when destroyed, puts back the value it found there or deletes the key, so
 * scopes nest. ThreadRecordScope stores a C pointer in a capsule named by the same key, and
 * thread_record unwraps it only when that name matches.
 */
#include "py/support/interp/thread_record.h"

#include "py/support/interp/errors.h"

namespace korvex::py {

namespace {

PyObject* thread_dict() {
    PyObject* dict = PyThreadState_GetDict();
    // Only the constructor raises here; the destructor and the readers return quietly when there
    // is no dictionary.
    if (!dict) raise_error(PyExc_RuntimeError, "no thread state");
    return dict;
}

// A record is a capsule named by its key, so that the record of one key is never read as
// another's.
nb::object record_capsule(const char* key, const void* record) {
    nb::object capsule = nb::steal(PyCapsule_New(const_cast<void*>(record), key, nullptr));
    if (!capsule.is_valid()) throw nb::python_error();
    return capsule;
}

}  // namespace

ThreadScope::ThreadScope(const char* key, nb::handle value) : key_(key) {
    PyObject* dict = thread_dict();
    // The borrowed outer value is kept as a strong reference, so it survives being replaced in the
    // dictionary until the destructor restores it.
    if (PyObject* outer = PyDict_GetItemString(dict, key)) outer_ = nb::borrow(outer);
    if (PyDict_SetItemString(dict, key, value.ptr()) != 0) throw nb::python_error();
}

ThreadScope::~ThreadScope() {
    PyObject* dict = PyThreadState_GetDict();
    if (!dict) return;
    const int failed = outer_.is_valid() ? PyDict_SetItemString(dict, key_, outer_.ptr())
                                         : PyDict_DelItemString(dict, key_);
    // A destructor must not throw, so a failed restore or delete is cleared.
    if (failed != 0) PyErr_Clear();
}

nb::handle thread_value(const char* key) {
    PyObject* dict = PyThreadState_GetDict();
    return dict ? PyDict_GetItemString(dict, key) : nullptr;
}

ThreadRecordScope::ThreadRecordScope(const char* key, const void* record)
    : scope_(key, record_capsule(key, record)) {}

const void* thread_record(const char* key) {
    nb::handle capsule = thread_value(key);
    if (!capsule) return nullptr;
    // This fails, setting an error, when the value under the key is not a capsule of that name
    // (for example a plain ThreadScope value). The error is cleared, so the caller sees only null.
    const void* record = PyCapsule_GetPointer(capsule.ptr(), key);
    if (!record) PyErr_Clear();
    return record;
}

}  // namespace korvex::py
