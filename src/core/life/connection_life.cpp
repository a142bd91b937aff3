#include "core/life/connection_life.h"

namespace korvex::life {

// ---- a session's link

Outcome SessionLife::step(SessionStep step) {
    sync::MutexLock lock(mu_);
    const SessionRow* row = session_row(state_.load(), step);
    if (!row) return Outcome::kOutOfOrder;
    if (row->outcome != Outcome::kGo) return row->outcome;
    state_ = row->to;
    // Before the receive loop starts, which sleeps until the deadline this implies.
    if (step == SessionStep::kConnected) alive_ = true;
    return Outcome::kGo;
}

void SessionLife::thread_begins() {
    sync::MutexLock lock(mu_);
    ++running_;
}

Outcome SessionLife::thread_ends() {
    sync::MutexLock lock(mu_);
    if (running_ == 0) return Outcome::kOutOfOrder;
    --running_;
    threads_changed_.notify_all();
    return Outcome::kGo;
}

bool SessionLife::wait_ended(std::chrono::milliseconds most) {
    sync::MutexLock lock(mu_);
    return threads_changed_.wait_for(mu_, most,
                                     [this]() REQUIRES(mu_) { return running_ == closing_; });
}

void SessionLife::wait_ended_closing(bool own) {
    sync::MutexLock lock(mu_);
    if (own) ++closing_;
    threads_changed_.wait(mu_, [this]() REQUIRES(mu_) { return running_ == closing_; });
    if (own) --closing_;
    threads_changed_.notify_all();
}

// ---- a connection's log-in

LinkState ConnectionLife::state() const {
    sync::MutexLock lock(mu_);
    return state_;
}

std::uint64_t ConnectionLife::round() const {
    sync::MutexLock lock(mu_);
    return round_;
}

Outcome ConnectionLife::step(LinkStep step, Key key) {
    sync::MutexLock lock(mu_);
    const bool of_on = key != 0 && key == on_;
    if (step == LinkStep::kFailed && of_on &&
        (state_ == LinkState::kLoggedIn || state_ == LinkState::kLost))
        step = LinkStep::kLoggedInLost;
    if ((step == LinkStep::kLogInBegins || step == LinkStep::kLogInDone) && of_on &&
        link_rights(state_).ended)
        step = LinkStep::kEndedLogIn;
    const LinkRow* row = link_row(state_, step);
    if (!row) return Outcome::kOutOfOrder;
    switch (step) {
        case LinkStep::kNewSession:
        case LinkStep::kAsk:
        case LinkStep::kRetire:
            ++round_;
            session_ = step == LinkStep::kAsk ? key : 0;
            on_ = owed_ = 0;
            break;
        case LinkStep::kLoggedInLost:
        case LinkStep::kEndedLogIn:
            break;
        default:
            if (link_rights(state_).on_it != RequestWay::kAtOnce) on_ = key;
            break;
    }
    state_ = row->to;
    changed_.notify_all();
    return row->outcome;
}

bool ConnectionLife::ended(Key connection) const {
    sync::MutexLock lock(mu_);
    return connection != 0 && connection == on_ && link_rights(state_).ended;
}

RequestWay ConnectionLife::way(Key connection) const {
    const LinkRights& rights = link_rights(state_);
    return connection == on_ ? rights.on_it : rights.elsewhere;
}

RequestWay ConnectionLife::way(Key connection, std::uint64_t round) const {
    if (round_ != round) return RequestWay::kRefuse;
    return way(connection);
}

bool ConnectionLife::registers_now(Key connection) const {
    sync::MutexLock lock(mu_);
    return way(connection) != RequestWay::kWait;
}

RequestWay ConnectionLife::request(Key session, Key connection, std::uint64_t round) const {
    sync::MutexLock lock(mu_);
    // A session the machine saw no connect asked of (one put in its place) is written on at once.
    if (session != session_) return RequestWay::kAtOnce;
    return way(connection, round);
}

bool ConnectionLife::wait_settled(Key connection, std::uint64_t round,
                                  std::chrono::milliseconds slice) {
    sync::MutexLock lock(mu_);
    return changed_.wait_for(
        mu_, slice, [&]() REQUIRES(mu_) { return way(connection, round) != RequestWay::kWait; });
}

void ConnectionLife::owe(Key connection) {
    sync::MutexLock lock(mu_);
    owed_ = connection;
}

bool ConnectionLife::take_owed(Key connection) {
    sync::MutexLock lock(mu_);
    const bool owed = owed_ == connection && connection != 0;
    if (owed) owed_ = 0;
    return owed;
}

}  // namespace korvex::life
