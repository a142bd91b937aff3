// The lifecycle of the facade: logged out, logging in, logged in, logging out, and a login that a
// logout came into. Every state, every step allowed from it and what it lets a caller do stand in
// the table below; every step is taken under the machine's one lock, and none waits: a login
// that cannot run is refused at once, before it changes anything, and a logout always runs. No
// I/O and no interpreter. Whether the facade is logged in (what the facade publishes as
// `login_status_flag`) is the machine's state alone.
//
// One login at a time: a login while another runs is refused (kBusy), one while a logout closes
// the clients too (kLoggingOut). A logout during a login cuts it: the login sees it at its next
// step (cut(), and its waits end: the binding watches cut() as it watches Ctrl-C), closes what
// it made and ends refused; it is still under way until it ends, so a new login meanwhile is
// refused. A logout on another thread than the login's waits for that end (wait_login_ended), so
// that a login made once it returned meets nothing of the cut one. Logouts may overlap (one from
// a callback of another's close, a second after an interrupted first): the machine leaves a
// logging-out state once the last of them is done. A logout that fails (a client's close
// raised) leaves the facade logged in when it was, unless another logout completed meanwhile.
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>

#include "core/life/steps.h"
#include "core/sync/fork.h"
#include "core/sync/locks.h"

namespace korvex::life {

enum class FacadeState : std::uint8_t {
    kOut,           // logged out (or never logged in)
    kLoggingIn,     // a login is under way
    kIn,            // logged in
    kLoggingOutIn,  // a logout is under way, none done yet, the facade still logged in
    kLoggingOut,    // a logout is under way, no login, the facade logged out
    kLoginCut,      // a logout is under way and so is the login it came into
    kLoginEnding,   // the logout is done; the login it came into has still to end
};
inline constexpr int kFacadeStates = 7;

enum class FacadeStep : std::uint8_t {
    kLogin,         // login() begins
    kLoginDone,     // login() succeeded
    kLoginFailed,   // login() ends refused or raised (also a cut login, once it undid its work)
    kLogout,        // logout() begins
    kLogoutDone,    // logout() has closed the clients: the facade is logged out
    kLogoutFailed,  // logout() ends raised before that (a client's close failed)
};
inline constexpr int kFacadeSteps = 6;

inline constexpr Names<kFacadeStates, kFacadeSteps> kFacadeNames = {
    "the facade's life",
    {"out", "logging in", "in", "logging out (in)", "logging out", "login cut", "login ending"},
    {"login", "login done", "login failed", "logout", "logout done", "logout failed"},
};

using FacadeRow = Row<FacadeState, FacadeStep>;

// Every step a state allows; a pair not listed is kOutOfOrder. While other logouts still run, a
// logout's end leaves the machine logging out: logged out once one of them is done.
inline constexpr FacadeRow kFacadeTable[] = {
    {FacadeState::kOut, FacadeStep::kLogin, Outcome::kGo, FacadeState::kLoggingIn},
    {FacadeState::kOut, FacadeStep::kLogout, Outcome::kGo, FacadeState::kLoggingOut},

    {FacadeState::kLoggingIn, FacadeStep::kLogin, Outcome::kBusy, FacadeState::kLoggingIn},
    {FacadeState::kLoggingIn, FacadeStep::kLoginDone, Outcome::kGo, FacadeState::kIn},
    {FacadeState::kLoggingIn, FacadeStep::kLoginFailed, Outcome::kGo, FacadeState::kOut},
    {FacadeState::kLoggingIn, FacadeStep::kLogout, Outcome::kGo, FacadeState::kLoginCut},

    {FacadeState::kIn, FacadeStep::kLogin, Outcome::kAlreadyIn, FacadeState::kIn},
    {FacadeState::kIn, FacadeStep::kLogout, Outcome::kGo, FacadeState::kLoggingOutIn},

    {FacadeState::kLoggingOutIn, FacadeStep::kLogin, Outcome::kLoggingOut,
     FacadeState::kLoggingOutIn},
    {FacadeState::kLoggingOutIn, FacadeStep::kLogout, Outcome::kGo, FacadeState::kLoggingOutIn},
    {FacadeState::kLoggingOutIn, FacadeStep::kLogoutDone, Outcome::kGo, FacadeState::kOut},
    {FacadeState::kLoggingOutIn, FacadeStep::kLogoutFailed, Outcome::kGo, FacadeState::kIn},

    {FacadeState::kLoggingOut, FacadeStep::kLogin, Outcome::kLoggingOut, FacadeState::kLoggingOut},
    {FacadeState::kLoggingOut, FacadeStep::kLogout, Outcome::kGo, FacadeState::kLoggingOut},
    {FacadeState::kLoggingOut, FacadeStep::kLogoutDone, Outcome::kGo, FacadeState::kOut},
    {FacadeState::kLoggingOut, FacadeStep::kLogoutFailed, Outcome::kGo, FacadeState::kOut},

    {FacadeState::kLoginCut, FacadeStep::kLogin, Outcome::kBusy, FacadeState::kLoginCut},
    {FacadeState::kLoginCut, FacadeStep::kLoginDone, Outcome::kCut, FacadeState::kLoginCut},
    {FacadeState::kLoginCut, FacadeStep::kLoginFailed, Outcome::kGo, FacadeState::kLoggingOut},
    {FacadeState::kLoginCut, FacadeStep::kLogout, Outcome::kGo, FacadeState::kLoginCut},
    {FacadeState::kLoginCut, FacadeStep::kLogoutDone, Outcome::kGo, FacadeState::kLoginEnding},
    {FacadeState::kLoginCut, FacadeStep::kLogoutFailed, Outcome::kGo, FacadeState::kLoginEnding},

    {FacadeState::kLoginEnding, FacadeStep::kLogin, Outcome::kBusy, FacadeState::kLoginEnding},
    {FacadeState::kLoginEnding, FacadeStep::kLoginDone, Outcome::kCut, FacadeState::kLoginEnding},
    {FacadeState::kLoginEnding, FacadeStep::kLoginFailed, Outcome::kGo, FacadeState::kOut},
    {FacadeState::kLoginEnding, FacadeStep::kLogout, Outcome::kGo, FacadeState::kLoginCut},
};

// The row of (from, step), or null when the step never follows that state.
inline const FacadeRow* facade_row(FacadeState from, FacadeStep step) {
    return find_row(kFacadeTable, from, step);
}

// A login under way has been cut by a logout: it undoes what it made and ends refused.
inline bool login_cut(FacadeState state) {
    return state == FacadeState::kLoginCut || state == FacadeState::kLoginEnding;
}

// The facade is logged in: from a login's success to the end of the first logout that closed
// the clients.
inline bool logged_in(FacadeState state) {
    return state == FacadeState::kIn || state == FacadeState::kLoggingOutIn;
}

class FacadeLife {
  public:
    using Thread = std::thread::id;

