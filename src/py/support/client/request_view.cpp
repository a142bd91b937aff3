#include "py/support/client/request_view.h"

#include <algorithm>
#include <vector>

#include "core/sync/no_destructor.h"
#include "py/support/client/client_state.h"
#include "py/support/client/lifecycle.h"

namespace korvex::py {

namespace {

using N = ClientNames;

// Every module that links this library has its own: a view is seen by the code of the module
// that took it, the client's own.
thread_local RequestView* innermost = nullptr;
// The passes this thread holds, innermost last: a close on this thread does not wait for them.
KORVEX_THREAD_LOCALS_BEGIN
thread_local std::vector<const life::ClientLife*> held;
KORVEX_THREAD_LOCALS_END

// The start a pass of `self` on this thread is for.
std::uint64_t pass_generation(nb::handle self, const life::ClientLife& life) {
    if (const ClientView* v = view_of(self)) return v->generation;
    return life.generation();
}

}  // namespace

RequestView::RequestView(nb::handle self) : self_(self.ptr()), outer_(innermost) {
    view_.settings = state_or_none(self, &N::settings);
    view_.session = state_or_none(self, &N::session);
    view_.logger = state_or_none(self, &N::logger);
    view_.generation = life_of(self)->generation();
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

WritePass::WritePass(nb::handle self) : life_(life_of(self)) {
    if (!life_->admit(pass_generation(self, *life_))) throw ClientClosed();
    held.push_back(life_.get());
}

WritePass::~WritePass() {
    held.pop_back();
    life_->leave();
}

ClientCut::ClientCut(nb::handle self) : life_(life_of(self)) {
    generation_ = pass_generation(self, *life_);
    if (life_->writes_open(generation_)) scope_.emplace(CutSignal{&ended, this});
}

bool ClientCut::ended(const void* cut) {
    const auto* c = static_cast<const ClientCut*>(cut);
    return !c->life_->writes_open(c->generation_);
}

bool writes_ended(nb::handle self) {
    std::shared_ptr<life::ClientLife> life = life_of(self);
    return !life->writes_open(pass_generation(self, *life));
}

const char* refusal_code(nb::handle self) {
    std::shared_ptr<life::ClientLife> life = life_of(self);
    if (!life->writes_open(pass_generation(self, *life))) return "MSG011";
    return life->rights().refused_as == life::RefusalReason::kNotLoggedIn ? "MSG014" : "MSG011";
}

int own_passes(const life::ClientLife& life) {
    return static_cast<int>(std::count(held.begin(), held.end(), &life));
}

}  // namespace korvex::py
