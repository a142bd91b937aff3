// A thread of the package (a session's connection thread) that application code left, by forking
// inside a callback, as the one thread of a child process. What that thread would go back to, a
// connection loop, its sockets, timers, reconnects and callbacks, is the parent's. So when the
// application's code returns or raises there, the child ends at once, as its code says, as a
// process whose last thread has finished: 0 after a return, SystemExit's status, an exception's
// traceback printed and 1 (a KeyboardInterrupt's end by SIGINT), with the interpreter's exit steps
// (its non-daemon threads waited for, the exit handlers, the application's module finalized, the
// open files flushed). Every return from application code on such a thread passes a ForkWatch
// (the callback router); code the package runs without knowing it is the application's (a
// replaced logger, a record subclass's property, a trace hook) is caught where the package takes
// an exception from Python code and before it calls a callback (end_if_back_in_package); every
// hand-back from the interpreter to a session's native loop asks the session's claim (linkwell);
// and a thread's start asks the process that made it. None ever lets the thread go back. Runs
// with the interpreter lock held.
#pragma once

#include <nanobind/nanobind.h>
#include <sys/types.h>

#include <optional>

#include "core/sync/fork.h"
#include "py/support/interp/thread_record.h"

namespace korvex::py {

namespace nb = nanobind;

// Marks the calling thread, for its scope, as one the package started in the process
// `started_in`, the one that made its thread object (the thread starter's, thread.h). A thread
// whose target begins in another process (code that Python ran before it, a trace hook in the
// thread's run, forked and returned) ends the child at once, with 0, as the one thread the fork
// left there (the child's main thread); one that the child itself started is the child's. A mark
// that could not be made (no memory) leaves the thread unmarked: a fork there then goes on as on
// the application's threads.
class PackageThread {
  public:
    explicit PackageThread(pid_t started_in);

  private:
    std::optional<ThreadScope> scope_;  // the process that started the thread
};

// Ends the process here when the calling thread is one the package started in another process (a
// parent this one was forked from): after a return of the application's code, or with `raised`,
// the error it raised (being handled). Returns otherwise: on the application's own threads, the
// child goes on as the application's code says.
void end_if_stranded();
void end_if_stranded(nb::python_error& raised);

// The thread object `thread` of the package, made in this process: code that Python runs on it
// before its target (a trace or profile hook) and that forked and raised there ends the child, of
// which it is the one thread, as that exception says, instead of threading's report of a
// thread's exception.
void watch_thread_start(nb::handle thread);

namespace detail {
void end_back_in_package(PyObject* error);
}  // namespace detail

// Where the package's own code goes on, out of every method of the package, on a thread of the
// package in a child that application code it ran indirectly forked (a replaced logger, a
// property of a record subclass, a trace hook): before it calls the application's code, and where
// it takes an exception that code raised. Ends the child: with `error` as the application's code
// raised it when it came through that code (it has a traceback), else as after a return (0). The
// application's code that the child runs there and that calls the package goes on. One load and
// a compare outside a forked child.
inline void end_if_back_in_package() {
    if (sync::forked_since_load()) [[unlikely]]
        detail::end_back_in_package(nullptr);
}
inline void end_if_back_in_package(nb::handle error) {
    if (sync::forked_since_load()) [[unlikely]]
        detail::end_back_in_package(error.ptr());
}

// Watches one call of application code: a call that forked the process, on a thread of the
// package, ends the child when it returns or raises. Two loads of a word per call.
class ForkWatch {
  public:
    ForkWatch() noexcept : process_(sync::this_process()) {}
    void returned() const {
        if (forked()) [[unlikely]]
            end_if_stranded();
    }
    void raised(nb::python_error& e) const {
        if (forked()) [[unlikely]]
            end_if_stranded(e);
    }

  private:
    bool forked() const noexcept { return sync::this_process() != process_; }
    pid_t process_;
};

}  // namespace korvex::py
