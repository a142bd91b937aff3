// A TCP session to one server: connects without blocking its owner, cuts received bytes into
// frames on a receive thread (a frame without its channel's end byte fails the connection, so a
// stream out of step starts again), probes a silent connection with the heartbeat frame, declares
// it dead after a longer silence, and after every failure tells its owner of it, pauses and
// connects again, without limit, until closed. A connection is heard when a whole frame is cut,
// not when bytes come: a length field that promises more than follows leaves it silent. Threads
// are started and callbacks made through SessionEvents.
//
// Every connect() begins a new generation: the threads of older generations, and a receive loop
// whose socket was replaced, end without another callback. After close() nothing is started and
// the owner is told of nothing more.
//
// The end of a connection, in the order a close takes its steps (each word means this step
// only):
// - end_sends(): an owner about to close makes every send that waits for the socket fail at once,
//   so that its own writes end before it closes.
// - close(): shut(), then the wait for the session's threads (wait_ended(), for a caller that
//   takes the two apart).
// - shut(): ends the session at once: no further attempt or callback, its waits and pauses
//   woken. A live connection's socket is finished, any other retired.
// - finish (Socket::finish): the orderly end of a live connection: its sending side ends (the
//   server reads what was written, then the end) and every wait on it wakes; reading stays open.
// - the drain: the receive loop of a finished socket reads and drops what the server still sends
//   until the server closes, after kCloseQuiet in which nothing came, or at kCloseDrainCap in all:
//   a socket closed with unread bytes resets the connection, and the server would lose what it had
//   not yet read (a server still reading answers what it reads, so it is waited for while it
//   sends). When a limit ended the drain, drain_end() says how many written bytes the server had
//   not acknowledged.
// - retire (Socket::retire): the connection ends at once, both directions, every wait on it woken:
//   a close that does not drain, a connect() that replaces the connection, a frame out of step,
//   the owner's own shutdown. What a read finds afterwards is not the server's doing. A finishing
//   connection is retired too, by a failed send or the owner's shutdown: its drain ends at once
//   (an owner that stops waiting for it).
// - break off (Socket::break_off): a send failed: the sending ends, every wait on it woken, and
//   the receive loop still reads and hands over what the server sent before (at most what the
//   socket held when the loop saw the end, and one read more), then fails as aborted.
// - the end seen: from the moment the receive loop reads the end (or an error) or a send fails,
//   or a send finds the server's close already arrived, the connection is down for requests
//   (ConnectionLife kEnded), before any callback runs; the receive loop reads ahead what the
//   socket holds before it hands a run of frames over, so that it sees an end behind them first.
//   What came before the end is handed over, then the waits for it end (kLost) and the failure
//   is told.
// - stop_reading: not a close's step: a connection that failed on its owner's thread (fail_here(),
//   a receive loop whose start failed) loses its receive loop, which ends without delivering or
//   telling anything, so the failure is told once; its socket stays the session's until the
//   next attempt or a close retires it.
// Once the last holder of a socket lets it go, its descriptor closes. A session that a fork copied
// into a child is the parent's (inherited()): its owner refuses it there, and its sockets and
// signals refuse to end, wake or write anything of the parent's; no generation of it is current
// there, so a thread of it that a fork left in the child attempts, reads and tells nothing more.
// How a reconnect reaches the clients and the application is told in the README ("Four paths
// through the code").
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/failure/result.h"
#include "core/life/connection_life.h"
#include "core/net/failure_texts.h"
#include "core/net/frames.h"
#include "core/net/socket.h"
#include "core/sync/locks.h"

