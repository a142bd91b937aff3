/*
 * Implements the ClientLife machine: each public call takes mu_, and step() and started() claim
 * process_ first. take() looks up the row for the current state and step, turns kWait into kNested
 * when the caller already holds the turn, and on kGo hands off to enter(), which updates starter_,
 * closers_ and generation_ and wakes every waiter on changed_. leave() also wakes them, so
 * wait_turn and wait_writes recheck their predicates after every step and every write that ends.
 */
#include "core/life/client_life.h"

#include <algorithm>

namespace korvex::life {

ClientState ClientLife::state() const {
    sync::MutexLock lock(mu_);
    return state_;
}

// While closing, any close under way holds the turn; otherwise only the thread of the start under
// way does.
bool ClientLife::holds_turn(Thread me) const {
    if (state_ == ClientState::kClosing)
        return std::find(closers_.begin(), closers_.end(), me) != closers_.end();
    return starter_ == me;
}

// A state with no kStart row counts as not free, so wait_turn keeps waiting in it.
bool ClientLife::turn_free() const {
    const ClientRow* row = client_row(state_, ClientStep::kStart);
    return row && row->outcome != Outcome::kWait;
}

void ClientLife::enter(ClientState to, ClientStep step, Thread me) {
    switch (step) {
        case ClientStep::kStart:
            starter_ = me;
            break;
        case ClientStep::kStarted:
            // Bumping the generation makes admit() and writes_open() refuse the earlier start's
            // generation: after a second start goes up, generation_ is 2 and admit(1) is false.
            ++generation_;
            starter_ = Thread();
            break;
        case ClientStep::kStartFailed:
            starter_ = Thread();
            break;
        case ClientStep::kClose:
            closers_.push_back(me);
            break;
        case ClientStep::kClosed:
            // Only one entry for `me` is removed, so a thread with two nested closes still keeps
            // one.
            if (auto it = std::find(closers_.begin(), closers_.end(), me); it != closers_.end())
                closers_.erase(it);
            break;
    }
    // Closed only once the last close under way has closed what it found.
    if (to == ClientState::kClosed && !closers_.empty()) to = ClientState::kClosing;
    state_ = to;
    changed_.notify_all();
}

bool ClientLife::enabled() const {
    sync::MutexLock lock(mu_);
    return client_rights(state_).write && entitled_;
}

ServerQuery ClientLife::server_query() const {
    return enabled() ? ServerQuery::kAnswer : ServerQuery::kRefuseIfTold;
}

Taken ClientLife::take(ClientStep step, Thread me) {
    const ClientState from = state_;
    const ClientRow* row = client_row(from, step);
    Outcome outcome = row ? row->outcome : Outcome::kOutOfOrder;
    if (outcome == Outcome::kWait && holds_turn(me)) outcome = Outcome::kNested;
    if (outcome == Outcome::kGo) enter(row->to, step, me);
    return taken(kClientNames, from, step, outcome);
}

Taken ClientLife::step(ClientStep step, Thread me) {
    process_.claim();
    sync::MutexLock lock(mu_);
    return take(step, me);
}

Taken ClientLife::started(bool entitled, Thread me) {
    process_.claim();
    sync::MutexLock lock(mu_);
    const Taken outcome = take(ClientStep::kStarted, me);
    // entitled_ changes only on kGo; a kCut leaves the last start's value.
    if (outcome == Outcome::kGo) entitled_ = entitled;
    return outcome;
}

bool ClientLife::wait_turn(std::chrono::milliseconds slice) {
    sync::MutexLock lock(mu_);
    return changed_.wait_for(mu_, slice, [this]() REQUIRES(mu_) { return turn_free(); });
}

std::uint64_t ClientLife::generation() const {
    sync::MutexLock lock(mu_);
    return generation_;
}

bool ClientLife::admit(std::uint64_t generation) {
    sync::MutexLock lock(mu_);
    if (!client_rights(state_).write || generation != generation_) return false;
    ++writing_;
    return true;
}

void ClientLife::leave() {
    sync::MutexLock lock(mu_);
    --writing_;
    changed_.notify_all();
}

bool ClientLife::writes_open(std::uint64_t generation) const {
    sync::MutexLock lock(mu_);
    return client_rights(state_).write && generation == generation_;
}

bool ClientLife::wait_writes(int own, std::chrono::milliseconds slice) {
    sync::MutexLock lock(mu_);
    return changed_.wait_for(mu_, slice, [&]() REQUIRES(mu_) { return writing_ <= own; });
}

}  // namespace korvex::life
