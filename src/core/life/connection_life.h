// The life of a session's connection (one machine per session of core/net/session.h): the session
// is open until it is closed; a connection of it is up from its handshake to the failure told for
// it (or the next connect); it is alive until the watchdog probes a silence, and again from the
// next whole frame. A connection whose end was seen (its receive loop read the end or an error,
// a write on it failed) is down for every request at once, before any callback of the owner
// runs; what it received before the end is still handed over, and waits for it still hold,
// until its failure is told. What the session reads on every frame (open, connected, alive) is one
// atomic read. The session's threads are counted from their start to their end: a close waits until
// none runs but those inside close(). Each step is taken under the machine's one lock. No I/O and
// no interpreter.
//
// The machine knows the session's socket (the latest attempt's, by its id, given once in the
// process): a failure is a step of the socket the session held when it was found. The owner's
// on_error runs before that step and may connect again; once the session holds another socket,
// the failure is stale, and the connection that replaced it stays as it is.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "core/life/steps.h"
#include "core/sync/locks.h"

namespace korvex::life {

enum class ConnectionState : std::uint8_t {
    kOpen,           // open, no connection up
    kConnected,      // open, a connection's handshake done and no failure told since
    kShut,           // closed: nothing is started or told any more
    kShutConnected,  // closed while a connection was up: it still says connected
    // open, the connection's end seen: down for requests; what it received before the end is
    // still being handed over
    kEnding,
};
inline constexpr int kConnectionStates = 5;

enum class ConnectionStep : std::uint8_t {
    kConnect,       // connect() retires the connection in use for a new attempt
    kConnected,     // an attempt's handshake is done: its receive loop starts, the connection alive
    kDisconnected,  // a failure was told: of the connection, or of an attempt that made none
    kShut,          // close(), or its first step, ends the session
    // kDisconnected of a socket the session no longer holds: a failure whose owner connected
    // again before its step
    kStaleDisconnected,
    kEnded,  // its end was seen: its receive loop read the end or an error, or a write failed
    kLost,   // what it received before the end was handed over: its failure is told next
};
inline constexpr int kConnectionSteps = 7;

inline constexpr Names<kConnectionStates, kConnectionSteps> kConnectionNames = {
    "a connection's life",
    {"open", "connected", "shut", "shut connected", "ending"},
    {"connect", "connected", "disconnected", "shut", "stale disconnected", "ended", "lost"},
};

using ConnectionRow = Row<ConnectionState, ConnectionStep>;

// Every step a state allows; a pair not listed is kOutOfOrder. Each step follows every state, for
// the reason its row gives. A connect after the close starts nothing (kCut). The failure of an
// attempt is told as a connection's is (the owner's on_error, then on_disonnected), and the owner
// takes kDisconnected after its on_error, which may close the session first. The end of a
// connection is seen before its failure is told: kEnded takes it down for requests, kLost ends
// the waits for what it brings (before the owner's on_error runs), kDisconnected follows. An
// attempt runs beside a connection that is up when it is made on the caller's thread
// (Linkwell._connect: Session::attempt_here, which keeps the generation), or when one failure
// started two attempt loops (the receive thread's, and the owner's fail_here on the connect
// thread): its socket replaces the other's. A handshake past its attempt's last check counts also
// when the close came just after that check. A stale failure changes nothing in any state: what it
// would end is a newer connection's, or a newer attempt's; kEnded and kLost of a socket the session
// no longer holds are stale alike.
inline constexpr ConnectionRow kConnectionTable[] = {
    // connect() of a new session, or of one whose connection failed
    {ConnectionState::kOpen, ConnectionStep::kConnect, Outcome::kGo, ConnectionState::kOpen},
    // the handshake of an attempt
    {ConnectionState::kOpen, ConnectionStep::kConnected, Outcome::kGo, ConnectionState::kConnected},
    // the failure of an attempt that made no connection
    {ConnectionState::kOpen, ConnectionStep::kDisconnected, Outcome::kGo, ConnectionState::kOpen},
    // close() with no connection up
    {ConnectionState::kOpen, ConnectionStep::kShut, Outcome::kGo, ConnectionState::kShut},
    // the failure of a replaced socket, while the session's next attempt runs
    {ConnectionState::kOpen, ConnectionStep::kStaleDisconnected, Outcome::kStale,
     ConnectionState::kOpen},
    // the end of a connection already down (a late write), or of an attempt that made none
    {ConnectionState::kOpen, ConnectionStep::kEnded, Outcome::kGo, ConnectionState::kOpen},
    {ConnectionState::kOpen, ConnectionStep::kLost, Outcome::kGo, ConnectionState::kOpen},

    // connect() on a live session: its connection is retired
    {ConnectionState::kConnected, ConnectionStep::kConnect, Outcome::kGo, ConnectionState::kOpen},
    // an attempt beside the connection up replaced it
    {ConnectionState::kConnected, ConnectionStep::kConnected, Outcome::kGo,
     ConnectionState::kConnected},
    // the connection's failure (its receive loop's, or the owner's fail_here)
    {ConnectionState::kConnected, ConnectionStep::kDisconnected, Outcome::kGo,
     ConnectionState::kOpen},
    // close() of a live session
    {ConnectionState::kConnected, ConnectionStep::kShut, Outcome::kGo,
     ConnectionState::kShutConnected},
    // the failure of a replaced socket: the connection up is the newer one's
    {ConnectionState::kConnected, ConnectionStep::kStaleDisconnected, Outcome::kStale,
     ConnectionState::kConnected},
    // its receive loop read the end or an error, or a write on it failed
    {ConnectionState::kConnected, ConnectionStep::kEnded, Outcome::kGo, ConnectionState::kEnding},
    // a failure told with no end seen before (the watchdog's expiry, the owner's fail_here)
    {ConnectionState::kConnected, ConnectionStep::kLost, Outcome::kGo, ConnectionState::kOpen},

    // connect() while the end is handed over: the connection is retired
    {ConnectionState::kEnding, ConnectionStep::kConnect, Outcome::kGo, ConnectionState::kOpen},
    // an attempt beside the ending connection replaced it
    {ConnectionState::kEnding, ConnectionStep::kConnected, Outcome::kGo,
     ConnectionState::kConnected},
    // its failure told (kLost was taken first)
    {ConnectionState::kEnding, ConnectionStep::kDisconnected, Outcome::kGo, ConnectionState::kOpen},
    // close() while the end is handed over: the connection is down already
    {ConnectionState::kEnding, ConnectionStep::kShut, Outcome::kGo, ConnectionState::kShut},
    {ConnectionState::kEnding, ConnectionStep::kStaleDisconnected, Outcome::kStale,
     ConnectionState::kEnding},
    // the end seen again (by the receive loop after a write, or the other way round)
    {ConnectionState::kEnding, ConnectionStep::kEnded, Outcome::kGo, ConnectionState::kEnding},
    // what came before the end was handed over
    {ConnectionState::kEnding, ConnectionStep::kLost, Outcome::kGo, ConnectionState::kOpen},

    // connect() after close()
    {ConnectionState::kShut, ConnectionStep::kConnect, Outcome::kCut, ConnectionState::kShut},
    // an attempt's handshake past its last check when the close came
    {ConnectionState::kShut, ConnectionStep::kConnected, Outcome::kGo,
     ConnectionState::kShutConnected},
    // an attempt's failure whose on_error ran while the close came
    {ConnectionState::kShut, ConnectionStep::kDisconnected, Outcome::kGo, ConnectionState::kShut},
    // a second close()
    {ConnectionState::kShut, ConnectionStep::kShut, Outcome::kGo, ConnectionState::kShut},
    // the failure of a replaced socket, whose on_error ran while the close came
    {ConnectionState::kShut, ConnectionStep::kStaleDisconnected, Outcome::kStale,
     ConnectionState::kShut},
    // a write that failed after the close
    {ConnectionState::kShut, ConnectionStep::kEnded, Outcome::kGo, ConnectionState::kShut},
    {ConnectionState::kShut, ConnectionStep::kLost, Outcome::kGo, ConnectionState::kShut},

    // connect() after close()
    {ConnectionState::kShutConnected, ConnectionStep::kConnect, Outcome::kCut,
     ConnectionState::kShutConnected},
    // an attempt beside the connection up, past its last check when the close came
    {ConnectionState::kShutConnected, ConnectionStep::kConnected, Outcome::kGo,
     ConnectionState::kShutConnected},
    // the connection's failure, whose on_error ran while the close came
    {ConnectionState::kShutConnected, ConnectionStep::kDisconnected, Outcome::kGo,
     ConnectionState::kShut},
    // a second close()
    {ConnectionState::kShutConnected, ConnectionStep::kShut, Outcome::kGo,
     ConnectionState::kShutConnected},
    // the failure of a replaced socket, whose on_error ran while the close came
    {ConnectionState::kShutConnected, ConnectionStep::kStaleDisconnected, Outcome::kStale,
     ConnectionState::kShutConnected},
    // a write that failed during the close's drain: the close ends it, nothing else is told
    {ConnectionState::kShutConnected, ConnectionStep::kEnded, Outcome::kGo,
     ConnectionState::kShutConnected},
    {ConnectionState::kShutConnected, ConnectionStep::kLost, Outcome::kGo,
     ConnectionState::kShutConnected},
};

// The row of (from, step), or null when the step never follows that state.
inline const ConnectionRow* connection_row(ConnectionState from, ConnectionStep step) {
    return find_row(kConnectionTable, from, step);
}

// What a state says of the session.
struct ConnectionRights {
    bool open;       // attempts are made and the owner is told of its connections
    bool connected;  // a connection is up: requests are written on it
    bool brings;     // what the connection received is still handed over to waits
};

inline constexpr ConnectionRights kConnectionRights[kConnectionStates] = {
    /* kOpen */ {true, false, false},
    /* kConnected */ {true, true, true},
    /* kShut */ {false, false, false},
    /* kShutConnected */ {false, true, false},
    /* kEnding */ {true, false, true},
};

inline const ConnectionRights& connection_rights(ConnectionState state) {
    return kConnectionRights[static_cast<int>(state)];
}

class ConnectionLife {
  public:
    using Key = std::uint64_t;  // a socket's id; 0: none

