// The log-in of a TCP client's connections (one machine per client; the log-in gate of
// py/support/session/login_gate.h drives it): once the client asks its session to connect, a
// connection is opening until its log-in step (the connect frame and the replay after it) has
// run, and then logged in, or failed when that step or the connection failed; the client's close
// ends it. It is the one place that says so; each step is taken under the machine's one lock. No
// I/O and no interpreter. Every state, every step allowed from it and what a registration or a
// request may do in it stand in the tables below. The gate keys a session by its number and a
// connection by its socket's id, both given once in the process, so a key never names two.
//
// The machine speaks of the session's latest connection it has heard of (`on`): a connection
// other than that one is still opening. Registrations on an opening connection are only
// recorded (the log-in step sends them), and requests wait for its log-in; on a settled one
// (logged in, or failed) both are written at once, and a write on a failed one fails. A logged-in
// connection that fails is lost: it is written on as a logged-in one until the session replaces
// it, and writes on it fail by themselves. Without a connect asked of the session (a new session,
// one driven directly, a closed one) everything is written at once. Each connect asked, new
// session and close begins a new round: a request waiting for a log-in of an earlier round is
// refused. A connection whose failure was told has ended: a log-in step of it that comes later
// (its log-in ran beside the receive thread that told of the end) changes nothing, and it is never
// announced as connected.
#pragma once

#include <chrono>
#include <cstdint>

#include "core/life/steps.h"
#include "core/sync/locks.h"

