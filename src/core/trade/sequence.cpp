/*
 * Draws sequence numbers as a prefix followed by at least four digits. A counter is kept per
 * prefix under one mutex, and switching the prefix saves the current counter and resumes the saved
 * one. The text helpers word the failures for a number too long for the header field.
 */
#include "core/trade/sequence.h"

#include "core/text/repr.h"

namespace korvex::trade {

namespace {

constexpr std::size_t kMinDigits = 4;

// How many numbers a prefix of `prefix_size` bytes leaves room for in the header field.
std::int64_t numbers_under(std::size_t prefix_size) {
    // A prefix that leaves fewer than kMinDigits digits in the field leaves room for no numbers.
    if (prefix_size + kMinDigits > kSeqFieldWidth) return 0;
    std::int64_t room = 1;
    // room ends as 10 to the number of digits left, so five digits left give 99999 numbers.
    for (std::size_t i = prefix_size; i < kSeqFieldWidth; ++i) room *= 10;
    return room - 1;
}

}  // namespace

std::string unfit_text(std::string_view seq) {
    return "sequence number " + std::string(seq) + " does not fit the " +
           text::int_repr(kSeqFieldWidth) + "-byte header field";
}

std::string overflow_text(const SequenceNumber& n) {
    return unfit_text(n.text) + ": prefix \"" + n.text.substr(0, n.prefix_size) + "\" numbers " +
           text::int_repr(numbers_under(n.prefix_size)) + " requests, a new prefix starts again";
}

SequenceNumber SequenceCounter::draw() {
    std::int64_t n;
    SequenceNumber out;
    {
        sync::MutexLock lock(mutex_);
        // The increment and the prefix are read under one lock, so each number pairs with the
        // prefix it was counted under.
        n = ++value_;
        out.text = prefix_;
    }
    out.prefix_size = out.text.size();
    const std::string digits = text::int_repr(n);
    // Zero-padding applies to the digits; a negative counter (set by hand) keeps its sign first.
    if (n >= 0 && digits.size() < kMinDigits) out.text.append(kMinDigits - digits.size(), '0');
    out.text += digits;
    return out;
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
    // Setting the same prefix again returns early, so it does not reset the counter.
    if (p == prefix_) return;
    left_[prefix_] = value_;
    const auto before = left_.find(p);
    // A prefix not seen before starts at 0, so its first draw is 1.
    value_ = before == left_.end() ? 0 : before->second;
    prefix_ = std::move(p);
}

}  // namespace korvex::trade
