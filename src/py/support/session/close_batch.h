// The closes of one logout, drained together. A client's close shuts its session at once (a live
// connection finished: its sending side ends, so that the server reads what was written and
// closes), and the rest of it runs at once too: waiting for the session's threads while the
// server still sends (a drain of up to a few seconds), the log line when a limit ended that
// drain, closing the logger. Inside a CloseBatch on the same thread the rest waits for the
// batch's complete(), after every close of the batch has shut its session: so a logout waits as
// long as its slowest connection, not as long as all of them. A session that is not the
// package's own (a stand-in, or a subclass with its own close) is closed whole at once.
// The batch lives in the thread's state dictionary, where every module sees it. Runs with the
// interpreter lock held; the waits release it, and Ctrl-C ends them on the main thread.
#pragma once

#include <nanobind/nanobind.h>

#include <memory>
#include <optional>

#include "py/support/interp/thread_record.h"

namespace korvex::py {

namespace nb = nanobind;

class CloseBatch {
  public:
    // From now on the closes made on this thread join the batch (a batch made inside another
    // holds the closes made until it is destroyed).
    CloseBatch();
    CloseBatch(const CloseBatch&) = delete;
    CloseBatch& operator=(const CloseBatch&) = delete;
    // Completes what the batch still holds: a failure then goes to the unraisable hook.
    ~CloseBatch();

    // The rest of every close, in the order the closes began; each runs even when one before it
    // failed, and the first failure is raised once all have run.
    void complete();

  private:
    nb::object rests_;                  // the list of what is left of each close
    std::optional<ThreadScope> scope_;  // the batch of the thread's closes until destroyed
};

// True when `session` closes as the package's own sessions do (Linkwell.close), in two steps; a
// stand-in, or a subclass with its own close, is closed whole.
bool closes_in_two_steps(nb::handle session);

// Closes `session` and `logger` for a client's close, keeping `turn` (the close's own hold on the
// client) until both are closed: the session shut now (at once inside ClosesAtOnce, lifecycle.h),
// the rest now or at its batch's complete().
void close_together(nb::handle session, nb::handle logger, std::shared_ptr<void> turn);

}  // namespace korvex::py