namespace korvex::life {

enum class LogInState : std::uint8_t {
    kUnasked,    // no connect asked of the session: written at once
    kOpening,    // a connect was asked; no connection has settled since
    kLoggingIn,  // the log-in step of `on` runs
    kLoggedIn,   // `on` is logged in
    kLost,       // `on` was logged in, and has failed since
    kFailed,     // `on` failed: its log-in, or the connection itself
    kRetired,    // the client closed: written at once (and refused before, by the client)
};
inline constexpr int kLogInStates = 7;

enum class LogInStep : std::uint8_t {
    kNewSession,    // the client made a new session
    kAsk,           // the client asked its session to connect
    kLogInBegins,   // the log-in step of a connection begins
    kLogInDone,     // that step has written the connect frame and the replay
    kFailed,        // a connection (or its log-in) failed, not the logged-in one
    kLoggedInLost,  // the logged-in connection failed
    kRetire,        // the client's close
    kEndedLogIn,    // a log-in step (its beginning or its end) of a connection that has ended
};
inline constexpr int kLogInSteps = 8;

inline constexpr Names<kLogInStates, kLogInSteps> kLogInNames = {
    "a connection's log-in",
    {"unasked", "opening", "logging in", "logged in", "lost", "failed", "retired"},
    {"new session", "ask", "log-in begins", "log-in done", "failed", "lost", "retire",
     "ended log-in"},
};

using LogInRow = Row<LogInState, LogInStep>;

// Every step a state allows; a pair not listed is kOutOfOrder. A connection step in a state
// without a connect asked changes nothing: nothing waits for it. kLoggedInLost and kEndedLogIn
// are what kFailed, and kLogInBegins or kLogInDone, are on the connection `on` of the states that
// list them: the log-in of an ended connection is cut, and makes nothing more.
inline constexpr LogInRow kLogInTable[] = {
    {LogInState::kUnasked, LogInStep::kNewSession, Outcome::kGo, LogInState::kUnasked},
    {LogInState::kUnasked, LogInStep::kAsk, Outcome::kGo, LogInState::kOpening},
    {LogInState::kUnasked, LogInStep::kLogInBegins, Outcome::kGo, LogInState::kUnasked},
    {LogInState::kUnasked, LogInStep::kLogInDone, Outcome::kGo, LogInState::kUnasked},
    {LogInState::kUnasked, LogInStep::kFailed, Outcome::kGo, LogInState::kUnasked},
    {LogInState::kUnasked, LogInStep::kRetire, Outcome::kGo, LogInState::kRetired},

    {LogInState::kOpening, LogInStep::kNewSession, Outcome::kGo, LogInState::kUnasked},
    {LogInState::kOpening, LogInStep::kAsk, Outcome::kGo, LogInState::kOpening},
    {LogInState::kOpening, LogInStep::kLogInBegins, Outcome::kGo, LogInState::kLoggingIn},
    {LogInState::kOpening, LogInStep::kLogInDone, Outcome::kGo, LogInState::kLoggedIn},
    {LogInState::kOpening, LogInStep::kFailed, Outcome::kGo, LogInState::kFailed},
    {LogInState::kOpening, LogInStep::kRetire, Outcome::kGo, LogInState::kRetired},

    {LogInState::kLoggingIn, LogInStep::kNewSession, Outcome::kGo, LogInState::kUnasked},
    {LogInState::kLoggingIn, LogInStep::kAsk, Outcome::kGo, LogInState::kOpening},
    {LogInState::kLoggingIn, LogInStep::kLogInBegins, Outcome::kGo, LogInState::kLoggingIn},
    {LogInState::kLoggingIn, LogInStep::kLogInDone, Outcome::kGo, LogInState::kLoggedIn},
    {LogInState::kLoggingIn, LogInStep::kFailed, Outcome::kGo, LogInState::kFailed},
    {LogInState::kLoggingIn, LogInStep::kRetire, Outcome::kGo, LogInState::kRetired},

    {LogInState::kLoggedIn, LogInStep::kNewSession, Outcome::kGo, LogInState::kUnasked},
    {LogInState::kLoggedIn, LogInStep::kAsk, Outcome::kGo, LogInState::kOpening},
    {LogInState::kLoggedIn, LogInStep::kLogInBegins, Outcome::kGo, LogInState::kLoggingIn},
    {LogInState::kLoggedIn, LogInStep::kLogInDone, Outcome::kGo, LogInState::kLoggedIn},
    {LogInState::kLoggedIn, LogInStep::kFailed, Outcome::kGo, LogInState::kFailed},
    {LogInState::kLoggedIn, LogInStep::kLoggedInLost, Outcome::kGo, LogInState::kLost},
    {LogInState::kLoggedIn, LogInStep::kRetire, Outcome::kGo, LogInState::kRetired},

    {LogInState::kLost, LogInStep::kNewSession, Outcome::kGo, LogInState::kUnasked},
    {LogInState::kLost, LogInStep::kAsk, Outcome::kGo, LogInState::kOpening},
    {LogInState::kLost, LogInStep::kLogInBegins, Outcome::kGo, LogInState::kLoggingIn},
    {LogInState::kLost, LogInStep::kLogInDone, Outcome::kGo, LogInState::kLoggedIn},
    {LogInState::kLost, LogInStep::kFailed, Outcome::kGo, LogInState::kFailed},
    {LogInState::kLost, LogInStep::kLoggedInLost, Outcome::kGo, LogInState::kLost},
    {LogInState::kLost, LogInStep::kEndedLogIn, Outcome::kCut, LogInState::kLost},
    {LogInState::kLost, LogInStep::kRetire, Outcome::kGo, LogInState::kRetired},

    {LogInState::kFailed, LogInStep::kNewSession, Outcome::kGo, LogInState::kUnasked},
    {LogInState::kFailed, LogInStep::kAsk, Outcome::kGo, LogInState::kOpening},
    {LogInState::kFailed, LogInStep::kLogInBegins, Outcome::kGo, LogInState::kLoggingIn},
    {LogInState::kFailed, LogInStep::kLogInDone, Outcome::kGo, LogInState::kLoggedIn},
    {LogInState::kFailed, LogInStep::kFailed, Outcome::kGo, LogInState::kFailed},
    {LogInState::kFailed, LogInStep::kEndedLogIn, Outcome::kCut, LogInState::kFailed},
    {LogInState::kFailed, LogInStep::kRetire, Outcome::kGo, LogInState::kRetired},

    {LogInState::kRetired, LogInStep::kNewSession, Outcome::kGo, LogInState::kUnasked},
    {LogInState::kRetired, LogInStep::kAsk, Outcome::kGo, LogInState::kOpening},
    {LogInState::kRetired, LogInStep::kLogInBegins, Outcome::kGo, LogInState::kRetired},
    {LogInState::kRetired, LogInStep::kLogInDone, Outcome::kGo, LogInState::kRetired},
    {LogInState::kRetired, LogInStep::kFailed, Outcome::kGo, LogInState::kRetired},
    {LogInState::kRetired, LogInStep::kRetire, Outcome::kGo, LogInState::kRetired},
};

// The row of (from, step), or null when the step never follows that state.
inline const LogInRow* log_in_row(LogInState from, LogInStep step) {
    return find_row(kLogInTable, from, step);
}

// What a request (an order, an amendment, a snapshot query) does on a connection. A
// registration is recorded for the log-in step where a request would wait, else written at once.
enum class RequestWay : std::uint8_t {
    kAtOnce,  // written at once, without a log-in to wait for
    kWrite,   // written: its connection is logged in
    kRefuse,  // refused: its connection's log-in failed (or a later round began)
    kWait,    // waits for its connection's log-in
};

// What a state lets a request do: on the connection the state speaks of, and on another one
// (the session's next, still opening); and whether the connection it speaks of has ended (its
// failure told), so that it is never announced as connected.
struct LogInRights {
    RequestWay on_it;
    RequestWay elsewhere;
    bool ended;
};

inline constexpr LogInRights kLogInRights[kLogInStates] = {
    /* kUnasked */ {RequestWay::kAtOnce, RequestWay::kAtOnce, false},
    /* kOpening */ {RequestWay::kWait, RequestWay::kWait, false},
    /* kLoggingIn */ {RequestWay::kWait, RequestWay::kWait, false},
    /* kLoggedIn */ {RequestWay::kWrite, RequestWay::kWait, false},
    /* kLost */ {RequestWay::kWrite, RequestWay::kWait, true},
    /* kFailed */ {RequestWay::kRefuse, RequestWay::kWait, true},
    /* kRetired */ {RequestWay::kAtOnce, RequestWay::kAtOnce, false},
};

inline const LogInRights& log_in_rights(LogInState state) {
    return kLogInRights[static_cast<int>(state)];
}

class LogInLife {
  public:
    using Key = std::uint64_t;  // a session's number or a connection's socket id; 0: none

