// Request sequence numbers of the order channel: the connection's prefix followed by a counter
// of at least four zero-padded digits. The counter and the prefix sit under one mutex, so no two
// callers get the same number and a number carries one prefix, whole. Any thread may call.
#pragma once

#include <cstdint>
#include <string>

#include "core/sync/locks.h"

namespace korvex::trade {

// The header's sequence field holds this many bytes; a longer number cannot be sent.
inline constexpr std::size_t kSeqFieldWidth = 10;

class SequenceCounter {
  public:
    // Adds one and returns prefix + the new value ("0001" first with an empty prefix).
    std::string next();

    std::int64_t value() const;
    void set_value(std::int64_t v);
    std::string prefix() const;
    void set_prefix(std::string p);

  private:
    mutable sync::Mutex mutex_;
    std::int64_t value_ GUARDED_BY(mutex_) = 0;
    std::string prefix_ GUARDED_BY(mutex_);
};

}  // namespace korvex::trade
