// Calls of Python code that holds a Python-level lock while it runs (an Event's set, a queue's
// get and put, a thread's start, is_alive and join, the release of a thread object), marked on
// their thread. Code of the application can run inside them on the same thread (a finalizer the
// collector runs there, a trace hook) and call the library again: a close, logout or start there
// would wait for a lock its own thread holds (the Event's, the queue's, threading's own), or for
// one of its threads that waits for such a lock. So every call of the library's methods asks
// first (signature.h's forwarder) and, made inside a marked call, is refused at once with
// CallRefused naming it; it never runs in part. Marks nest; a thread's mark is seen by every
// module (thread_record.h). Made, read and ended with the interpreter lock held.
#pragma once

#include <nanobind/nanobind.h>

#include "py/support/interp/thread_record.h"

namespace korvex::py {

namespace nb = nanobind;

// Marks the thread as inside a Python-lock call while it lives.
class PythonLockCall {
  public:
    PythonLockCall();

  private:
    ThreadScope scope_;
};

// True while the calling thread is inside a Python-lock call.
bool inside_python_lock_call() noexcept;

}  // namespace korvex::py
