// The thread starter. Native threads of the package are ordinary interpreter threads: started
// through `threading`, non-daemon (an unclosed session keeps the process alive, and none runs
// once the interpreter finalizes), running their native body without the interpreter lock.
#pragma once

#include <nanobind/nanobind.h>

#include <functional>
#include <string>

namespace korvex::py {

// A new non-daemon `threading.Thread` named `name`, not yet started, that runs `body` with
// the interpreter lock released; the body must catch its own exceptions. Its owner keeps it
// before starting it: start_thread() may raise (Ctrl-C) once the thread exists. Its release runs
// no Python code, wherever it happens; a Ctrl-C while it is made is raised once it is made.
// REQUIRES: the lock is held.
nanobind::object new_thread(const std::string& name, std::function<void()> body);

// Starts `thread` (made by new_thread), with Ctrl-C held back meanwhile. The thread keeps `owner`
// alive while it runs, as its argument, from the start on: a thread that never started (Ctrl-C
// came first, or its start raised) holds nothing of its owner, so an owner that keeps it is freed
// as soon as it is let go, with what it holds (a connection's descriptors), never left to the
// garbage collector. Refused at once (CallRefused) while the interpreter finalizes: the new thread
// would end as it takes the interpreter lock, and start() would wait for it for good.
// REQUIRES: the lock is held.
void start_thread(nanobind::handle thread, nanobind::handle owner);

// Makes a thread (new_thread) into `slot`, the thread it held let go, and starts it (start_thread),
// all as one Python-lock call (python_lock_call.h): a call of the library that code run inside
// threading's making and starting of the thread makes on this thread (a finalizer, a trace hook,
// a weak reference's callback) is refused at once, never waiting for the thread being started, nor
// for threading's locks that this thread holds. On the new thread, what Python runs before the
// body begins is refused the same way. REQUIRES: the lock is held.
void start_new_thread(nanobind::object& slot, const std::string& name, std::function<void()> body,
                      nanobind::handle owner);

// Waits until `thread` (a threading.Thread) is no longer alive: at once for one that never
// started. In slices, so that an interrupt (Ctrl-C) ends the wait and is raised (interrupt.h).
// REQUIRES: the lock is held.
void join_thread(nanobind::handle thread);

}  // namespace korvex::py
