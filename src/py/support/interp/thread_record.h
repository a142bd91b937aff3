// What the code of one thread sees from every module of the package (each module has its own
// copy of the support library, so a thread_local would not do): a value stored in the thread's
// state dictionary under its key while its scope lives. Scopes of one key nest: the innermost
// counts. Made, read and destroyed with the interpreter lock held.
#pragma once

#include <nanobind/nanobind.h>

namespace korvex::py {

namespace nb = nanobind;

// Makes `value` the thread's value of `key` until destroyed. REQUIRES: `key` is a literal.
class ThreadScope {
  public:
    ThreadScope(const char* key, nb::handle value);
    ThreadScope(const ThreadScope&) = delete;
    ThreadScope& operator=(const ThreadScope&) = delete;
    ~ThreadScope();

  private:
    const char* key_;
    nb::object outer_;  // the value of the scope this one was made in, or null
};

// The thread's value of `key` (its innermost scope's), borrowed; null outside every scope.
nb::handle thread_value(const char* key);

// A plain C record as the thread's value of `key`, for code that reads it without the
// interpreter's objects. REQUIRES: `record` outlives the scope.
class ThreadRecordScope {
  public:
    ThreadRecordScope(const char* key, const void* record);

  private:
    ThreadScope scope_;
};

// The thread's record of `key`; null outside every scope.
const void* thread_record(const char* key);

}  // namespace korvex::py
