// The lifecycle of one service client: not started, starting, up, closing, closed. Every state,
// every step allowed from it and what each state lets a caller do stand in the two tables below;
// every step is taken under the machine's one lock. No I/O and no interpreter: the binding
// drives it, and makes its waits (for a turn, for the writes in progress) in slices with the
// interpreter lock released.
//
// Starts take turns: a start while another thread's start or close runs waits for it (kWait),
// so no session is ever left without the start that made it. A close never waits for a start: a
// close during a start closes what it finds, and the start, once it has made its session, learns
// of it (kCut), closes what it made and ends closed. Writes (orders, amendments, queries,
// subscriptions, a connection's log-in frames) are admitted only while up, each for the start
// that opened them (its generation); leaving up (a close, or a second start) ends them and
// waits for those in progress. Whether the client is enabled (up, and entitled by the settings
// it was started with: what the client publishes as `_enabled`) and whether it still handles its
// connections' events (not once a close has begun) are the machine's answers alone.
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "core/life/steps.h"
#include "core/sync/fork.h"
#include "core/sync/locks.h"

namespace korvex::life {

enum class ClientState : std::uint8_t {
    kNew,             // never started
    kStarting,        // a start is making the client's session
    kStartingClosed,  // a start is under way and a close came meanwhile
    kUp,              // started: writes admitted
    kClosing,         // one or more closes are under way
    kClosed,
};
inline constexpr int kClientStates = 6;

enum class ClientStep : std::uint8_t {
    kStart,        // start() begins
    kStarted,      // start() has made its session and is about to connect
    kStartFailed,  // start() ends without kStarted taken: raised, or undone after kCut
    kClose,        // close() begins
    kClosed,       // close() has closed what it found
};
inline constexpr int kClientSteps = 5;

inline constexpr Names<kClientStates, kClientSteps> kClientNames = {
    "a client's life",
    {"new", "starting", "starting, closed meanwhile", "up", "closing", "closed"},
    {"start", "started", "start failed", "close", "closed"},
};

using ClientRow = Row<ClientState, ClientStep>;

// Every step a state allows; a pair not listed is kOutOfOrder. kWait answers kNested instead
// when the turn is the asking thread's own; a row leading to kClosed leads to kClosing while
// other closes still run.
inline constexpr ClientRow kClientTable[] = {
    {ClientState::kNew, ClientStep::kStart, Outcome::kGo, ClientState::kStarting},
    {ClientState::kNew, ClientStep::kClose, Outcome::kGo, ClientState::kClosing},

    {ClientState::kStarting, ClientStep::kStart, Outcome::kWait, ClientState::kStarting},
    {ClientState::kStarting, ClientStep::kStarted, Outcome::kGo, ClientState::kUp},
    {ClientState::kStarting, ClientStep::kStartFailed, Outcome::kGo, ClientState::kClosed},
    {ClientState::kStarting, ClientStep::kClose, Outcome::kGo, ClientState::kStartingClosed},

    {ClientState::kStartingClosed, ClientStep::kStart, Outcome::kWait,
     ClientState::kStartingClosed},
    {ClientState::kStartingClosed, ClientStep::kStarted, Outcome::kCut,
     ClientState::kStartingClosed},
    {ClientState::kStartingClosed, ClientStep::kStartFailed, Outcome::kGo, ClientState::kClosed},
    {ClientState::kStartingClosed, ClientStep::kClose, Outcome::kGo, ClientState::kStartingClosed},
    {ClientState::kStartingClosed, ClientStep::kClosed, Outcome::kGo, ClientState::kStartingClosed},

    {ClientState::kUp, ClientStep::kStart, Outcome::kGo, ClientState::kStarting},
    {ClientState::kUp, ClientStep::kClose, Outcome::kGo, ClientState::kClosing},

    {ClientState::kClosing, ClientStep::kStart, Outcome::kWait, ClientState::kClosing},
    {ClientState::kClosing, ClientStep::kClose, Outcome::kGo, ClientState::kClosing},
    {ClientState::kClosing, ClientStep::kClosed, Outcome::kGo, ClientState::kClosed},

    {ClientState::kClosed, ClientStep::kStart, Outcome::kGo, ClientState::kStarting},
    {ClientState::kClosed, ClientStep::kClose, Outcome::kGo, ClientState::kClosing},
};

// Why a request that cannot write now is refused, and so which refusal it answers with.
enum class RefusalReason : std::uint8_t {
    kNotEnabled,   // the client is not started, is starting or is closed (Error.MSG011)
    kNotLoggedIn,  // up, but its connection's log-in failed or did not finish (Error.MSG014)
};

// What a query of the client's servers (get_current_server, get_server_list) does.
enum class ServerQuery : std::uint8_t {
    kAnswer,        // enabled: answered
    kRefuseIfTold,  // not enabled: refused where the client can tell of it (it has an on_error),
                    // else answered from what its last start left, refused when it left nothing
};

// What a state lets a caller do.
struct ClientRights {
    bool write;         // a write is admitted (for the start that opened the writes)
    bool wait_at_gate;  // a request may wait for its connection's log-in
    bool events;        // the events of its connections are handled (else dropped and logged)
    RefusalReason refused_as;  // why a request is refused in this state
};

inline constexpr ClientRights kClientRights[kClientStates] = {
    /* kNew */ {false, false, true, RefusalReason::kNotEnabled},
    /* kStarting */ {false, false, true, RefusalReason::kNotEnabled},
    /* kStartingClosed */ {false, false, false, RefusalReason::kNotEnabled},
    /* kUp */ {true, true, true, RefusalReason::kNotLoggedIn},
    /* kClosing */ {false, false, false, RefusalReason::kNotEnabled},
    /* kClosed */ {false, false, false, RefusalReason::kNotEnabled},
};

// The row of (from, step), or null when the step never follows that state.
inline const ClientRow* client_row(ClientState from, ClientStep step) {
    return find_row(kClientTable, from, step);
}

inline const ClientRights& client_rights(ClientState state) {
    return kClientRights[static_cast<int>(state)];
}

class ClientLife {
  public:
    using Thread = std::thread::id;

