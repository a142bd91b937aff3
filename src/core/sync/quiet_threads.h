// Threads that take no asynchronous signal. A signal sent to the process (kill, Ctrl-C from
// another terminal) goes to any one thread that does not block it; when a thread of korvex's
// takes it, the interpreter's handler only notes it, and a main thread waiting in a lock (at the
// interpreter's exit) is never woken to act on it. So every thread korvex starts, native or
// through the interpreter's threading, is started inside a QuietThreads scope: it inherits a mask
// that blocks every signal but those of a fault (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT,
// SIGTRAP, SIGSYS), which must still reach the thread that caused them. The starting thread gets
// its own mask back when the scope ends; a signal sent to it meanwhile is delivered then.
#pragma once

#include <signal.h>

namespace korvex::sync {

class QuietThreads {
  public:
    QuietThreads();
    QuietThreads(const QuietThreads&) = delete;
    QuietThreads& operator=(const QuietThreads&) = delete;
    ~QuietThreads();

  private:
    sigset_t before_;
    bool changed_ = false;
};

}  // namespace korvex::sync
