// The lifecycle machines of a client, of the facade, of a connection's log-in and of a session's
// connection, driven through every step from every state without a socket or an interpreter. The
// expected answers are written out here, apart from the machines' own tables. A wait that another
// thread's step ends must return at once, not at its limit. A step that comes to an outcome its
// caller rules out stops the process, with a message that names it: this program is built with
// that check (KORVEX_LIFE_CHECKS). Prints each mismatch; exits 1 when there was one.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "core/life/client_life.h"
#include "core/life/connection_life.h"
#include "core/life/facade_life.h"
#include "core/life/log_in_life.h"

#ifndef KORVEX_LIFE_CHECKS
#error "built with the check of lifecycle steps (-DKORVEX_LIFE_CHECKS): it tests that check"
#endif

using namespace korvex::life;
using namespace std::chrono_literals;

namespace {

int failures = 0;

void check(bool ok, const std::string& what) {
    if (ok) return;
    ++failures;
    std::printf("FAIL %s\n", what.c_str());
}

// "<from> + <step>: ", for the messages of a case of a machine named `names`.
template <int States, int Steps, class State, class Step>
std::string step_text(const Names<States, Steps>& names, State from, Step step) {
    return std::string(names.states[int(from)]) + " + " + names.steps[int(step)] + ": ";
}

// What a step came to and the state it left, against what the case `what` expects.
template <int States, int Steps, class State>
void check_taken(const Names<States, Steps>& names, const std::string& what, Outcome got,
                 Outcome outcome, State ended, State to) {
    check(got == outcome, what + name(got) + ", not " + name(outcome));
    check(ended == to,
          what + "ends " + names.states[int(ended)] + ", not " + names.states[int(to)]);
}

// A thread that stays alive until the test ends, so its id names one caller throughout.
class Caller {
  public:
    Caller() : thread_([f = done_.get_future()]() mutable { f.wait(); }) {}
    ~Caller() {
        done_.set_value();
        thread_.join();
    }
    std::thread::id id() const { return thread_.get_id(); }

