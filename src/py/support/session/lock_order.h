// The order of a client's two locks: its log-in gate (login_gate.h) first, then its write lock
// (order_writer.h), never the other way; neither is re-entrant, so a thread never takes one it
// already holds. Builds with KORVEX_LOCK_CHECKS (debug and sanitizer builds) check every
// acquisition on the thread that makes it and abort with a message on a breach; other builds
// compile the checks away. Plain C++: any thread, with or without the interpreter lock.
#pragma once

namespace korvex::py {

enum class LockRank : int { kGate = 1, kWriter = 2 };

#ifdef KORVEX_LOCK_CHECKS
// Marks a lock of `rank` as held by this thread from construction (made just before the lock
// is taken) to destruction (just after it is released).
class RankedHold {
  public:
    explicit RankedHold(LockRank rank);
    RankedHold(const RankedHold&) = delete;
    RankedHold& operator=(const RankedHold&) = delete;
    ~RankedHold();

  private:
    int previous_;
};
#else
class RankedHold {
  public:
    explicit RankedHold(LockRank) {}
    RankedHold(const RankedHold&) = delete;
    RankedHold& operator=(const RankedHold&) = delete;
};
#endif

}  // namespace korvex::py