    FacadeLife() = default;
    FacadeLife(const FacadeLife&) = delete;
    FacadeLife& operator=(const FacadeLife&) = delete;

    FacadeState state() const EXCLUDES(mu_);
    bool cut() const EXCLUDES(mu_) { return login_cut(state()); }
    bool logged_in() const EXCLUDES(mu_) { return life::logged_in(state()); }
    // Takes `step` for thread `me` when its row allows it; the outcome, the state unchanged but
    // for kGo.
    Taken step(FacadeStep step, Thread me = std::this_thread::get_id()) EXCLUDES(mu_);

    // A login that a logout cut is still under way, on another thread than `me`.
    bool cut_login_elsewhere(Thread me = std::this_thread::get_id()) const EXCLUDES(mu_);
    // Waits at most `slice` for the end of the cut login under way; true once none is.
    bool wait_login_ended(std::chrono::milliseconds slice) EXCLUDES(mu_);

    // The process of the login or logout that took a step (core/sync/fork.h): in a forked child
    // the copy is inherited, and the binding refuses it before it asks the machine anything.
    const sync::ProcessClaim& process() const { return process_; }

  private:
    mutable sync::Mutex mu_;
    sync::CondVar changed_;  // a step was taken
    FacadeState state_ GUARDED_BY(mu_) = FacadeState::kOut;
    int logouts_ GUARDED_BY(mu_) = 0;      // logouts under way
    Thread login_thread_ GUARDED_BY(mu_);  // the thread of the login under way
    sync::ProcessClaim process_;           // claimed by every step, before it takes the lock
};

}  // namespace korvex::life