  private:
    std::promise<void> done_;
    std::thread thread_;
};

// A wait that another thread ends: `step` runs on a thread of its own 20 ms in, and `wait`,
// given a limit of ten seconds, must return true well before it. A wait left to its limit (its
// wake-up missed) fails.
constexpr auto kLongLimit = 10s;
void ended_at_once(const std::function<bool(std::chrono::milliseconds)>& wait,
                   const std::function<void()>& step, const std::string& what) {
    const auto begun = std::chrono::steady_clock::now();
    std::thread stepper([&] {
        std::this_thread::sleep_for(20ms);
        step();
    });
    const bool done = wait(std::chrono::duration_cast<std::chrono::milliseconds>(kLongLimit));
    const auto took = std::chrono::steady_clock::now() - begun;
    stepper.join();
    check(done, what + ": the wait ended");
    check(took < 2s, what + ": the wait was woken, not left to its limit");
}

// ---- client ----------------------------------------------------------------------------------

struct Callers {
    Caller starter, closer, other;
};

// A machine brought to `state`: `starter` starts, `closer` closes.
void bring(ClientLife& m, ClientState state, const Callers& c) {
    auto go = [&](ClientStep s, std::thread::id who) {
        check(m.step(s, who) == Outcome::kGo, "setting up the client machine");
    };
    switch (state) {
        case ClientState::kNew:
            break;
        case ClientState::kStarting:
            go(ClientStep::kStart, c.starter.id());
            break;
        case ClientState::kStartingClosed:
            go(ClientStep::kStart, c.starter.id());
            go(ClientStep::kClose, c.closer.id());
            break;
        case ClientState::kUp:
            go(ClientStep::kStart, c.starter.id());
            go(ClientStep::kStarted, c.starter.id());
            break;
        case ClientState::kClosing:
            bring(m, ClientState::kUp, c);
            go(ClientStep::kClose, c.closer.id());
            break;
        case ClientState::kClosed:
            bring(m, ClientState::kClosing, c);
            go(ClientStep::kClosed, c.closer.id());
            break;
    }
    check(m.state() == state, std::string("brought to ") + kClientNames.states[int(state)]);
}

struct ClientCase {
    ClientState from;
    ClientStep step;
    char who;  // 's' the starter, 'c' the closer, 'o' another thread
    Outcome outcome;
    ClientState to;
};

using S = ClientState;
using T = ClientStep;
using O = Outcome;

// Every state with every step, by the caller that matters.
const ClientCase client_cases[] = {
    {S::kNew, T::kStart, 'o', O::kGo, S::kStarting},
    {S::kNew, T::kStarted, 'o', O::kOutOfOrder, S::kNew},
    {S::kNew, T::kStartFailed, 'o', O::kOutOfOrder, S::kNew},
    {S::kNew, T::kClose, 'o', O::kGo, S::kClosing},
    {S::kNew, T::kClosed, 'o', O::kOutOfOrder, S::kNew},

    {S::kStarting, T::kStart, 'o', O::kWait, S::kStarting},
    {S::kStarting, T::kStart, 's', O::kNested, S::kStarting},
    {S::kStarting, T::kStarted, 's', O::kGo, S::kUp},
    {S::kStarting, T::kStartFailed, 's', O::kGo, S::kClosed},
    {S::kStarting, T::kClose, 'c', O::kGo, S::kStartingClosed},
    {S::kStarting, T::kClosed, 'c', O::kOutOfOrder, S::kStarting},

    {S::kStartingClosed, T::kStart, 'o', O::kWait, S::kStartingClosed},
    {S::kStartingClosed, T::kStart, 's', O::kNested, S::kStartingClosed},
    {S::kStartingClosed, T::kStarted, 's', O::kCut, S::kStartingClosed},
    // The close that came is still under way: the failed start leaves the client closing.
    {S::kStartingClosed, T::kStartFailed, 's', O::kGo, S::kClosing},
    {S::kStartingClosed, T::kClose, 'o', O::kGo, S::kStartingClosed},
    {S::kStartingClosed, T::kClosed, 'c', O::kGo, S::kStartingClosed},

    {S::kUp, T::kStart, 'o', O::kGo, S::kStarting},
    {S::kUp, T::kStarted, 's', O::kOutOfOrder, S::kUp},
    {S::kUp, T::kStartFailed, 's', O::kOutOfOrder, S::kUp},
    {S::kUp, T::kClose, 'c', O::kGo, S::kClosing},
    {S::kUp, T::kClosed, 'c', O::kOutOfOrder, S::kUp},

    {S::kClosing, T::kStart, 'o', O::kWait, S::kClosing},
    {S::kClosing, T::kStart, 'c', O::kNested, S::kClosing},
    {S::kClosing, T::kStarted, 's', O::kOutOfOrder, S::kClosing},
    {S::kClosing, T::kStartFailed, 's', O::kOutOfOrder, S::kClosing},
    {S::kClosing, T::kClose, 'o', O::kGo, S::kClosing},
    {S::kClosing, T::kClosed, 'c', O::kGo, S::kClosed},

    {S::kClosed, T::kStart, 'o', O::kGo, S::kStarting},
    {S::kClosed, T::kStarted, 's', O::kOutOfOrder, S::kClosed},
    {S::kClosed, T::kStartFailed, 's', O::kOutOfOrder, S::kClosed},
    {S::kClosed, T::kClose, 'o', O::kGo, S::kClosing},
    {S::kClosed, T::kClosed, 'c', O::kOutOfOrder, S::kClosed},
};

void client_steps_from_every_state(const Callers& c) {
    for (const ClientCase& k : client_cases) {
        ClientLife m;
        bring(m, k.from, c);
        const std::thread::id who = k.who == 's'   ? c.starter.id()
                                    : k.who == 'c' ? c.closer.id()
                                                   : c.other.id();
        const Outcome got = m.step(k.step, who);
        const std::string what = step_text(kClientNames, k.from, k.step) + "by " + k.who + ": ";
        check_taken(kClientNames, what, got, k.outcome, m.state(), k.to);
    }
}

void client_rights_of_every_state(const Callers& c) {
    struct Expected {
        bool write, wait_at_gate, events;
        RefusalReason refused_as;
    };
    const Expected expected[kClientStates] = {
        {false, false, true, RefusalReason::kNotEnabled},
        {false, false, true, RefusalReason::kNotEnabled},
        {false, false, false, RefusalReason::kNotEnabled},
        {true, true, true, RefusalReason::kNotLoggedIn},
        {false, false, false, RefusalReason::kNotEnabled},
        {false, false, false, RefusalReason::kNotEnabled},
    };
    for (int s = 0; s < kClientStates; ++s) {
        const ClientRights& r = client_rights(static_cast<ClientState>(s));
        const Expected& e = expected[s];
        check(r.write == e.write && r.wait_at_gate == e.wait_at_gate && r.events == e.events &&
                  r.refused_as == e.refused_as,
              std::string("rights of ") + kClientNames.states[s]);
    }
    // Enabled: up, and entitled by the settings of the start that brought it up.
    for (bool entitled : {true, false}) {
        ClientLife m;
        check(!m.enabled(), "not enabled before a start");
        check(m.step(ClientStep::kStart, c.starter.id()) == Outcome::kGo, "start");
        check(!m.enabled(), "not enabled while starting");
        check(m.started(entitled, c.starter.id()) == Outcome::kGo, "started");
        check(m.enabled() == entitled, "enabled as the settings entitle it");
        check(m.step(ClientStep::kClose, c.closer.id()) == Outcome::kGo, "close");
        check(!m.enabled(), "not enabled once a close began");
    }
    // A query of the servers is answered while enabled; otherwise refused where it can be told.
    for (ClientState s : {S::kNew, S::kStarting, S::kUp, S::kClosing, S::kClosed}) {
        for (bool entitled : {true, false}) {
            ClientLife m;
            if (s != S::kNew) check(m.step(T::kStart, c.starter.id()) == O::kGo, "start");
            if (s == S::kUp || s == S::kClosing || s == S::kClosed)
                check(m.started(entitled, c.starter.id()) == O::kGo, "started");
            if (s == S::kClosing || s == S::kClosed)
                check(m.step(T::kClose, c.closer.id()) == O::kGo, "close");
            if (s == S::kClosed) check(m.step(T::kClosed, c.closer.id()) == O::kGo, "closed");
            const bool answered = s == S::kUp && entitled;
            check(
                m.server_query() == (answered ? ServerQuery::kAnswer : ServerQuery::kRefuseIfTold),
                std::string("a server query, ") + kClientNames.states[int(s)] +
                    (entitled ? ", entitled" : ", not entitled"));
        }
    }
}

// Writes are admitted for the start that opened them, and end when the client leaves up.
void client_writes(const Callers& c) {
    ClientLife m;
    check(!m.admit(m.generation()), "a write before the first start");
    bring(m, ClientState::kUp, c);
    const std::uint64_t first = m.generation();
    check(m.admit(first), "a write while up");
    check(!m.wait_writes(0, 1ms), "a write in progress is waited for");
    check(m.wait_writes(1, 1ms), "the waiting thread's own write is not waited for");
    check(m.step(ClientStep::kStart, c.other.id()) == Outcome::kGo, "a second start");
    check(!m.writes_open(first) && !m.admit(first), "no write once the second start began");
    ended_at_once([&](std::chrono::milliseconds most) { return m.wait_writes(0, most); },
                  [&] { m.leave(); }, "the write in progress left");
    check(m.step(ClientStep::kStarted, c.other.id()) == Outcome::kGo, "the second start is up");
    check(!m.admit(first), "a write for the first start, after the second");
    check(m.admit(m.generation()), "a write for the second start");
    m.leave();
    check(m.step(ClientStep::kClose, c.closer.id()) == Outcome::kGo, "close");
    check(!m.admit(m.generation()), "no write once a close began");
}

// A start waits for the turn of another thread's start, and goes once it is up.
void client_turns(const Callers& c) {
    ClientLife m;
    bring(m, ClientState::kStarting, c);
    check(!m.wait_turn(1ms), "the turn is held by the start under way");
    ended_at_once([&](std::chrono::milliseconds most) { return m.wait_turn(most); },
                  [&] { (void)m.step(ClientStep::kStarted, c.starter.id()); },
                  "the turn comes once the start is up");
    check(m.step(ClientStep::kStart, c.other.id()) == Outcome::kGo, "the waiting start goes");

    // Two closes under way: closed once both have closed.
    ClientLife two;
    bring(two, ClientState::kUp, c);
    check(two.step(ClientStep::kClose, c.closer.id()) == Outcome::kGo, "first close");
    check(two.step(ClientStep::kClose, c.other.id()) == Outcome::kGo, "second close");
    check(two.step(ClientStep::kClosed, c.other.id()) == Outcome::kGo, "second closed");
    check(two.state() == ClientState::kClosing, "still closing while the first runs");
    check(two.step(ClientStep::kClosed, c.closer.id()) == Outcome::kGo, "first closed");
    check(two.state() == ClientState::kClosed, "closed once both are done");

    // A start that a close came into: it is cut, closes what it made, and ends closed.
    ClientLife cut;
    bring(cut, ClientState::kStartingClosed, c);
    check(cut.step(ClientStep::kClosed, c.closer.id()) == Outcome::kGo, "the close is done");
    check(cut.step(ClientStep::kStarted, c.starter.id()) == Outcome::kCut, "the start is cut");
    check(cut.step(ClientStep::kClose, c.starter.id()) == Outcome::kGo, "it closes its own");
    check(cut.step(ClientStep::kClosed, c.starter.id()) == Outcome::kGo, "and is done");
    check(cut.step(ClientStep::kStartFailed, c.starter.id()) == Outcome::kGo, "the start ends");
    check(cut.state() == ClientState::kClosed, "the cut start leaves the client closed");
}

// ---- facade ----------------------------------------------------------------------------------

using F = FacadeState;
using G = FacadeStep;

void bring(FacadeLife& m, FacadeState state) {
    auto go = [&](FacadeStep s) {
        check(m.step(s) == Outcome::kGo, "setting up the facade machine");
    };
    switch (state) {
        case F::kOut:
            break;
        case F::kLoggingIn:
            go(G::kLogin);
            break;
        case F::kIn:
            go(G::kLogin);
            go(G::kLoginDone);
            break;
        case F::kLoggingOutIn:
            bring(m, F::kIn);
            go(G::kLogout);
            break;
        case F::kLoggingOut:
            go(G::kLogout);
            break;
        case F::kLoginCut:
            go(G::kLogin);
            go(G::kLogout);
            break;
        case F::kLoginEnding:
            bring(m, F::kLoginCut);
            go(G::kLogoutDone);
            break;
    }
    check(m.state() == state, std::string("brought to ") + kFacadeNames.states[int(state)]);
}

struct FacadeCase {
    FacadeState from;
    FacadeStep step;
    Outcome outcome;
    FacadeState to;
};

const FacadeCase facade_cases[] = {
    {F::kOut, G::kLogin, O::kGo, F::kLoggingIn},
    {F::kOut, G::kLoginDone, O::kOutOfOrder, F::kOut},
    {F::kOut, G::kLoginFailed, O::kOutOfOrder, F::kOut},
    {F::kOut, G::kLogout, O::kGo, F::kLoggingOut},
    {F::kOut, G::kLogoutDone, O::kOutOfOrder, F::kOut},
    {F::kOut, G::kLogoutFailed, O::kOutOfOrder, F::kOut},

    {F::kLoggingIn, G::kLogin, O::kBusy, F::kLoggingIn},
    {F::kLoggingIn, G::kLoginDone, O::kGo, F::kIn},
    {F::kLoggingIn, G::kLoginFailed, O::kGo, F::kOut},
    {F::kLoggingIn, G::kLogout, O::kGo, F::kLoginCut},
    {F::kLoggingIn, G::kLogoutDone, O::kOutOfOrder, F::kLoggingIn},
    {F::kLoggingIn, G::kLogoutFailed, O::kOutOfOrder, F::kLoggingIn},

    {F::kIn, G::kLogin, O::kAlreadyIn, F::kIn},
    {F::kIn, G::kLoginDone, O::kOutOfOrder, F::kIn},
    {F::kIn, G::kLoginFailed, O::kOutOfOrder, F::kIn},
    {F::kIn, G::kLogout, O::kGo, F::kLoggingOutIn},
    {F::kIn, G::kLogoutDone, O::kOutOfOrder, F::kIn},
    {F::kIn, G::kLogoutFailed, O::kOutOfOrder, F::kIn},

    {F::kLoggingOutIn, G::kLogin, O::kLoggingOut, F::kLoggingOutIn},
    {F::kLoggingOutIn, G::kLoginDone, O::kOutOfOrder, F::kLoggingOutIn},
    {F::kLoggingOutIn, G::kLoginFailed, O::kOutOfOrder, F::kLoggingOutIn},
    {F::kLoggingOutIn, G::kLogout, O::kGo, F::kLoggingOutIn},
    {F::kLoggingOutIn, G::kLogoutDone, O::kGo, F::kOut},
    // A close raised: the facade stays logged in.
    {F::kLoggingOutIn, G::kLogoutFailed, O::kGo, F::kIn},

    {F::kLoggingOut, G::kLogin, O::kLoggingOut, F::kLoggingOut},
    {F::kLoggingOut, G::kLoginDone, O::kOutOfOrder, F::kLoggingOut},
    {F::kLoggingOut, G::kLoginFailed, O::kOutOfOrder, F::kLoggingOut},
    {F::kLoggingOut, G::kLogout, O::kGo, F::kLoggingOut},
    {F::kLoggingOut, G::kLogoutDone, O::kGo, F::kOut},
    {F::kLoggingOut, G::kLogoutFailed, O::kGo, F::kOut},

    {F::kLoginCut, G::kLogin, O::kBusy, F::kLoginCut},
    {F::kLoginCut, G::kLoginDone, O::kCut, F::kLoginCut},
    {F::kLoginCut, G::kLoginFailed, O::kGo, F::kLoggingOut},
    {F::kLoginCut, G::kLogout, O::kGo, F::kLoginCut},
    {F::kLoginCut, G::kLogoutDone, O::kGo, F::kLoginEnding},
    {F::kLoginCut, G::kLogoutFailed, O::kGo, F::kLoginEnding},

    {F::kLoginEnding, G::kLogin, O::kBusy, F::kLoginEnding},
    {F::kLoginEnding, G::kLoginDone, O::kCut, F::kLoginEnding},
    {F::kLoginEnding, G::kLoginFailed, O::kGo, F::kOut},
    {F::kLoginEnding, G::kLogout, O::kGo, F::kLoginCut},
    {F::kLoginEnding, G::kLogoutDone, O::kOutOfOrder, F::kLoginEnding},
    {F::kLoginEnding, G::kLogoutFailed, O::kOutOfOrder, F::kLoginEnding},
};

void facade_steps_from_every_state() {
    for (const FacadeCase& k : facade_cases) {
        FacadeLife m;
        bring(m, k.from);
        const Outcome got = m.step(k.step);
        const std::string what = step_text(kFacadeNames, k.from, k.step);
        check_taken(kFacadeNames, what, got, k.outcome, m.state(), k.to);
        check(m.logged_in() == (k.to == F::kIn || k.to == F::kLoggingOutIn),
              what + "logged in as its state says");
    }
}

// Logouts that overlap: the facade leaves logging out with the last of them, logged out once
// one of them is done.
void facade_overlapping_logouts() {
    FacadeLife m;
    bring(m, F::kIn);
    check(m.step(G::kLogout) == O::kGo && m.step(G::kLogout) == O::kGo, "two logouts");
    check(m.step(G::kLogoutDone) == O::kGo && m.state() == F::kLoggingOut, "one done");
    check(!m.logged_in(), "logged out once one is done");
    check(m.step(G::kLogin) == O::kLoggingOut, "a login while the other still runs");
    check(m.step(G::kLogoutFailed) == O::kGo && m.state() == F::kOut, "the other failed");

    FacadeLife failing;
    bring(failing, F::kIn);
    check(failing.step(G::kLogout) == O::kGo && failing.step(G::kLogout) == O::kGo, "two");
    check(failing.step(G::kLogoutFailed) == O::kGo && failing.state() == F::kLoggingOutIn,
          "one failed, the other still runs: still in");
    check(failing.step(G::kLogoutFailed) == O::kGo && failing.state() == F::kIn,
          "both failed: still in");

    // A login cut by a logout, which the login's own undoing logout joins.
    FacadeLife cut;
    bring(cut, F::kLoginCut);
    check(cut.cut(), "the login sees the logout");
    check(cut.step(G::kLogout) == O::kGo, "the login's own logout");
    check(cut.step(G::kLogoutDone) == O::kGo && cut.state() == F::kLoginCut, "it is done");
    check(cut.step(G::kLogoutDone) == O::kGo && cut.state() == F::kLoginEnding, "the first too");
    check(cut.step(G::kLogin) == O::kBusy, "a new login while the cut one has not ended");
    check(cut.step(G::kLoginFailed) == O::kGo && cut.state() == F::kOut, "the cut login ends");
    check(cut.step(G::kLogin) == O::kGo, "a new login goes");
}

// A logout on another thread than the cut login's waits for that login's end, and is woken by
// it; the login's own thread does not wait.
void facade_cut_login_ends(const Callers& c) {
    FacadeLife m;
    check(m.step(G::kLogin, c.starter.id()) == O::kGo, "a login on its thread");
    check(!m.cut_login_elsewhere(c.closer.id()), "no cut before a logout");
    check(m.step(G::kLogout, c.closer.id()) == O::kGo, "a logout on another");
    check(m.step(G::kLogoutDone, c.closer.id()) == O::kGo, "the logout is done");
    check(m.cut_login_elsewhere(c.closer.id()), "the logout's thread waits for the login");
    check(!m.cut_login_elsewhere(c.starter.id()), "the login's own thread does not");
    check(!m.wait_login_ended(1ms), "the cut login is under way");
    ended_at_once([&](std::chrono::milliseconds most) { return m.wait_login_ended(most); },
                  [&] { (void)m.step(G::kLoginFailed, c.starter.id()); }, "the cut login ended");
}

// ---- a connection's log-in -------------------------------------------------------------------

using L = LogInState;
using K = LogInStep;
using W = RequestWay;

constexpr LogInLife::Key kSession = 100, kOn = 7, kOther = 8;

// A machine brought to `state`, the connection it speaks of (if any) kOn.
void bring(LogInLife& m, LogInState state) {
    auto go = [&](LogInStep s, LogInLife::Key key) {
        check(m.step(s, key) == Outcome::kGo, "setting up the connection machine");
    };
    switch (state) {
        case L::kUnasked:
            break;
        case L::kOpening:
            go(K::kAsk, kSession);
            break;
        case L::kLoggingIn:
            go(K::kAsk, kSession);
            go(K::kLogInBegins, kOn);
            break;
        case L::kLoggedIn:
            bring(m, L::kLoggingIn);
            go(K::kLogInDone, kOn);
            break;
        case L::kLost:
            bring(m, L::kLoggedIn);
            go(K::kFailed, kOn);
            break;
        case L::kFailed:
            go(K::kAsk, kSession);
            go(K::kFailed, kOn);
            break;
        case L::kRetired:
            go(K::kRetire, 0);
            break;
    }
    check(m.state() == state, std::string("brought to ") + kLogInNames.states[int(state)]);
}

struct LogInCase {
    LogInState from;
    LogInStep step;
    LogInLife::Key key;
    LogInState to;
    Outcome outcome = Outcome::kGo;
};

// Every state with every step; kLoggedInLost is what kFailed on the logged-in (or lost)
// connection is, and kEndedLogIn what a log-in step of the failed or lost one is.
const LogInCase log_in_cases[] = {
    {L::kUnasked, K::kNewSession, 0, L::kUnasked},
    {L::kUnasked, K::kAsk, kSession, L::kOpening},
    {L::kUnasked, K::kLogInBegins, kOn, L::kUnasked},
    {L::kUnasked, K::kLogInDone, kOn, L::kUnasked},
    {L::kUnasked, K::kFailed, kOn, L::kUnasked},
    {L::kUnasked, K::kRetire, 0, L::kRetired},

    {L::kOpening, K::kNewSession, 0, L::kUnasked},
    {L::kOpening, K::kAsk, kSession, L::kOpening},
    {L::kOpening, K::kLogInBegins, kOn, L::kLoggingIn},
    {L::kOpening, K::kLogInDone, kOn, L::kLoggedIn},
    {L::kOpening, K::kFailed, kOn, L::kFailed},
    {L::kOpening, K::kRetire, 0, L::kRetired},

    {L::kLoggingIn, K::kNewSession, 0, L::kUnasked},
    {L::kLoggingIn, K::kAsk, kSession, L::kOpening},
    {L::kLoggingIn, K::kLogInBegins, kOther, L::kLoggingIn},
    {L::kLoggingIn, K::kLogInDone, kOn, L::kLoggedIn},
    {L::kLoggingIn, K::kFailed, kOn, L::kFailed},
    {L::kLoggingIn, K::kRetire, 0, L::kRetired},

    {L::kLoggedIn, K::kNewSession, 0, L::kUnasked},
    {L::kLoggedIn, K::kAsk, kSession, L::kOpening},
    {L::kLoggedIn, K::kLogInBegins, kOther, L::kLoggingIn},
    {L::kLoggedIn, K::kLogInDone, kOther, L::kLoggedIn},
    {L::kLoggedIn, K::kFailed, kOther, L::kFailed},
    {L::kLoggedIn, K::kFailed, kOn, L::kLost},
    {L::kLoggedIn, K::kRetire, 0, L::kRetired},

    {L::kLost, K::kNewSession, 0, L::kUnasked},
    {L::kLost, K::kAsk, kSession, L::kOpening},
    {L::kLost, K::kLogInBegins, kOther, L::kLoggingIn},
    {L::kLost, K::kLogInBegins, kOn, L::kLost, Outcome::kCut},
    {L::kLost, K::kLogInDone, kOther, L::kLoggedIn},
    {L::kLost, K::kLogInDone, kOn, L::kLost, Outcome::kCut},
    {L::kLost, K::kFailed, kOther, L::kFailed},
    {L::kLost, K::kFailed, kOn, L::kLost},
    {L::kLost, K::kRetire, 0, L::kRetired},

    {L::kFailed, K::kNewSession, 0, L::kUnasked},
    {L::kFailed, K::kAsk, kSession, L::kOpening},
    {L::kFailed, K::kLogInBegins, kOther, L::kLoggingIn},
    {L::kFailed, K::kLogInDone, kOther, L::kLoggedIn},
    {L::kFailed, K::kLogInBegins, kOn, L::kFailed, Outcome::kCut},
    {L::kFailed, K::kLogInDone, kOn, L::kFailed, Outcome::kCut},
    {L::kFailed, K::kFailed, kOther, L::kFailed},
    {L::kFailed, K::kRetire, 0, L::kRetired},

    {L::kRetired, K::kNewSession, 0, L::kUnasked},
    {L::kRetired, K::kAsk, kSession, L::kOpening},
    {L::kRetired, K::kLogInBegins, kOn, L::kRetired},
    {L::kRetired, K::kLogInDone, kOn, L::kRetired},
    {L::kRetired, K::kFailed, kOn, L::kRetired},
    {L::kRetired, K::kRetire, 0, L::kRetired},
};

void log_in_steps_from_every_state() {
    for (const LogInCase& k : log_in_cases) {
        LogInLife m;
        bring(m, k.from);
        const std::uint64_t round = m.round();
        const Outcome got = m.step(k.step, k.key);
        const std::string what = step_text(kLogInNames, k.from, k.step);
        check_taken(kLogInNames, what, got, k.outcome, m.state(), k.to);
        const bool resets = k.step == K::kNewSession || k.step == K::kAsk || k.step == K::kRetire;
        check(m.round() == round + resets, what + "a new round only for a reset");
    }
    LogInLife m;
    check(m.step(K::kLoggedInLost, kOn) == O::kOutOfOrder, "lost without a log-in");
    check(m.step(K::kEndedLogIn, kOn) == O::kOutOfOrder, "an ended log-in without an end");
}

// What a registration and a request do on the connection the state speaks of and on another,
// state by state, and whether that connection has ended (it is then never announced).
void log_in_rights_of_every_state() {
    struct Expected {
        W on_it, elsewhere;
        bool ended;
    };
    const Expected expected[kLogInStates] = {
        {W::kAtOnce, W::kAtOnce, false}, {W::kWait, W::kWait, false}, {W::kWait, W::kWait, false},
        {W::kWrite, W::kWait, false},    {W::kWrite, W::kWait, true}, {W::kRefuse, W::kWait, true},
        {W::kAtOnce, W::kAtOnce, false},
    };
    for (int s = 0; s < kLogInStates; ++s) {
        LogInLife m;
        bring(m, static_cast<LogInState>(s));
        const std::string what = std::string("rights of ") + kLogInNames.states[s];
        const Expected& e = expected[s];
        const std::uint64_t round = m.round();
        const auto session = m.state() == L::kUnasked || m.state() == L::kRetired ? 0 : kSession;
        check(m.request(kSession, kOn, round) == (session ? e.on_it : W::kAtOnce), what + " on it");
        check(m.request(kSession, kOther, round) == (session ? e.elsewhere : W::kAtOnce),
              what + " elsewhere");
        check(m.registers_now(kOn) == (e.on_it != W::kWait), what + ": registration on it");
        check(m.registers_now(kOther) == (e.elsewhere != W::kWait),
              what + ": registration elsewhere");
        check(m.ended(kOn) == e.ended, what + ": ended");
        check(!m.ended(kOther) && !m.ended(0), what + ": another connection not ended");
    }
    // A session put in place of the one asked to connect is written on at once.
    LogInLife m;
    bring(m, L::kOpening);
    check(m.request(kSession + 1, kOn, m.round()) == W::kAtOnce, "another session: at once");
    // A request of an earlier round is refused.
    const std::uint64_t before = m.round();
    check(m.step(K::kAsk, kSession) == O::kGo, "asked again");
    check(m.request(kSession, kOn, before) == W::kRefuse, "an earlier round is refused");
}

// A request that waits is woken by its connection's log-in, by its failure and by a new round;
// a registration owed to a log-in is taken once, by that log-in.
void log_in_waits_and_owed() {
    for (LogInStep ending : {K::kLogInDone, K::kFailed, K::kAsk}) {
        LogInLife m;
        bring(m, L::kOpening);
        const std::uint64_t round = m.round();
        check(!m.wait_settled(kOn, round, 1ms), "waits while opening");
        const LogInLife::Key key = ending == K::kAsk ? kSession : kOn;
        ended_at_once(
            [&](std::chrono::milliseconds most) { return m.wait_settled(kOn, round, most); },
            [&] { (void)m.step(ending, key); },
            std::string("a waiting request woken by ") + kLogInNames.steps[int(ending)]);
        const W way = ending == K::kLogInDone ? W::kWrite : W::kRefuse;
        check(m.request(kSession, kOn, round) == way, "and then written or refused");
    }
    {
        // A request that read a socket the session has replaced since is woken by the log-in of
        // the round's connection, and not again by that one once it passed it over.
        LogInLife m;
        bring(m, L::kOpening);
        const std::uint64_t round = m.round();
        ended_at_once(
            [&](std::chrono::milliseconds most) { return m.wait_settled(kOther, round, most); },
            [&] { (void)m.step(K::kLogInDone, kOn); },
            "a request on a replaced socket woken by the round's log-in");
        check(m.logged_in(round) == kOn && m.logged_in(round + 1) == 0, "the round's connection");
        check(!m.wait_settled(kOther, round, 1ms, kOn), "passed over");
    }
    LogInLife m;
    bring(m, L::kOpening);
    m.owe(kOn);
    check(!m.take_owed(kOther), "owed to another connection");
    check(m.take_owed(kOn) && !m.take_owed(kOn), "taken once");
    m.owe(kOn);
    check(m.step(K::kAsk, kSession) == O::kGo && !m.take_owed(kOn), "a new round drops it");
}

// ---- a session's connection -------------------------------------------------------------------

using P = ConnectionState;
using Q = ConnectionStep;

// A machine brought to `state`; `held`: the socket it took, if any.
void bring(ConnectionLife& m, ConnectionState state, ConnectionLife::Key held = 0) {
    auto go = [&](ConnectionStep s) {
        check(m.step(s, held) == Outcome::kGo, "setting up the connection machine");
    };
    if (state == P::kConnected || state == P::kShutConnected || state == P::kEnding)
        go(Q::kConnected);
    if (state == P::kEnding) go(Q::kEnded);
    if (state == P::kShut || state == P::kShutConnected) go(Q::kShut);
    check(m.state() == state, std::string("brought to ") + kConnectionNames.states[int(state)]);
}

struct ConnectionCase {
    ConnectionState from;
    ConnectionStep step;
    Outcome outcome;
    ConnectionState to;
};

const ConnectionCase connection_cases[] = {
    {P::kOpen, Q::kConnect, O::kGo, P::kOpen},
    {P::kOpen, Q::kConnected, O::kGo, P::kConnected},
    {P::kOpen, Q::kDisconnected, O::kGo, P::kOpen},
    {P::kOpen, Q::kShut, O::kGo, P::kShut},

    {P::kConnected, Q::kConnect, O::kGo, P::kOpen},
    {P::kConnected, Q::kConnected, O::kGo, P::kConnected},
    {P::kConnected, Q::kDisconnected, O::kGo, P::kOpen},
    {P::kConnected, Q::kShut, O::kGo, P::kShutConnected},

    // Closed: a connect starts nothing; a late handshake and a failure still count.
    {P::kShut, Q::kConnect, O::kCut, P::kShut},
    {P::kShut, Q::kConnected, O::kGo, P::kShutConnected},
    {P::kShut, Q::kDisconnected, O::kGo, P::kShut},
    {P::kShut, Q::kShut, O::kGo, P::kShut},

    {P::kShutConnected, Q::kConnect, O::kCut, P::kShutConnected},
    {P::kShutConnected, Q::kConnected, O::kGo, P::kShutConnected},
    {P::kShutConnected, Q::kDisconnected, O::kGo, P::kShut},
    {P::kShutConnected, Q::kShut, O::kGo, P::kShutConnected},

    // The end seen takes the connection down for requests; what it received is handed over,
    // then its failure is told. After a close, an end changes nothing.
    {P::kOpen, Q::kEnded, O::kGo, P::kOpen},
    {P::kOpen, Q::kLost, O::kGo, P::kOpen},
    {P::kConnected, Q::kEnded, O::kGo, P::kEnding},
    {P::kConnected, Q::kLost, O::kGo, P::kOpen},
    {P::kShut, Q::kEnded, O::kGo, P::kShut},
    {P::kShut, Q::kLost, O::kGo, P::kShut},
    {P::kShutConnected, Q::kEnded, O::kGo, P::kShutConnected},
    {P::kShutConnected, Q::kLost, O::kGo, P::kShutConnected},

    {P::kEnding, Q::kConnect, O::kGo, P::kOpen},
    {P::kEnding, Q::kConnected, O::kGo, P::kConnected},
    {P::kEnding, Q::kDisconnected, O::kGo, P::kOpen},
    {P::kEnding, Q::kShut, O::kGo, P::kShut},
    {P::kEnding, Q::kEnded, O::kGo, P::kEnding},
    {P::kEnding, Q::kLost, O::kGo, P::kOpen},

    // The failure of a socket the session has replaced changes nothing, in every state.
    {P::kOpen, Q::kStaleDisconnected, O::kStale, P::kOpen},
    {P::kConnected, Q::kStaleDisconnected, O::kStale, P::kConnected},
    {P::kShut, Q::kStaleDisconnected, O::kStale, P::kShut},
    {P::kShutConnected, Q::kStaleDisconnected, O::kStale, P::kShutConnected},
    {P::kEnding, Q::kStaleDisconnected, O::kStale, P::kEnding},
};

void connection_steps_from_every_state() {
    for (const ConnectionCase& k : connection_cases) {
        ConnectionLife m;
        bring(m, k.from);
        const Outcome got = m.step(k.step);
        const std::string what = step_text(kConnectionNames, k.from, k.step);
        check_taken(kConnectionNames, what, got, k.outcome, m.state(), k.to);
        check(m.open() == (k.to == P::kOpen || k.to == P::kConnected || k.to == P::kEnding),
              what + "open as it says");
        check(m.connected() == (k.to == P::kConnected || k.to == P::kShutConnected),
              what + "connected as it says");
    }
}

// A failure is of the socket the session held when it was found: once the session took another
// (its owner connected again while it was told), it is stale in every state, and the failure of
// the socket the session holds goes as its row says.
void connection_stale_failures() {
    constexpr ConnectionLife::Key kHeld = 7, kNewer = 8;
    for (const ConnectionCase& k : connection_cases) {
        if (k.step != Q::kDisconnected && k.step != Q::kEnded && k.step != Q::kLost) continue;
        const std::string what = step_text(kConnectionNames, k.from, k.step);
        ConnectionLife m;
        m.took(kHeld);
        bring(m, k.from, kHeld);
        m.took(kNewer);
        const Outcome stale = m.step(k.step, kHeld);
        check_taken(kConnectionNames, what + "of the socket replaced: ", stale, O::kStale,
                    m.state(), k.from);
        const Outcome held = m.step(k.step, kNewer);
        check_taken(kConnectionNames, what + "of the socket held: ", held, k.outcome, m.state(),
                    k.to);
    }
    // A connect() leaves the socket held the session's until an attempt takes another.
    ConnectionLife m;
    m.took(kHeld);
    bring(m, P::kConnected);
    check(m.step(Q::kConnect) == O::kGo && m.step(Q::kDisconnected, kHeld) == O::kGo,
          "a failure before the next attempt took a socket");
    m.took(kNewer);
    check(m.step(Q::kConnected) == O::kGo && m.step(Q::kDisconnected, kHeld) == O::kStale &&
              m.connected(),
          "the connection of the next attempt stays up");
}

// What a connection receives is still delivered while it is up and the session's socket: not
// before its handshake, nor once its failure was told, another attempt took a socket, or the
// session was closed.
void connection_carries() {
    constexpr ConnectionLife::Key kHeld = 7, kNewer = 8;
    ConnectionLife m;
    m.took(kHeld);
    check(!m.carries(kHeld), "not before the handshake");
    bring(m, P::kConnected);
    check(m.carries(kHeld) && !m.carries(kNewer) && !m.carries(0), "the connection up");
    m.took(kNewer);
    check(!m.carries(kHeld), "not once another attempt took a socket");
    ConnectionLife failed;
    failed.took(kHeld);
    bring(failed, P::kConnected);
    check(failed.step(Q::kDisconnected, kHeld) == O::kGo && !failed.carries(kHeld),
          "not once its failure was told");
    ConnectionLife shut;
    shut.took(kHeld);
    bring(shut, P::kShutConnected);
    check(!shut.carries(kHeld), "not once the session was closed");
    // Its end seen: no more writes, but what came before is still handed over to waits until the
    // failure is told.
    ConnectionLife ending;
    ending.took(kHeld);
    bring(ending, P::kConnected);
    check(ending.brings(kHeld) && !ending.brings(kNewer), "an answer comes while it is up");
    check(ending.step(Q::kEnded, kHeld) == O::kGo && !ending.carries(kHeld) &&
              !ending.connected() && ending.brings(kHeld),
          "its end seen: down for requests, its answers still handed over");
    check(ending.step(Q::kLost, kHeld) == O::kGo && !ending.brings(kHeld),
          "what came before the end handed over: no answer comes");
}

// The connection is alive from the start and from each handshake, not once probed, and again
// once heard.
void connection_alive() {
    ConnectionLife m;
    check(m.alive(), "alive before a connection");
    m.probed();
    check(!m.alive(), "not alive once probed");
    m.heard();
    check(m.alive(), "alive once heard");
    m.probed();
    check(m.step(Q::kConnected) == O::kGo && m.alive(), "alive once connected");
}

// A close waits for the session's threads but those inside close(); an end without a beginning
// is out of order and counts nothing.
void connection_threads() {
    ConnectionLife m;
    check(m.thread_ends() == O::kOutOfOrder, "an end without a beginning");
    check(m.wait_ended(1ms), "no thread runs");
    m.thread_begins();
    m.thread_begins();
    check(!m.wait_ended(1ms), "two threads run");
    check(m.thread_ends() == O::kGo, "one ends");
    ended_at_once([&](std::chrono::milliseconds most) { return m.wait_ended(most); },
                  [&] { check(m.thread_ends() == O::kGo, "the other ends"); },
                  "a wait for the threads woken by the last end");
    check(m.thread_ends() == O::kOutOfOrder, "a third end");

    // A thread of the session closing it waits for the others, not for itself.
    ConnectionLife own;
    own.thread_begins();
    own.thread_begins();
    const auto begun = std::chrono::steady_clock::now();
    std::thread other([&] {
        std::this_thread::sleep_for(20ms);
        check(own.thread_ends() == O::kGo, "the other thread ends");
    });
    own.wait_ended_closing(true);
    other.join();
    check(std::chrono::steady_clock::now() - begun < 2s, "the closing thread woken");
    check(own.wait_ended(1ms) == false, "the closing thread runs until it ends itself");
    check(own.thread_ends() == O::kGo && own.wait_ended(1ms), "and then none runs");
}

// ---- a step its caller rules out ----------------------------------------------------------------

// Where a step is taken, its caller says which outcomes it expects (expect(), steps.h): any other
// is a fault that stops the process, saying which. `fault` runs in a child process, which must
// end by SIGABRT with "korvex: <said>" on its stderr.
void stops_the_process(const std::function<void()>& fault, const std::string& said) {
    std::fflush(stdout);
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) return check(false, said + ": a pipe for its message");
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(pipe_ends[1], STDERR_FILENO);
        fault();
        ::_exit(0);
    }
    ::close(pipe_ends[1]);
    std::string message;
    char buffer[512];
    for (ssize_t n; (n = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;)
        message.append(buffer, n);
    ::close(pipe_ends[0]);
    int status = 0;
    const bool waited = child > 0 && ::waitpid(child, &status, 0) == child;
    check(waited && WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT,
          said + ": stops the process");
    check(message == "korvex: " + said + "\n", said + ": said, not " + message);
}

