// The lifecycle machines of a client and of the facade, driven through every step from every
// state without a socket or an interpreter. The expected answers are written out here, apart
// from the machines' own tables. Prints each mismatch; exits 1 when there was one.
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "core/life/client_life.h"
#include "core/life/facade_life.h"

using namespace korvex::life;
using namespace std::chrono_literals;

namespace {

int failures = 0;

void check(bool ok, const std::string& what) {
    if (ok) return;
    ++failures;
    std::printf("FAIL %s\n", what.c_str());
}

const char* name(Outcome o) {
    const char* names[] = {"go",          "wait",       "nested", "busy",
                           "logging out", "already in", "cut",    "out of order"};
    return names[static_cast<int>(o)];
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

// ---- client ----------------------------------------------------------------------------------

const char* client_states[] = {"new", "starting", "starting+closed", "up", "closing", "closed"};
const char* client_steps[] = {"start", "started", "start failed", "close", "closed"};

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
    check(m.state() == state, std::string("brought to ") + client_states[int(state)]);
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
        const std::string what = std::string(client_states[int(k.from)]) + " + " +
                                 client_steps[int(k.step)] + " by " + k.who + ": ";
        check(got == k.outcome, what + name(got) + ", not " + name(k.outcome));
        check(m.state() == k.to,
              what + "ends " + client_states[int(m.state())] + ", not " + client_states[int(k.to)]);
    }
}

void client_rights_of_every_state() {
    struct Expected {
        bool write, wait_at_gate;
        Refusal refusal;
    };
    const Expected expected[kClientStates] = {
        {false, false, Refusal::kNotEnabled}, {false, false, Refusal::kNotEnabled},
        {false, false, Refusal::kNotEnabled}, {true, true, Refusal::kNotLoggedIn},
        {false, false, Refusal::kNotEnabled}, {false, false, Refusal::kNotEnabled},
    };
    for (int s = 0; s < kClientStates; ++s) {
        const ClientRights& r = client_rights(static_cast<ClientState>(s));
        const Expected& e = expected[s];
        check(r.write == e.write && r.wait_at_gate == e.wait_at_gate && r.refusal == e.refusal,
              std::string("rights of ") + client_states[s]);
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
    std::thread leaver([&] {
        std::this_thread::sleep_for(20ms);
        m.leave();
    });
    check(m.wait_writes(0, 5s), "the write in progress left");
    leaver.join();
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
    std::thread starter([&] {
        std::this_thread::sleep_for(20ms);
        (void)m.step(ClientStep::kStarted, c.starter.id());
    });
    check(m.wait_turn(5s), "the turn comes once the start is up");
    starter.join();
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

const char* facade_states[] = {"out",         "logging in", "in",
                               "logging out", "login cut",  "login ending"};
const char* facade_steps[] = {"login", "login done", "login failed", "logout", "logout done"};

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
    check(m.state() == state, std::string("brought to ") + facade_states[int(state)]);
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

    {F::kLoggingIn, G::kLogin, O::kBusy, F::kLoggingIn},
    {F::kLoggingIn, G::kLoginDone, O::kGo, F::kIn},
    {F::kLoggingIn, G::kLoginFailed, O::kGo, F::kOut},
    {F::kLoggingIn, G::kLogout, O::kGo, F::kLoginCut},
    {F::kLoggingIn, G::kLogoutDone, O::kOutOfOrder, F::kLoggingIn},

    {F::kIn, G::kLogin, O::kAlreadyIn, F::kIn},
    {F::kIn, G::kLoginDone, O::kOutOfOrder, F::kIn},
    {F::kIn, G::kLoginFailed, O::kOutOfOrder, F::kIn},
    {F::kIn, G::kLogout, O::kGo, F::kLoggingOut},
    {F::kIn, G::kLogoutDone, O::kOutOfOrder, F::kIn},

    {F::kLoggingOut, G::kLogin, O::kLoggingOut, F::kLoggingOut},
    {F::kLoggingOut, G::kLoginDone, O::kOutOfOrder, F::kLoggingOut},
    {F::kLoggingOut, G::kLoginFailed, O::kOutOfOrder, F::kLoggingOut},
    {F::kLoggingOut, G::kLogout, O::kGo, F::kLoggingOut},
    {F::kLoggingOut, G::kLogoutDone, O::kGo, F::kOut},

    {F::kLoginCut, G::kLogin, O::kBusy, F::kLoginCut},
    {F::kLoginCut, G::kLoginDone, O::kCut, F::kLoginCut},
    {F::kLoginCut, G::kLoginFailed, O::kGo, F::kLoggingOut},
    {F::kLoginCut, G::kLogout, O::kGo, F::kLoginCut},
    {F::kLoginCut, G::kLogoutDone, O::kGo, F::kLoginEnding},

    {F::kLoginEnding, G::kLogin, O::kBusy, F::kLoginEnding},
    {F::kLoginEnding, G::kLoginDone, O::kCut, F::kLoginEnding},
    {F::kLoginEnding, G::kLoginFailed, O::kGo, F::kOut},
    {F::kLoginEnding, G::kLogout, O::kGo, F::kLoginCut},
    {F::kLoginEnding, G::kLogoutDone, O::kOutOfOrder, F::kLoginEnding},
};

void facade_steps_from_every_state() {
    for (const FacadeCase& k : facade_cases) {
        FacadeLife m;
        bring(m, k.from);
        const Outcome got = m.step(k.step);
        const std::string what =
            std::string(facade_states[int(k.from)]) + " + " + facade_steps[int(k.step)] + ": ";
        check(got == k.outcome, what + name(got) + ", not " + name(k.outcome));
        check(m.state() == k.to,
              what + "ends " + facade_states[int(m.state())] + ", not " + facade_states[int(k.to)]);
    }
}

// Logouts that overlap: the facade leaves logging out with the last of them.
void facade_overlapping_logouts() {
    FacadeLife m;
    bring(m, F::kIn);
    check(m.step(G::kLogout) == O::kGo && m.step(G::kLogout) == O::kGo, "two logouts");
    check(m.step(G::kLogoutDone) == O::kGo && m.state() == F::kLoggingOut, "one done");
    check(m.step(G::kLogin) == O::kLoggingOut, "a login while the other still runs");
    check(m.step(G::kLogoutDone) == O::kGo && m.state() == F::kOut, "both done");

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

}  // namespace

int main() {
    {
        Callers callers;
        client_steps_from_every_state(callers);
        client_rights_of_every_state();
        client_writes(callers);
        client_turns(callers);
    }
    facade_steps_from_every_state();
    facade_overlapping_logouts();
    std::printf("%d failures\n", failures);
    return failures ? 1 : 0;
}
