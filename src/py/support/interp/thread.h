// The thread starter. Native threads of the package are ordinary interpreter threads: started
// through `threading`, non-daemon (an unclosed session keeps the process alive, and none runs
// once the interpreter finalizes), running their native body without the interpreter lock.
#pragma once

#include <nanobind/nanobind.h>

#include <functional>
#include <string>

namespace korvex::py {

// Starts `body` on a new non-daemon `threading.Thread` named `name` and returns that thread.
// The body runs with the interpreter lock released and must catch its own exceptions.
// REQUIRES: the lock is held.
nanobind::object start_thread(const std::string& name, std::function<void()> body);

// Joins `thread` (a threading.Thread) in slices, so that an interrupt (Ctrl-C) ends the wait
// and is raised (interrupt.h). REQUIRES: the lock is held.
void join_thread(nanobind::handle thread);

}  // namespace korvex::py
