#include "py/support/client/request_view.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "core/sync/locks.h"
#include "py/support/client/client_state.h"
#include "py/support/interp/interrupt.h"
#include "py/support/interp/native_state.h"

namespace korvex::py {

struct WriteState {
    sync::Mutex mu;
    sync::CondVar idle;
    std::uint64_t session GUARDED_BY(mu) = 0;  // the client's current session, by begin_writes
    bool open GUARDED_BY(mu) = false;          // its writes have begun and not ended
    int writing GUARDED_BY(mu) = 0;            // passes in progress
};

namespace {

using N = ClientNames;

// Every module that links this library has its own: a view is seen by the code of the module
// that took it, the client's own.
thread_local RequestView* innermost = nullptr;
// The passes this thread holds, innermost last: a close on this thread does not wait for them.
thread_local std::vector<const WriteState*> held;

std::shared_ptr<WriteState> state_of(nb::handle self) {
    return native_state<WriteState>(self, "_write_state", "korvex.write_state");
}

std::uint64_t current_session(WriteState& s) EXCLUDES(s.mu) {
    sync::MutexLock lock(s.mu);
    return s.session;
}

// Counts one pass in on `session`; throws ClientClosed once that session's writes have ended.
void admit(WriteState& s, std::uint64_t session) EXCLUDES(s.mu) {
    sync::MutexLock lock(s.mu);
    if (!s.open || s.session != session) throw ClientClosed();
    ++s.writing;
}

void leave(WriteState& s) EXCLUDES(s.mu) {
    sync::MutexLock lock(s.mu);
    --s.writing;
    s.idle.notify_all();
}

// The session a pass of `self` on this thread is for.
std::uint64_t pass_session(nb::handle self, WriteState& s) {
    if (const ClientView* v = view_of(self)) return v->session_number;
    return current_session(s);
}

}  // namespace

RequestView::RequestView(nb::handle self) : self_(self.ptr()), outer_(innermost) {
    view_.settings = state_or_none(self, &N::settings);
    view_.session = state_or_none(self, &N::session);
    view_.logger = state_or_none(self, &N::logger);
    view_.session_number = current_session(*state_of(self));
    innermost = this;
}

RequestView::~RequestView() {
    innermost = outer_;
}

const ClientView* view_of(nb::handle self) {
    for (const RequestView* v = innermost; v; v = v->outer_)
        if (v->self_ == self.ptr()) return &v->view_;
    return nullptr;
}

nb::object settings_of(nb::handle self) {
    if (const ClientView* v = view_of(self)) return v->settings;
    return state(self, &ClientNames::settings);
}

nb::object session_of(nb::handle self) {
    if (const ClientView* v = view_of(self)) return v->session;
    return state(self, &ClientNames::session);
}

nb::object logger_of(nb::handle self) {
    if (const ClientView* v = view_of(self)) return v->logger;
    return state(self, &ClientNames::logger);
}

WritePass::WritePass(nb::handle self) : state_(state_of(self)) {
    admit(*state_, pass_session(self, *state_));
    held.push_back(state_.get());
}

WritePass::~WritePass() {
    held.pop_back();
    leave(*state_);
}

void end_writes(nb::handle self, const std::function<void()>& end_waiting) {
    std::shared_ptr<WriteState> kept = state_of(self);
    WriteState& s = *kept;
    const auto own = static_cast<int>(std::count(held.begin(), held.end(), &s));
    {
        sync::MutexLock lock(s.mu);
        s.open = false;
    }
    if (end_waiting) end_waiting();
    wait_released([&](std::chrono::milliseconds slice) {
        sync::MutexLock lock(s.mu);
        return s.idle.wait_for(s.mu, slice, [&]() REQUIRES(s.mu) { return s.writing <= own; });
    });
}

void begin_writes(nb::handle self) {
    std::shared_ptr<WriteState> kept = state_of(self);
    WriteState& s = *kept;
    sync::MutexLock lock(s.mu);
    ++s.session;
    s.open = true;
}

bool writes_ended(nb::handle self) {
    std::shared_ptr<WriteState> kept = state_of(self);
    WriteState& s = *kept;
    const std::uint64_t session = pass_session(self, s);
    sync::MutexLock lock(s.mu);
    return !s.open || s.session != session;
}

}  // namespace korvex::py
