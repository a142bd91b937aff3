/*
 * Implements the connection machine's steps and its count of session threads, each under mu_.
 * step() looks up the row for the current state and the step, and writes state_ only when the
 * row's outcome is kGo. took() sets the socket that later failures and the carries() and brings()
 * checks are compared against. thread_begins() and thread_ends() adjust running_, and both waits
 * on threads_changed_ end once running_ equals closing_.
 */
#include "core/life/connection_life.h"

namespace korvex::life {

Taken ConnectionLife::step(ConnectionStep step, Key socket) {
    sync::MutexLock lock(mu_);
    const ConnectionState from = state_.load();
    const bool of_socket = step == ConnectionStep::kDisconnected ||
                           step == ConnectionStep::kEnded || step == ConnectionStep::kLost;
    // The rewrite comes before the lookup. Example: after took(7), a kLost of socket 3 becomes
    // kStaleDisconnected, gets kStale, and leaves the state as it is.
    if (of_socket && socket != socket_) step = ConnectionStep::kStaleDisconnected;
    const ConnectionRow* row = connection_row(from, step);
    if (!row) return taken(kConnectionNames, from, step, Outcome::kOutOfOrder);
    if (row->outcome == Outcome::kGo) {
        state_ = row->to;
        // Before the receive loop starts, which sleeps until the deadline this implies.
        if (step == ConnectionStep::kConnected) alive_ = true;
    }
    return taken(kConnectionNames, from, step, row->outcome);
}

void ConnectionLife::took(Key socket) {
    sync::MutexLock lock(mu_);
    socket_ = socket;
}

bool ConnectionLife::carries(Key socket) const {
    sync::MutexLock lock(mu_);
    // A socket of 0 never matches, even while socket_ is still 0 before any took().
    return socket != 0 && socket == socket_ && state_.load() == ConnectionState::kConnected;
}

bool ConnectionLife::brings(Key socket) const {
    sync::MutexLock lock(mu_);
    return socket != 0 && socket == socket_ && connection_rights(state_.load()).brings;
}

void ConnectionLife::thread_begins() {
    sync::MutexLock lock(mu_);
    ++running_;
}

Taken ConnectionLife::thread_ends() {
    sync::MutexLock lock(mu_);
    // An end without a beginning leaves running_ at 0 instead of making it negative.
    if (running_ == 0)
        return {Outcome::kOutOfOrder, kConnectionNames.machine, "no thread running",
                "a thread ends"};
    --running_;
    threads_changed_.notify_all();
    return {Outcome::kGo, kConnectionNames.machine, "threads running", "a thread ends"};
}

bool ConnectionLife::wait_ended(std::chrono::milliseconds most) {
    sync::MutexLock lock(mu_);
    // With a predicate, wait_for returns the predicate's last value, so the result is false when
    // the time runs out first.
    return threads_changed_.wait_for(mu_, most,
                                     [this]() REQUIRES(mu_) { return running_ == closing_; });
}

void ConnectionLife::wait_ended_closing(bool own) {
    sync::MutexLock lock(mu_);
    // Counting the caller as closing discounts its own running count. Example: with running_ 2 and
    // own set, closing_ becomes 1 and the wait lasts until the other thread ends.
    if (own) ++closing_;
    threads_changed_.wait(mu_, [this]() REQUIRES(mu_) { return running_ == closing_; });
    if (own) --closing_;
    // Other waiters check again against the lowered closing_.
    threads_changed_.notify_all();
}

}  // namespace korvex::life
