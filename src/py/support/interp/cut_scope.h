// A cut of what runs on this thread, made from another thread: a logout cuts the login under
// way. While a CutScope lives, every wait of the package on its thread that watches for Ctrl-C
// (SignalWatch, interrupt.h: a web request, a connect attempt, a send) also ends once the cut is
// made, as an interrupt ends it, but with nothing raised: the wait fails as cancelled, and the
// code of the scope sees the cut itself. The scope lives in the thread's state dictionary, where
// every module of the package sees it, as a plain C record (thread_record.h).
// Made and destroyed with the interpreter lock held; `cut` is asked without it.
#pragma once

#include <nanobind/nanobind.h>

#include "py/support/interp/thread_record.h"

namespace korvex::py {

namespace nb = nanobind;

// Whether the cut is made: `cut(context)`, callable from any thread without the interpreter
// lock. A null `cut`: no cut can come.
struct CutSignal {
    bool (*cut)(const void* context) = nullptr;
    const void* context = nullptr;

    bool made() const { return cut && cut(context); }
};

// Makes `signal` a cut of the thread until destroyed. Scopes nest: within one, the waits end at
// its cut and at every cut of the scopes around it (a logout's cut of a login, a close's of the
// client whose request the login makes). REQUIRES: `signal.context` outlives the scope.
class CutScope {
  public:
    explicit CutScope(CutSignal signal);
    CutScope(const CutScope&) = delete;
    CutScope& operator=(const CutScope&) = delete;

  private:
    static bool either(const void* scope);

    CutSignal own_;
    CutSignal outer_;      // the cut of the scopes around this one; none outside every scope
    CutSignal published_;  // what the thread's waits see: own_, or either of the two
    ThreadRecordScope record_;
};

// The cut of the thread's innermost scope; none outside every scope.
CutSignal current_cut();

}  // namespace korvex::py