namespace korvex::net {

// How long close() lets a live connection's server read what was written and close its side: the
// drain ends after a quiet spell this long, and at the cap in all (the settings' drain_cap).
inline constexpr std::chrono::milliseconds kCloseQuiet{1000};
inline constexpr std::chrono::milliseconds kCloseDrainCap{5000};

// How a close's drain ended when a limit, not the server's close, ended it.
struct DrainEnd {
    bool capped = false;  // at the settings' drain_cap, with the server still sending
    // Written bytes (and the end of sending) that the server's TCP had not acknowledged: what
    // still waits in this socket's send queue. Bytes the server's machine took but its
    // application never read are acknowledged, and not counted.
    std::size_t unacknowledged = 0;
};

struct SessionSettings {
    std::string host;
    int port = 0;
    Result<void> address;                  // a failure: host or port cannot form an address
    double alive_interval = 30;            // silence after which a probed connection is dead
    double reconnect_interval = 5;         // connect wait, pause between attempts, probe window
    std::optional<std::string> heartbeat;  // the probe frame; none: nothing is written
    HeadSet accept;                        // heads delivered as messages
    // The last byte of every received frame; none: not examined. A frame that ends otherwise
    // fails the connection (FailureKind::kOutOfStep) and is not delivered.
    std::optional<unsigned char> end;
    // The longest drain of a close, in seconds: kCloseDrainCap (tests shorten it).
    double drain_cap = std::chrono::duration<double>(kCloseDrainCap).count();
};

// Which connection a callback belongs to. socket_id 0: the generation's attempt, no socket yet.
struct Link {
    std::uint64_t generation = 0;
    std::uint64_t socket_id = 0;
};

enum class ThreadKind { kConnect, kReceive };

// Asked between the short waits of a wait on the caller's thread; true ends it early. Empty:
// the wait is never cut short.
using Cancelled = std::function<bool()>;

// What the owner does for its session. The hooks run on the session's threads; a hook returns a
// failure for an error raised by the owner's code, which ends that connection.
class SessionEvents {
  public:
    virtual ~SessionEvents() = default;
    virtual Result<void> connected(Link link) = 0;
    virtual Result<void> frames(Link link, std::span<const FrameRef> batch) = 0;
    // Tells the owner of a failure: the error, then disconnected (Session::mark_disconnected
    // between, of `held`: the id of the socket the session held when the failure was found, or
    // 0). The error's callback may connect again: the failure then ends nothing of the new
    // connection, and disconnected is not told.
    virtual void failed(Link link, std::uint64_t held, const Failure& failure) = 0;
    // Starts `body` on a new thread, or says why it could not. A failure may come once the
    // thread exists: the thread then runs a wrapper that ends at once unless the session let
    // it run `body` (Session::spawn).
    virtual Result<void> start_thread(ThreadKind kind, std::function<void()> body) = 0;
};

class Session : public std::enable_shared_from_this<Session> {
  public:
    // REQUIRES: `events` outlives every thread of the session. Fails when the process has no
    // descriptor left for the session's own signal (kSystem).
    static Result<std::shared_ptr<Session>> create(SessionEvents& events, SessionSettings settings);
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session();

    // The session's number, given once in the process (never 0): what its owner knows it by.
    std::uint64_t id() const { return id_; }
    // The process that made it (core/sync/fork.h); a forked child must not use it.
    const sync::ProcessClaim& process() const { return process_; }

    SessionSettings settings() const EXCLUDES(mu_);
    // Changes the settings; the receive loop takes them up at once. `change` runs under the
    // session's lock: it only assigns to the settings it is given.
    template <class Change>
    void configure(Change&& change) EXCLUDES(mu_) {
        sync::MutexLock lock(mu_);
        change(settings_);
        if (socket_) socket_->wake();
    }

