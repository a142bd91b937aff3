/*
 * Publishes a thread's cut under a fixed key while a scope lives, combining each scope's own cut
 * with the one around it.
 */
#include "py/support/interp/cut_scope.h"

namespace korvex::py {

namespace {

constexpr const char* kCutKey = "korvex.cut_signal";

}  // namespace

// With an outer cut, this scope itself becomes the published context, asked through either;
// without one, its own signal is published as is.
CutScope::CutScope(CutSignal signal)
    : own_(signal),
      outer_(current_cut()),
      published_(outer_.cut ? CutSignal{&either, this} : own_),
      record_(kCutKey, &published_) {}

// True once this scope's own cut or its outer cut is made; the outer may itself be an either of
// scopes further out.
bool CutScope::either(const void* scope) {
    const auto* s = static_cast<const CutScope*>(scope);
    return s->own_.made() || s->outer_.made();
}

CutSignal current_cut() {
    const auto* signal = static_cast<const CutSignal*>(thread_record(kCutKey));
    return signal ? *signal : CutSignal{};
}

}  // namespace korvex::py