    LogInLife() = default;
    LogInLife(const LogInLife&) = delete;
    LogInLife& operator=(const LogInLife&) = delete;

    LogInState state() const EXCLUDES(mu_);
    // The round of connects: what a request that waits for a log-in waits in.
    std::uint64_t round() const EXCLUDES(mu_);

    // Takes `step` when its row allows it: kAsk for the session `key`, the connection steps
    // for the connection `key`. kFailed on the logged-in (or lost) connection is kLoggedInLost,
    // and a log-in step of a connection that has ended is kEndedLogIn (kCut). The outcome, the
    // state unchanged but for kGo.
    Taken step(LogInStep step, Key key = 0) EXCLUDES(mu_);
    // The connection `connection` has ended: its failure was told, and no later connection
    // settled since. It is not announced as connected.
    bool ended(Key connection) const EXCLUDES(mu_);

    // A registration on `connection` is written at once (else recorded for its log-in step).
    bool registers_now(Key connection) const EXCLUDES(mu_);
    // What a request made on the session `session`'s connection `connection` does now, in the
    // round `round` (a request that waits keeps the round it began in).
    RequestWay request(Key session, Key connection, std::uint64_t round) const EXCLUDES(mu_);
    // The connection logged in in `round`; 0 when none is.
    Key logged_in(std::uint64_t round) const EXCLUDES(mu_);
    // Waits at most `slice` until a request of `round` on `connection` no longer waits, or a
    // connection of that round other than `connection` and `passed` is logged in (the session
    // replaced `connection` since the request read it: the request reads the session's socket
    // again, and passes over a logged-in connection that is not the session's); true once either
    // holds.
    bool wait_settled(Key connection, std::uint64_t round, std::chrono::milliseconds slice,
                      Key passed = 0) EXCLUDES(mu_);

    // A registration that only the log-in step of `connection` may send waits for it.
    void owe(Key connection) EXCLUDES(mu_);
    // True once, for `connection`, when a registration waits for its log-in.
    bool take_owed(Key connection) EXCLUDES(mu_);

  private:
    RequestWay way(Key connection) const REQUIRES(mu_);
    RequestWay way(Key connection, std::uint64_t round) const REQUIRES(mu_);
    Key logged_in_locked(std::uint64_t round) const REQUIRES(mu_);

    mutable sync::Mutex mu_;
    sync::CondVar changed_;  // a step was taken
    LogInState state_ GUARDED_BY(mu_) = LogInState::kUnasked;
    std::uint64_t round_ GUARDED_BY(mu_) = 0;
    Key session_ GUARDED_BY(mu_) = 0;  // the session the connect was asked of
    Key on_ GUARDED_BY(mu_) = 0;       // the connection of kLoggingIn, kLoggedIn, kLost, kFailed
    Key owed_ GUARDED_BY(mu_) = 0;     // the connection a registration waits for
};

}  // namespace korvex::life
