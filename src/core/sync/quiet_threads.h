// Threads that take no asynchronous signal. A signal sent to the process (kill, Ctrl-C from
// another terminal) goes to the main thread whenever that thread does not block it, else to any
// one thread that does not. A thread started inside a QuietThreads scope inherits a mask that
// blocks every signal but those of a fault (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP,
// SIGSYS), which must still reach the thread that caused them. The starting thread gets its own
// mask back when the scope ends; a signal sent to it meanwhile is delivered then.
//
// Only a thread that runs no application code starts so (the log writer). A process started
// from a thread inherits its mask, and an exec keeps it (subprocess's vfork and posix_spawn run
// no fork handler), so a thread that runs callbacks, finalizers or trace hooks keeps the mask of
// the thread that started it, as a thread the application starts does. Nor does such a thread
// block signals only while it waits (a poll's own mask, around the interpreter lock): a thread
// that unblocks a signal takes it when it is still pending then, although the kernel chose the
// main thread for it, and a main thread waiting in a lock (the interpreter's wait for threads at
// exit) is never woken to act on it. A thread whose mask never changes takes only a signal the
// main thread blocks.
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