// One step out of order in each machine, and one that comes to an outcome its caller rules out,
// each taken where its caller expects it to go.
void out_of_order_steps_stop_the_process() {
    {
        ConnectionLife m;
        bring(m, P::kShut);
        check(expect(m.step(Q::kConnect), {O::kGo, O::kCut}) == O::kCut,
              "an expected outcome passes as it is");
    }
    stops_the_process(
        [] {
            ClientLife m;
            expect(m.step(T::kClosed), {O::kGo});
        },
        "a client's life: the step 'closed' in the state 'new' came to 'out of order'; its "
        "caller expects 'go'");
    stops_the_process(
        [] {
            FacadeLife m;
            expect(m.step(G::kLogoutDone), {O::kGo, O::kCut});
        },
        "the facade's life: the step 'logout done' in the state 'out' came to 'out of order'; "
        "its caller expects 'go' or 'cut'");
    stops_the_process(
        [] {
            LogInLife m;
            expect(m.step(K::kLoggedInLost, kOn), {O::kGo});
        },
        "a connection's log-in: the step 'lost' in the state 'unasked' came to 'out of order'; "
        "its caller expects 'go'");
    stops_the_process(
        [] {
            ConnectionLife m;
            expect(m.thread_ends(), {O::kGo});
        },
        "a connection's life: the step 'a thread ends' in the state 'no thread running' came to "
        "'out of order'; its caller expects 'go'");
    stops_the_process(
        [] {
            ConnectionLife m;
            bring(m, P::kShutConnected);
            expect(m.step(Q::kConnect), {O::kGo});
        },
        "a connection's life: the step 'connect' in the state 'shut connected' came to 'cut'; "
        "its caller expects 'go'");
}

}  // namespace

int main() {
    {
        Callers callers;
        client_steps_from_every_state(callers);
        client_rights_of_every_state(callers);
        client_writes(callers);
        client_turns(callers);
    }
    {
        Callers callers;
        facade_steps_from_every_state();
        facade_overlapping_logouts();
        facade_cut_login_ends(callers);
    }
    log_in_steps_from_every_state();
    log_in_rights_of_every_state();
    log_in_waits_and_owed();
    connection_steps_from_every_state();
    connection_stale_failures();
    connection_carries();
    connection_alive();
    connection_threads();
    out_of_order_steps_stop_the_process();  // last: the children are forked with no thread
    std::printf("%d failures\n", failures);
    return failures ? 1 : 0;
}