    // What the session's connection machine says (core/life/connection_life.h): a connection is
    // up; it is alive (no probe unanswered); the session is open (not closed).
    bool connected() const { return life_.connected(); }
    // connected(), once a close or reset of the server that has arrived, and that the receive
    // loop has yet to read, has taken the connection down: what a request asks.
    bool up() EXCLUDES(mu_);
    bool alive() const { return life_.alive(); }
    bool enabled() const { return life_.open(); }
    // The failure found while the session held the socket `held` (SessionEvents::failed), once
    // told, leaves its connection down: true. False when the session has taken another socket
    // since (a connect made while the failure was told): that connection stays as it is.
    bool mark_disconnected(std::uint64_t held);
    // The connection of the socket `socket_id` is up and still the session's: a frame it brings
    // is still delivered (ConnectionLife::carries).
    bool carries(std::uint64_t socket_id) const { return life_.carries(socket_id); }
    // The connection of `socket_id` may still bring an answer: up, or its end seen and what it
    // received before still being handed over (ConnectionLife::brings).
    bool brings(std::uint64_t socket_id) const { return life_.brings(socket_id); }
    // True while `link` may still make callbacks: the session is open, no later connect() was made
    // and (for a connection) its socket is still the session's.
    bool live(Link link) const;

    // Retires the connection in use and starts a connect thread. Nothing after close().
    Result<void> connect() EXCLUDES(mu_);
    // Connect attempts with failure handling on the calling thread, until one succeeds or
    // `cancelled` says to stop (asked at least every 50 ms while the thread waits).
    void attempt_here(const Cancelled& cancelled = {}) EXCLUDES(mu_);
    // Tells of `failure`, pauses and connects again, on the calling thread; `cancelled` as above.
    void fail_here(const Failure& failure, const Cancelled& cancelled = {}) EXCLUDES(mu_);
    // Ends the session: no further attempt or callback; interrupts waits and pauses; returns
    // once the session's threads have ended (but for the calling one, and any itself closing),
    // a live connection's receive loop after its drain.
    void close() EXCLUDES(mu_);
    // close() in two steps, for a caller off the session's threads that waits in slices:
    // shut() ends the session at once; wait_ended() waits at most `most` for its threads to end
    // and tells whether they have. Without `drain`, a live connection is not finished and drained
    // but retired at once, as a failed one is: for an owner that wrote nothing of its own on it.
    void shut(bool drain = true) EXCLUDES(mu_);
    bool wait_ended(std::chrono::milliseconds most) EXCLUDES(mu_);
    // How the drain of the last close ended, when a limit ended it; read once the threads ended.
    std::optional<DrainEnd> drain_end() const EXCLUDES(mu_);

    // True on a thread that this session started.
    bool on_own_thread() const;

    // The socket of the latest attempt; null before the first attempt and after close().
    std::shared_ptr<Socket> socket() const EXCLUDES(mu_);

    // Writes the whole frame or fails, never half a frame followed by another: frames of all
    // threads go out one at a time, and a frame that the socket does not take within
    // reconnect_interval (kSendTimeout), or a send error (kSystem), breaks the socket off and
    // takes its connection down before the failure returns, so the session fails and reconnects
    // whatever the caller does. A socket whose server's close (or reset) has arrived is not
    // written: the connection goes down and the send fails (kPeerClosed); the receive loop
    // reads the rest.
    // `before_wait`, when given, is called once on the calling thread before the first wait
    // (for another thread's frame, or for the socket to take the rest), so that the caller can
    // let go of what others need meanwhile; a frame that the socket takes at once is written
    // without it. `cancelled` is asked at least every 50 ms while it waits: when it says to
    // stop, the send fails (kSystem, ECANCELED), and a frame of which part went out retires the
    // socket.
    Result<void> send_all(Socket& socket, std::string_view frame,
                          const std::function<void()>& before_wait = {},
                          const Cancelled& cancelled = {}) EXCLUDES(mu_, send_mu_);
    // From now on every send that waits for the socket fails at once (kSystem, ECANCELED),
    // those waiting now included, for an owner that is about to close and waits for its writes
    // to end first. A frame of which part went out is followed by nothing but the close.
    void end_sends();

  private:
    Session(SessionEvents& events, SessionSettings settings, Fd sends_ended);

