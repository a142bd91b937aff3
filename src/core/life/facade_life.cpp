/*
 * Implements the facade machine under mu_. step() claims the process before it takes the lock,
 * then finds the row. On kGo it records the login's thread, counts overlapping logouts, moves the
 * state and notifies changed_, so that wait_login_ended checks again.
 */
#include "core/life/facade_life.h"

namespace korvex::life {

FacadeState FacadeLife::state() const {
    sync::MutexLock lock(mu_);
    return state_;
}

Taken FacadeLife::step(FacadeStep step, Thread me) {
    process_.claim();
    sync::MutexLock lock(mu_);
    const FacadeState from = state_;
    const FacadeRow* row = facade_row(from, step);
    if (!row) return taken(kFacadeNames, from, step, Outcome::kOutOfOrder);
    if (row->outcome != Outcome::kGo) return taken(kFacadeNames, from, step, row->outcome);
    if (step == FacadeStep::kLogin) login_thread_ = me;
    if (step == FacadeStep::kLogout) ++logouts_;
    const bool ends_logout = step == FacadeStep::kLogoutDone || step == FacadeStep::kLogoutFailed;
    // Example: with two logouts, logouts_ is 2. The first kLogoutDone lowers it to 1 and moves
    // kLoggingOutIn to kLoggingOut. The second end reaches 0 and takes that row's target, kOut. A
    // kLogoutFailed while others remain leaves the state unchanged.
    if (ends_logout && --logouts_ > 0) {
        // Others still run: still logging out, and logged out from the first that is done.
        if (step == FacadeStep::kLogoutDone && state_ == FacadeState::kLoggingOutIn)
            state_ = FacadeState::kLoggingOut;
    } else {
        state_ = row->to;
    }
    changed_.notify_all();
    return taken(kFacadeNames, from, step, Outcome::kGo);
}

bool FacadeLife::cut_login_elsewhere(Thread me) const {
    sync::MutexLock lock(mu_);
    // login_thread_ is the thread recorded at the latest kLogin.
    return login_cut(state_) && login_thread_ != me;
}

bool FacadeLife::wait_login_ended(std::chrono::milliseconds slice) {
    sync::MutexLock lock(mu_);
    // False if the slice passes while the login is still cut.
    return changed_.wait_for(mu_, slice, [this]() REQUIRES(mu_) { return !login_cut(state_); });
}

}  // namespace korvex::life
