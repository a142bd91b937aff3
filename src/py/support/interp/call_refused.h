// A call of the library refused at once instead of waiting for good: a nested call on the thread
// that holds what it needs (a signal handler or a finalizer run inside another call), a wait for
// another thread once the interpreter finalizes (that thread may be parked for good), and a call
// that needs a module the finalizing interpreter can no longer import. It is a
// C++ exception, so that the guards of calls that answer with a result answer it with their
// failure, and every other boundary raises it as RuntimeError with its text.
#pragma once

#include <stdexcept>
#include <string>

namespace korvex::py {

struct CallRefused : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// "<what> on a thread that holds it already ...": `what` names the call.
[[noreturn]] inline void refuse_nested(const char* what) {
    throw CallRefused(std::string(what) +
                      " refused: made inside another one on the same thread (by a signal handler "
                      "or a finalizer run there), which holds what it needs");
}

// "<what> refused: made on a thread of korvex that is being started ...": `what` names the call.
[[noreturn]] inline void refuse_in_thread_start(const char* what) {
    throw CallRefused(std::string(what) +
                      " refused: made on a thread of korvex before korvex's own code began there "
                      "(by a finalizer or a trace or profile hook run while the thread starts), "
                      "which its start still holds");
}

// "<what> refused while the interpreter finalizes: <why>".
[[noreturn]] inline void refuse_at_exit(
    const char* what, const std::string& why = "a thread it would wait for may never run again") {
    throw CallRefused(std::string(what) + " refused while the interpreter finalizes: " + why);
}

}  // namespace korvex::py
