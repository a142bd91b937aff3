// A connection's life, in two machines: its session's link (SessionLife, one per session of
// core/net/session.h: open or closed, a connection up or not, alive or probed, and the session's
// threads) and its log-in (ConnectionLife, one per TCP client: what must follow a connection's
// connect frame). They are the one place that says either; each step is taken under its machine's
// one lock. No I/O and no interpreter.
//
// The log-in of a TCP client's connections: once the client asks its session to connect, a
// connection is opening until its log-in step (the connect frame and the replay after it) has
// run, and then logged in, or failed when that step or the connection failed; the client's close
// ends it. Every state, every step allowed from it and what a registration or a request may do in
// it stand in the tables below. The binding (the log-in gate) keys a session by its number and a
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

#include <atomic>
#include <chrono>
#include <cstdint>

#include "core/life/steps.h"
#include "core/sync/locks.h"

namespace korvex::life {

// ---- a session's link --------------------------------------------------------------------------
// A session is open until it is closed; a connection of it is up from its handshake to the
// failure told for it (or the next connect); the link is alive until the watchdog probes a
// silence, and again from the next whole frame. What the session reads on every frame (open,
// connected, alive) is one atomic read. The session's threads are counted from their start to
// their end: a close waits until none runs but those inside close().

enum class SessionState : std::uint8_t {
    kOpen,           // open, no connection up
    kConnected,      // open, a connection's handshake done and no failure told since
    kShut,           // closed: nothing is started or told any more
    kShutConnected,  // closed while a connection was up: it still says connected
};
inline constexpr int kSessionStates = 4;

enum class SessionStep : std::uint8_t {
    kConnect,       // connect() retires the connection in use for a new attempt
    kConnected,     // an attempt's handshake is done: its receive loop starts, the link alive
    kDisconnected,  // a failure of the connection was told
    kShut,          // close(), or its first step, ends the session
};
inline constexpr int kSessionSteps = 4;

using SessionRow = Row<SessionState, SessionStep>;

// Every step from every state. A connect after the close starts nothing (kCut); an attempt that
// passed its last check just before the close still connects, and a failure told meanwhile
// still disconnects.
inline constexpr SessionRow kSessionTable[] = {
    {SessionState::kOpen, SessionStep::kConnect, Outcome::kGo, SessionState::kOpen},
    {SessionState::kOpen, SessionStep::kConnected, Outcome::kGo, SessionState::kConnected},
    {SessionState::kOpen, SessionStep::kDisconnected, Outcome::kGo, SessionState::kOpen},
    {SessionState::kOpen, SessionStep::kShut, Outcome::kGo, SessionState::kShut},

    {SessionState::kConnected, SessionStep::kConnect, Outcome::kGo, SessionState::kOpen},
    {SessionState::kConnected, SessionStep::kConnected, Outcome::kGo, SessionState::kConnected},
    {SessionState::kConnected, SessionStep::kDisconnected, Outcome::kGo, SessionState::kOpen},
    {SessionState::kConnected, SessionStep::kShut, Outcome::kGo, SessionState::kShutConnected},

    {SessionState::kShut, SessionStep::kConnect, Outcome::kCut, SessionState::kShut},
    {SessionState::kShut, SessionStep::kConnected, Outcome::kGo, SessionState::kShutConnected},
    {SessionState::kShut, SessionStep::kDisconnected, Outcome::kGo, SessionState::kShut},
    {SessionState::kShut, SessionStep::kShut, Outcome::kGo, SessionState::kShut},

    {SessionState::kShutConnected, SessionStep::kConnect, Outcome::kCut,
     SessionState::kShutConnected},
    {SessionState::kShutConnected, SessionStep::kConnected, Outcome::kGo,
     SessionState::kShutConnected},
    {SessionState::kShutConnected, SessionStep::kDisconnected, Outcome::kGo, SessionState::kShut},
    {SessionState::kShutConnected, SessionStep::kShut, Outcome::kGo, SessionState::kShutConnected},
};

// The row of (from, step), or null when the step never follows that state.
inline const SessionRow* session_row(SessionState from, SessionStep step) {
    return find_row(kSessionTable, from, step);
}

// What a state says of the session.
struct SessionRights {
    bool open;       // attempts are made and the owner is told of its connections
    bool connected;  // a connection is up
};

inline constexpr SessionRights kSessionRights[kSessionStates] = {
    /* kOpen */ {true, false},
    /* kConnected */ {true, true},
    /* kShut */ {false, false},
    /* kShutConnected */ {false, true},
};

inline const SessionRights& session_rights(SessionState state) {
    return kSessionRights[static_cast<int>(state)];
}

class SessionLife {
  public:
    SessionLife() = default;
    SessionLife(const SessionLife&) = delete;
    SessionLife& operator=(const SessionLife&) = delete;

