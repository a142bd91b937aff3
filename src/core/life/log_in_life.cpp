/*
 * Implements the log-in machine's calls, each under mu_. step() rewrites a step by whether its key
 * is the connection on_, finds the row, resets round, session and keys on a new session, ask or
 * close, and otherwise records the connection. It then moves to the row's state and wakes
 * changed_. The queries read state_, round_, on_ and session_ through the rights table, and
 * wait_settled() sleeps on changed_ until a step settles the request.
 */
#include "core/life/log_in_life.h"

namespace korvex::life {

LogInState LogInLife::state() const {
    sync::MutexLock lock(mu_);
    return state_;
}

std::uint64_t LogInLife::round() const {
    sync::MutexLock lock(mu_);
    return round_;
}

Taken LogInLife::step(LogInStep step, Key key) {
    sync::MutexLock lock(mu_);
    const LogInState from = state_;
    // Key 0 never matches, even while on_ is 0, so an unkeyed step is never rewritten.
    const bool of_on = key != 0 && key == on_;
    // For example, kFailed on on_ in kLoggedIn becomes kLoggedInLost, whose row leads to kLost; in
    // kOpening it stays kFailed.
    if (step == LogInStep::kFailed && of_on &&
        (from == LogInState::kLoggedIn || from == LogInState::kLost))
        step = LogInStep::kLoggedInLost;
    if ((step == LogInStep::kLogInBegins || step == LogInStep::kLogInDone) && of_on &&
        log_in_rights(from).ended)
        step = LogInStep::kEndedLogIn;
    const LogInRow* row = log_in_row(from, step);
    // A refused step changes no state, round or key and wakes no waiter.
    if (!row) return taken(kLogInNames, from, step, Outcome::kOutOfOrder);
    switch (step) {
        case LogInStep::kNewSession:
        case LogInStep::kAsk:
        case LogInStep::kRetire:
            ++round_;
            // After kNewSession or kRetire no session matches, so request() answers kAtOnce until
            // the next ask.
            session_ = step == LogInStep::kAsk ? key : 0;
            on_ = owed_ = 0;
            break;
        case LogInStep::kLoggedInLost:
        case LogInStep::kEndedLogIn:
            break;
        default:
            // In kUnasked and kRetired on_it is kAtOnce, so connection steps there leave on_
            // unchanged.
            if (log_in_rights(from).on_it != RequestWay::kAtOnce) on_ = key;
            break;
    }
    state_ = row->to;
    changed_.notify_all();
    return taken(kLogInNames, from, step, row->outcome);
}

bool LogInLife::ended(Key connection) const {
    sync::MutexLock lock(mu_);
    return connection != 0 && connection == on_ && log_in_rights(state_).ended;
}

RequestWay LogInLife::way(Key connection) const {
    const LogInRights& rights = log_in_rights(state_);
    return connection == on_ ? rights.on_it : rights.elsewhere;
}

RequestWay LogInLife::way(Key connection, std::uint64_t round) const {
    // A request waiting since round 3 is refused once an ask moves round_ to 4, whatever the
    // state.
    if (round_ != round) return RequestWay::kRefuse;
    return way(connection);
}

bool LogInLife::registers_now(Key connection) const {
    sync::MutexLock lock(mu_);
    return way(connection) != RequestWay::kWait;
}

RequestWay LogInLife::request(Key session, Key connection, std::uint64_t round) const {
    sync::MutexLock lock(mu_);
    // A session the machine saw no connect asked of (one put in its place) is written on at once.
    if (session != session_) return RequestWay::kAtOnce;
    return way(connection, round);
}

LogInLife::Key LogInLife::logged_in_locked(std::uint64_t round) const {
    return round_ == round && state_ == LogInState::kLoggedIn ? on_ : 0;
}

LogInLife::Key LogInLife::logged_in(std::uint64_t round) const {
    sync::MutexLock lock(mu_);
    return logged_in_locked(round);
}

bool LogInLife::wait_settled(Key connection, std::uint64_t round, std::chrono::milliseconds slice,
                             Key passed) {
    sync::MutexLock lock(mu_);
    // The predicate's final value is returned: false means the slice ran out with the request
    // still waiting.
    return changed_.wait_for(mu_, slice, [&]() REQUIRES(mu_) {
        const Key in = logged_in_locked(round);
        return way(connection, round) != RequestWay::kWait ||
               (in != 0 && in != connection && in != passed);
    });
}

void LogInLife::owe(Key connection) {
    sync::MutexLock lock(mu_);
    owed_ = connection;
}

bool LogInLife::take_owed(Key connection) {
    sync::MutexLock lock(mu_);
    // Key 0 is never owed, so a cleared owed_ matches nothing.
    const bool owed = owed_ == connection && connection != 0;
    if (owed) owed_ = 0;
    return owed;
}

}  // namespace korvex::life