    ClientLife() = default;
    ClientLife(const ClientLife&) = delete;
    ClientLife& operator=(const ClientLife&) = delete;

    ClientState state() const EXCLUDES(mu_);
    ClientRights rights() const EXCLUDES(mu_) { return client_rights(state()); }

    // Up, and entitled by the settings of the start that brought it up.
    bool enabled() const EXCLUDES(mu_);
    // What a query of the client's servers does now.
    ServerQuery server_query() const EXCLUDES(mu_);

    // Takes `step` for thread `me` when its row allows it; the outcome, the state unchanged but
    // for kGo. kStart and kClose that leave kUp end the writes (see wait_writes).
    Taken step(ClientStep step, Thread me = std::this_thread::get_id()) EXCLUDES(mu_);
    // kStarted, by a start whose settings entitle the client (`entitled`) or not.
    Taken started(bool entitled, Thread me = std::this_thread::get_id()) EXCLUDES(mu_);
    // Waits at most `slice` for the turn a kWait answered; true once kStart would not wait.
    bool wait_turn(std::chrono::milliseconds slice) EXCLUDES(mu_);

    // The start whose writes a request made now would be for.
    std::uint64_t generation() const EXCLUDES(mu_);
    // Counts one write in for `generation`; false when the writes of that start have ended.
    bool admit(std::uint64_t generation) EXCLUDES(mu_);
    void leave() EXCLUDES(mu_);
    bool writes_open(std::uint64_t generation) const EXCLUDES(mu_);
    // Waits at most `slice` until no more than `own` writes are in progress (those of the
    // waiting thread itself); true once that holds.
    bool wait_writes(int own, std::chrono::milliseconds slice) EXCLUDES(mu_);

    // The process whose start or close took a step (core/sync/fork.h): in a forked child the
    // copy is inherited, and the binding refuses it before it asks the machine anything.
    const sync::ProcessClaim& process() const { return process_; }

  private:
    bool holds_turn(Thread me) const REQUIRES(mu_);
    bool turn_free() const REQUIRES(mu_);
    Taken take(ClientStep step, Thread me) REQUIRES(mu_);
    void enter(ClientState to, ClientStep step, Thread me) REQUIRES(mu_);

    mutable sync::Mutex mu_;
    sync::CondVar changed_;  // a step was taken or a write left
    ClientState state_ GUARDED_BY(mu_) = ClientState::kNew;
    std::uint64_t generation_ GUARDED_BY(mu_) = 0;  // counts the starts that went up
    bool entitled_ GUARDED_BY(mu_) = false;         // the settings of the last start allow it
    int writing_ GUARDED_BY(mu_) = 0;               // writes in progress
    Thread starter_ GUARDED_BY(mu_);                // the thread of the start under way
    std::vector<Thread> closers_ GUARDED_BY(mu_);   // the threads of the closes under way
    sync::ProcessClaim process_;  // claimed by every step, before it takes the lock
};

}  // namespace korvex::life