    // Connecting (session_connect.cpp): attempts until one connects (or a later connect() or
    // close() overtakes them), each failure told and followed by a pause.
    struct Attempt;
    void attempts(std::uint64_t generation, const Cancelled& cancelled = {}) EXCLUDES(mu_);
    Attempt attempt(std::uint64_t generation, const Cancelled& cancelled) EXCLUDES(mu_);
    bool adopt(std::uint64_t generation, const std::shared_ptr<Socket>& socket) EXCLUDES(mu_);
    Result<void> start_receiving(Link link, const std::shared_ptr<Socket>& socket) EXCLUDES(mu_);
    bool tell_failure_and_pause(Link link, const Failure& failure, const Cancelled& cancelled = {})
        EXCLUDES(mu_);
    // The id of the socket the session holds (0: none).
    std::uint64_t held() const REQUIRES(mu_) { return socket_ ? socket_->id() : 0; }

    // The receive loop (session_receive.cpp).
    struct LoopSettings;
    class ReceiveBuffer;
    class Watchdog;
    void receive(std::uint64_t generation, std::shared_ptr<Socket> socket) EXCLUDES(mu_);
    Result<void> receive_once(Link link, Socket& socket, ReceiveBuffer& buffer, Watchdog& watchdog)
        EXCLUDES(mu_);
    Result<void> retired_end(Link link) const;
    Result<void> hand_over_rest(Link link, Socket& socket, ReceiveBuffer& buffer,
                                Watchdog& watchdog, const LoopSettings& s) EXCLUDES(mu_);
    // The end of the connection of `socket_id` was seen: down for requests from now on.
    void end_seen(std::uint64_t socket_id);
    void broken(Socket& socket);
    LoopSettings loop_settings() const EXCLUDES(mu_);
    Result<void> deliver(Link link, Socket& socket, ReceiveBuffer& buffer, Watchdog& watchdog,
                         const LoopSettings& s) EXCLUDES(mu_);
    Result<void> watch(Socket& socket, Watchdog& watchdog, const LoopSettings& s) EXCLUDES(mu_);
    Result<void> probe(Socket& socket) EXCLUDES(mu_);

    // Threads (session.cpp), the end of a connection and of the session (session_connect.cpp,
    // session_close.cpp) and the send lock (session_send.cpp).
    Result<void> spawn(ThreadKind kind, std::function<void()> body) EXCLUDES(mu_);
    void thread_ended() EXCLUDES(mu_);
    void stop_reading(std::uint64_t socket_id) EXCLUDES(mu_);
    void shut_locked(bool drain = true) REQUIRES(mu_);
    // Closed while its receive loop read: what the server still sends is dropped until it closes.
    void drain_finishing(Socket& socket) EXCLUDES(mu_);
    bool lock_send(bool& waited, const std::function<void()>& before_wait,
                   const Cancelled& cancelled) TRY_ACQUIRE(true, send_mu_);
    bool current(std::uint64_t generation) const {
        return life_.open() && generation_.load() == generation && !process_.inherited();
    }

    // Its hooks run the owner's code, which may call back into the session: they are called only
    // from functions that exclude mu_.
    SessionEvents& events_;
    const std::uint64_t id_;
    mutable sync::Mutex mu_;
    sync::CondVar cv_;  // waited on under mu_: a connect or a close began
    SessionSettings settings_ GUARDED_BY(mu_);
    std::shared_ptr<Socket> socket_ GUARDED_BY(mu_);
    std::atomic<std::uint64_t> socket_id_{0};
    std::atomic<std::uint64_t> generation_{0};
    life::ConnectionLife life_;  // open, connected, alive, and the threads that run and close
    std::optional<DrainEnd> drain_end_ GUARDED_BY(mu_);
    sync::TimedMutex send_mu_;  // held while one frame is written
    std::atomic<bool> sends_ended_{false};
    Fd sends_ended_fd_;  // readable once sends_ended_: wakes the sends that wait
    sync::ProcessClaim process_;
};

}  // namespace korvex::net
