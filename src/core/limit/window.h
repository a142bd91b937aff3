// The per-minute request counter: a fixed window that opens at the first call it accepts and
// ends at the first check more than window_ms - 1 ms after its start, or at a check that finds
// the wall clock set back before that start. Times are wall-clock milliseconds since the epoch.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace korvex::limit {

struct Window {
    std::int64_t count = 0;       // calls accepted in the current window
    std::optional<double> start;  // start of the current window; none before the first check
};

// Wall-clock milliseconds since the epoch, as a floating-point number.
double now_ms();

// Opens the window a check at `now` belongs to. Returns the time elapsed since its start, or
// none when the check opened a new window (the elapsed time then reads as the integer 0).
std::optional<double> open_window(Window& window, double window_ms, double now);

// Counts the call when the window has room below `max`; a refused call changes nothing.
inline bool admit(Window& window, double max) {
    if (!(static_cast<double>(window.count) < max)) return false;
    ++window.count;
    return true;
}

// "ms : <elapsed> count = <count>", numbers written as the interpreter's str() writes them.
std::string trace_line(const std::optional<double>& elapsed, std::int64_t count);

}  // namespace korvex::limit
