// Whether a failure reaches the client's log before or after on_error is told of it: the clients
// differ, and an application whose on_error reads the log sees which, so each client's table
// says. Plain control flow; runs on whatever thread calls it and never touches the interpreter
// lock.
#pragma once

namespace korvex::py {

enum class TellingOrder {
    kLogFirst,   // the log line, then on_error
    kTellFirst,  // on_error, then the log line
};

// Runs the two steps of a failure in `order`.
template <class Log, class Tell>
void log_and_tell(TellingOrder order, Log&& log_step, Tell&& tell_step) {
    if (order == TellingOrder::kLogFirst) log_step();
    tell_step();
    if (order == TellingOrder::kTellFirst) log_step();
}

}  // namespace korvex::py