    SessionState state() const { return state_.load(); }
    bool open() const { return session_rights(state()).open; }
    bool connected() const { return session_rights(state()).connected; }
    bool alive() const { return alive_.load(); }
    // A whole frame was cut: the link is alive. The watchdog probed a silence: it is not.
    void heard() { alive_ = true; }
    void probed() { alive_ = false; }

    // Takes `step`; the outcome, the state unchanged but for kGo. kConnected makes the link alive.
    [[nodiscard]] Outcome step(SessionStep step) EXCLUDES(mu_);

    // A thread of the session begins, and ends: kOutOfOrder for an end without a beginning.
    void thread_begins() EXCLUDES(mu_);
    [[nodiscard]] Outcome thread_ends() EXCLUDES(mu_);
    // Waits at most `most` until no thread of the session runs but those inside close(); true
    // once that holds.
    bool wait_ended(std::chrono::milliseconds most) EXCLUDES(mu_);
    // The same without a limit, for close(); `own`: the caller is one of the session's threads,
    // and counts as closing while it waits.
    void wait_ended_closing(bool own) EXCLUDES(mu_);

  private:
    mutable sync::Mutex mu_;
    sync::CondVar threads_changed_;  // a thread ended, or a close began or ended its wait
    std::atomic<SessionState> state_{SessionState::kOpen};  // written under mu_
    std::atomic<bool> alive_{true};
    int running_ GUARDED_BY(mu_) = 0;  // threads begun and not yet ended
    int closing_ GUARDED_BY(mu_) = 0;  // of those, waiting inside close()
};

// ---- a connection's log-in ---------------------------------------------------------------------

enum class LinkState : std::uint8_t {
    kUnasked,    // no connect asked of the session: written at once
    kOpening,    // a connect was asked; no connection has settled since
    kLoggingIn,  // the log-in step of `on` runs
    kLoggedIn,   // `on` is logged in
    kLost,       // `on` was logged in, and has failed since
    kFailed,     // `on` failed: its log-in, or the connection itself
    kRetired,    // the client closed: written at once (and refused before, by the client)
};
inline constexpr int kLinkStates = 7;

enum class LinkStep : std::uint8_t {
    kNewSession,    // the client made a new session
    kAsk,           // the client asked its session to connect
    kLogInBegins,   // the log-in step of a connection begins
    kLogInDone,     // that step has written the connect frame and the replay
    kFailed,        // a connection (or its log-in) failed, not the logged-in one
    kLoggedInLost,  // the logged-in connection failed
    kRetire,        // the client's close
    kEndedLogIn,    // a log-in step (its beginning or its end) of a connection that has ended
};
inline constexpr int kLinkSteps = 8;

using LinkRow = Row<LinkState, LinkStep>;

// Every step a state allows; a pair not listed is kOutOfOrder. A connection step in a state
// without a connect asked changes nothing: nothing waits for it. kLoggedInLost and kEndedLogIn
// are what kFailed, and kLogInBegins or kLogInDone, are on the connection `on` of the states that
// list them: the log-in of an ended connection is cut, and makes nothing more.
inline constexpr LinkRow kLinkTable[] = {
    {LinkState::kUnasked, LinkStep::kNewSession, Outcome::kGo, LinkState::kUnasked},
    {LinkState::kUnasked, LinkStep::kAsk, Outcome::kGo, LinkState::kOpening},
    {LinkState::kUnasked, LinkStep::kLogInBegins, Outcome::kGo, LinkState::kUnasked},
    {LinkState::kUnasked, LinkStep::kLogInDone, Outcome::kGo, LinkState::kUnasked},
    {LinkState::kUnasked, LinkStep::kFailed, Outcome::kGo, LinkState::kUnasked},
    {LinkState::kUnasked, LinkStep::kRetire, Outcome::kGo, LinkState::kRetired},

    {LinkState::kOpening, LinkStep::kNewSession, Outcome::kGo, LinkState::kUnasked},
    {LinkState::kOpening, LinkStep::kAsk, Outcome::kGo, LinkState::kOpening},
    {LinkState::kOpening, LinkStep::kLogInBegins, Outcome::kGo, LinkState::kLoggingIn},
    {LinkState::kOpening, LinkStep::kLogInDone, Outcome::kGo, LinkState::kLoggedIn},
    {LinkState::kOpening, LinkStep::kFailed, Outcome::kGo, LinkState::kFailed},
    {LinkState::kOpening, LinkStep::kRetire, Outcome::kGo, LinkState::kRetired},

    {LinkState::kLoggingIn, LinkStep::kNewSession, Outcome::kGo, LinkState::kUnasked},
    {LinkState::kLoggingIn, LinkStep::kAsk, Outcome::kGo, LinkState::kOpening},
    {LinkState::kLoggingIn, LinkStep::kLogInBegins, Outcome::kGo, LinkState::kLoggingIn},
    {LinkState::kLoggingIn, LinkStep::kLogInDone, Outcome::kGo, LinkState::kLoggedIn},
    {LinkState::kLoggingIn, LinkStep::kFailed, Outcome::kGo, LinkState::kFailed},
    {LinkState::kLoggingIn, LinkStep::kRetire, Outcome::kGo, LinkState::kRetired},

    {LinkState::kLoggedIn, LinkStep::kNewSession, Outcome::kGo, LinkState::kUnasked},
    {LinkState::kLoggedIn, LinkStep::kAsk, Outcome::kGo, LinkState::kOpening},
    {LinkState::kLoggedIn, LinkStep::kLogInBegins, Outcome::kGo, LinkState::kLoggingIn},
    {LinkState::kLoggedIn, LinkStep::kLogInDone, Outcome::kGo, LinkState::kLoggedIn},
    {LinkState::kLoggedIn, LinkStep::kFailed, Outcome::kGo, LinkState::kFailed},
    {LinkState::kLoggedIn, LinkStep::kLoggedInLost, Outcome::kGo, LinkState::kLost},
    {LinkState::kLoggedIn, LinkStep::kRetire, Outcome::kGo, LinkState::kRetired},

    {LinkState::kLost, LinkStep::kNewSession, Outcome::kGo, LinkState::kUnasked},
    {LinkState::kLost, LinkStep::kAsk, Outcome::kGo, LinkState::kOpening},
    {LinkState::kLost, LinkStep::kLogInBegins, Outcome::kGo, LinkState::kLoggingIn},
    {LinkState::kLost, LinkStep::kLogInDone, Outcome::kGo, LinkState::kLoggedIn},
    {LinkState::kLost, LinkStep::kFailed, Outcome::kGo, LinkState::kFailed},
    {LinkState::kLost, LinkStep::kLoggedInLost, Outcome::kGo, LinkState::kLost},
    {LinkState::kLost, LinkStep::kEndedLogIn, Outcome::kCut, LinkState::kLost},
    {LinkState::kLost, LinkStep::kRetire, Outcome::kGo, LinkState::kRetired},

    {LinkState::kFailed, LinkStep::kNewSession, Outcome::kGo, LinkState::kUnasked},
    {LinkState::kFailed, LinkStep::kAsk, Outcome::kGo, LinkState::kOpening},
    {LinkState::kFailed, LinkStep::kLogInBegins, Outcome::kGo, LinkState::kLoggingIn},
    {LinkState::kFailed, LinkStep::kLogInDone, Outcome::kGo, LinkState::kLoggedIn},
    {LinkState::kFailed, LinkStep::kFailed, Outcome::kGo, LinkState::kFailed},
    {LinkState::kFailed, LinkStep::kEndedLogIn, Outcome::kCut, LinkState::kFailed},
    {LinkState::kFailed, LinkStep::kRetire, Outcome::kGo, LinkState::kRetired},

    {LinkState::kRetired, LinkStep::kNewSession, Outcome::kGo, LinkState::kUnasked},
    {LinkState::kRetired, LinkStep::kAsk, Outcome::kGo, LinkState::kOpening},
    {LinkState::kRetired, LinkStep::kLogInBegins, Outcome::kGo, LinkState::kRetired},
    {LinkState::kRetired, LinkStep::kLogInDone, Outcome::kGo, LinkState::kRetired},
    {LinkState::kRetired, LinkStep::kFailed, Outcome::kGo, LinkState::kRetired},
    {LinkState::kRetired, LinkStep::kRetire, Outcome::kGo, LinkState::kRetired},
};

// The row of (from, step), or null when the step never follows that state.
inline const LinkRow* link_row(LinkState from, LinkStep step) {
    return find_row(kLinkTable, from, step);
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
struct LinkRights {
    RequestWay on_it;
    RequestWay elsewhere;
    bool ended;
};

inline constexpr LinkRights kLinkRights[kLinkStates] = {
    /* kUnasked */ {RequestWay::kAtOnce, RequestWay::kAtOnce, false},
    /* kOpening */ {RequestWay::kWait, RequestWay::kWait, false},
    /* kLoggingIn */ {RequestWay::kWait, RequestWay::kWait, false},
    /* kLoggedIn */ {RequestWay::kWrite, RequestWay::kWait, false},
    /* kLost */ {RequestWay::kWrite, RequestWay::kWait, true},
    /* kFailed */ {RequestWay::kRefuse, RequestWay::kWait, true},
    /* kRetired */ {RequestWay::kAtOnce, RequestWay::kAtOnce, false},
};

inline const LinkRights& link_rights(LinkState state) {
    return kLinkRights[static_cast<int>(state)];
}

class ConnectionLife {
  public:
    using Key = std::uint64_t;  // a session's number or a connection's socket id; 0: none

    ConnectionLife() = default;
    ConnectionLife(const ConnectionLife&) = delete;
    ConnectionLife& operator=(const ConnectionLife&) = delete;

    LinkState state() const EXCLUDES(mu_);
    // The round of connects: what a request that waits for a log-in waits in.
    std::uint64_t round() const EXCLUDES(mu_);

    // Takes `step` when its row allows it: kAsk for the session `key`, the connection steps
    // for the connection `key`. kFailed on the logged-in (or lost) connection is kLoggedInLost,
    // and a log-in step of a connection that has ended is kEndedLogIn (kCut). The outcome, the
    // state unchanged but for kGo.
    [[nodiscard]] Outcome step(LinkStep step, Key key = 0) EXCLUDES(mu_);
    // The connection `connection` has ended: its failure was told, and no later connection
    // settled since. It is not announced as connected.
    bool ended(Key connection) const EXCLUDES(mu_);

    // A registration on `connection` is written at once (else recorded for its log-in step).
    bool registers_now(Key connection) const EXCLUDES(mu_);
    // What a request made on the session `session`'s connection `connection` does now, in the
    // round `round` (a request that waits keeps the round it began in).
    RequestWay request(Key session, Key connection, std::uint64_t round) const EXCLUDES(mu_);
    // Waits at most `slice` until a request of `round` on `connection` no longer waits; true
    // once it does not.
    bool wait_settled(Key connection, std::uint64_t round, std::chrono::milliseconds slice)
        EXCLUDES(mu_);

    // A registration that only the log-in step of `connection` may send waits for it.
    void owe(Key connection) EXCLUDES(mu_);
    // True once, for `connection`, when a registration waits for its log-in.
    bool take_owed(Key connection) EXCLUDES(mu_);

  private:
    RequestWay way(Key connection) const REQUIRES(mu_);
    RequestWay way(Key connection, std::uint64_t round) const REQUIRES(mu_);

    mutable sync::Mutex mu_;
    sync::CondVar changed_;  // a step was taken
    LinkState state_ GUARDED_BY(mu_) = LinkState::kUnasked;
    std::uint64_t round_ GUARDED_BY(mu_) = 0;
    Key session_ GUARDED_BY(mu_) = 0;  // the session the connect was asked of
    Key on_ GUARDED_BY(mu_) = 0;       // the connection of kLoggingIn, kLoggedIn, kLost, kFailed
    Key owed_ GUARDED_BY(mu_) = 0;     // the connection a registration waits for
};

}  // namespace korvex::life
