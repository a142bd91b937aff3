#include "py/support/interp/cut_scope.h"

namespace korvex::py {

namespace {

constexpr const char* kCutKey = "korvex.cut_signal";

}  // namespace

CutScope::CutScope(CutSignal signal) : signal_(signal), record_(kCutKey, &signal_) {}

CutSignal current_cut() {
    const auto* signal = static_cast<const CutSignal*>(thread_record(kCutKey));
    return signal ? *signal : CutSignal{};
}

}  // namespace korvex::py
