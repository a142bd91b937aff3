#include "core/trade/sequence.h"

#include "core/text/repr.h"

namespace korvex::trade {

std::string SequenceCounter::next() {
    std::int64_t n;
    std::string out;
    {
        sync::MutexLock lock(mutex_);
        n = ++value_;
        out = prefix_;
    }
    const std::string digits = text::int_repr(n);
    // Zero-padding applies to the digits; a negative counter (set by hand) keeps its sign first.
    if (n >= 0 && digits.size() < 4) out.append(4 - digits.size(), '0');
    return out + digits;
}

std::int64_t SequenceCounter::value() const {
    sync::MutexLock lock(mutex_);
    return value_;
}

void SequenceCounter::set_value(std::int64_t v) {
    sync::MutexLock lock(mutex_);
    value_ = v;
}

std::string SequenceCounter::prefix() const {
    sync::MutexLock lock(mutex_);
    return prefix_;
}

void SequenceCounter::set_prefix(std::string p) {
    sync::MutexLock lock(mutex_);
    prefix_ = std::move(p);
}

}  // namespace korvex::trade
