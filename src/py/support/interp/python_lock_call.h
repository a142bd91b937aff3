// Calls of Python code that holds a Python-level lock while it runs (an Event's set, a queue's
// get and put, a thread's making, start, is_alive and join, the release of a thread object),
// marked on their thread. Code of the application can run inside them on the same thread (a
// finalizer the collector runs there, a trace hook) and call the library again: a close, logout
// or start there would wait for a lock its own thread holds (the Event's, the queue's, threading's
// own), or for one of its threads that waits for such a lock. So every call of the library's
// methods asks first (signature.h's forwarder) and, made inside a marked call, is refused at once
// with CallRefused naming it; it never runs in part. Marks nest; a thread's mark is seen by every
// module (thread_record.h). Made, read and ended with the interpreter lock held.
//
// A thread the package starts is marked the same way on its own side (ThreadStarting), from
// threading's first step there until the package's code begins: threading's start of the thread
// runs Python code there (its bootstrap, which sets the Event its starter waits in), and what runs
// inside it (a finalizer, a trace or profile hook that threading installs) could otherwise call
// the library and wait for the very thread being started, or for its starter.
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

// Marks a new thread of the package as starting, from its first step (thread.cpp's entry, before
// any Python code runs there) until thread_began() or, when the package's code never began, the
// end of the mark's scope. Its thread's state dictionary is made without the collector running
// (the collector's finalizers would run unmarked). A mark that could not be made (no memory)
// leaves the thread unmarked.
class ThreadStarting {
  public:
    ThreadStarting();
    ThreadStarting(const ThreadStarting&) = delete;
    ThreadStarting& operator=(const ThreadStarting&) = delete;
    ~ThreadStarting();
};

// Ends the calling thread's ThreadStarting mark, if it has one: the package's code begins.
void thread_began() noexcept;

// What a call of the library made now on this thread is inside: nothing, a Python-lock call, or
// the start of one of the package's threads.
enum class NestedIn { kNothing, kPythonLockCall, kThreadStart };
NestedIn nested_in() noexcept;

}  // namespace korvex::py
