// Request sequence numbers of the order channel: the connection's prefix followed by a counter
// of at least four zero-padded digits. The counter and the prefix sit under one mutex, so no two
// callers get the same number and a number carries one prefix, whole. Any thread may call.
//
// The header's field holds ten bytes, so one prefix numbers only so many requests (99,999 behind
// a five-character prefix). A prefix the counter has not run under starts it again: its numbers
// cannot meet those of another prefix. A prefix it ran under before goes on from where it left
// off, so a number is never handed out twice under one prefix.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "core/sync/locks.h"

namespace korvex::trade {

// The header's sequence field holds this many bytes; a longer number cannot be sent.
inline constexpr std::size_t kSeqFieldWidth = 10;

// A number drawn, with the length of the prefix it carries.
struct SequenceNumber {
    std::string text;
    std::size_t prefix_size = 0;

    bool fits() const { return text.size() <= kSeqFieldWidth; }
};

// Why `seq` cannot be sent: it does not fit the header field.
std::string unfit_text(std::string_view seq);
// The same for a number drawn, with how many requests its prefix numbers and what starts the
// counter again.
std::string overflow_text(const SequenceNumber& n);

class SequenceCounter {
  public:
    // Adds one and returns prefix + the new value ("0001" first with an empty prefix).
    SequenceNumber draw();
    std::string next() { return draw().text; }

    std::int64_t value() const;
    void set_value(std::int64_t v);
    std::string prefix() const;
    // Numbers from now on carry `p`; the counter starts again unless it has run under `p`.
    void set_prefix(std::string p);

  private:
    mutable sync::Mutex mutex_;
    std::int64_t value_ GUARDED_BY(mutex_) = 0;
    std::string prefix_ GUARDED_BY(mutex_);
    std::map<std::string, std::int64_t> left_ GUARDED_BY(mutex_);  // prefix -> its last value
};

}  // namespace korvex::trade
