// The waits of a session's threads: seconds as clock spans a deadline can hold, and polls until
// a deadline that a Cancelled may end early, asked at least every kCancelSlice.
#pragma once

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>

#include "core/net/session.h"

namespace korvex::net {

using Clock = std::chrono::steady_clock;

// `s` seconds as a clock span, within about 30 years either way (NaN and infinity: the longest),
// so that any interval gives a deadline the clock can hold.
inline Clock::duration span(double s) {
    constexpr double kLongest = 1e9;
    if (!(s < kLongest)) s = kLongest;
    if (s < -kLongest) s = -kLongest;
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

// Longest single poll of a wait without a Cancelled: a wait past it polls again.
inline constexpr int kLongestPollMs = 1 << 30;

// Milliseconds until `deadline` plus one (bounds are strict), within [0, cap].
inline int wait_ms(Clock::time_point now, Clock::time_point deadline, int cap) {
    const double ms = std::chrono::duration<double, std::milli>(deadline - now).count();
    if (ms <= 0) return 0;
    return static_cast<int>(std::min<double>(std::ceil(ms) + 1, cap));
}

// Longest wait between two questions to a Cancelled.
inline constexpr int kCancelSliceMs = 50;
inline constexpr std::chrono::milliseconds kCancelSlice{kCancelSliceMs};

// Polls `fds` until an event or `deadline`, through interruptions. Returns poll's result.
// With `cancelled`, it is asked between polls of at most kCancelSliceMs; when it says to stop,
// `stopped` is set and 0 returned.
inline int poll_until(pollfd* fds, nfds_t n, Clock::time_point deadline,
                      const Cancelled& cancelled = {}, bool* stopped = nullptr) {
    const int cap = cancelled ? kCancelSliceMs : kLongestPollMs;
    for (;;) {
        const int r = ::poll(fds, n, wait_ms(Clock::now(), deadline, cap));
        if (r > 0 || (r < 0 && errno != EINTR)) return r;
        if (r == 0 && Clock::now() >= deadline) return 0;
        if (cancelled && cancelled()) {
            *stopped = true;
            return 0;
        }
    }
}

}  // namespace korvex::net
