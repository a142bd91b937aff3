#include "core/life/facade_life.h"

namespace korvex::life {

FacadeState FacadeLife::state() const {
    sync::MutexLock lock(mu_);
    return state_;
}

Outcome FacadeLife::step(FacadeStep step) {
    sync::MutexLock lock(mu_);
    const FacadeRow* row = facade_row(state_, step);
    if (!row) return Outcome::kOutOfOrder;
    if (row->outcome != Outcome::kGo) return row->outcome;
    if (step == FacadeStep::kLogout) ++logouts_;
    // A logout leaves its state only as the last of those under way.
    if (step == FacadeStep::kLogoutDone && --logouts_ > 0) return Outcome::kGo;
    state_ = row->to;
    return Outcome::kGo;
}

}  // namespace korvex::life