    ConnectionLife() = default;
    ConnectionLife(const ConnectionLife&) = delete;
    ConnectionLife& operator=(const ConnectionLife&) = delete;

    ConnectionState state() const { return state_.load(); }
    bool open() const { return connection_rights(state()).open; }
    bool connected() const { return connection_rights(state()).connected; }
    bool alive() const { return alive_.load(); }
    // A whole frame was cut: the connection is alive. The watchdog probed a silence: it is not.
    void heard() { alive_ = true; }
    void probed() { alive_ = false; }

    // Takes `step`; the outcome, the state unchanged but for kGo. kConnected makes the connection
    // alive. kDisconnected, kEnded and kLost name the socket the session held when the failure
    // was found: of any other than the session's socket now, they are kStaleDisconnected
    // (kStale).
    Taken step(ConnectionStep step, Key socket = 0) EXCLUDES(mu_);
    // The session took `socket` for an attempt, in place of the one it held: a failure of any
    // other socket is stale from now on.
    void took(Key socket) EXCLUDES(mu_);
    // The connection of `socket` is up and still the session's: what it receives is still
    // delivered. False once its failure was told, a later attempt took another socket, or the
    // session was closed (a closing connection's drain drops what comes); false from the moment
    // its end was seen, too: nothing more is written on it.
    bool carries(Key socket) const EXCLUDES(mu_);
    // The connection of `socket` may still bring an answer: it is up, or its end was seen and
    // what it received before is still being handed over, and it is still the session's.
    bool brings(Key socket) const EXCLUDES(mu_);

    // A thread of the session begins, and ends: kOutOfOrder for an end without a beginning.
    void thread_begins() EXCLUDES(mu_);
    Taken thread_ends() EXCLUDES(mu_);
    // Waits at most `most` until no thread of the session runs but those inside close(); true
    // once that holds.
    bool wait_ended(std::chrono::milliseconds most) EXCLUDES(mu_);
    // The same without a limit, for close(); `own`: the caller is one of the session's threads,
    // and counts as closing while it waits.
    void wait_ended_closing(bool own) EXCLUDES(mu_);

  private:
    mutable sync::Mutex mu_;
    sync::CondVar threads_changed_;  // a thread ended, or a close began or ended its wait
    std::atomic<ConnectionState> state_{ConnectionState::kOpen};  // written under mu_
    std::atomic<bool> alive_{true};
    int running_ GUARDED_BY(mu_) = 0;  // threads begun and not yet ended
    int closing_ GUARDED_BY(mu_) = 0;  // of those, waiting inside close()
    Key socket_ GUARDED_BY(mu_) = 0;   // the session's socket: its latest attempt's
};

}  // namespace korvex::life
