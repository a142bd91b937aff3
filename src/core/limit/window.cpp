#include "core/limit/window.h"

#include <chrono>

#include "core/text/repr.h"

namespace korvex::limit {

double now_ms() {
    using namespace std::chrono;
    return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

std::optional<double> open_window(Window& window, double window_ms, double now) {
    if (!window.start) window.start = now;
    const double elapsed = now - *window.start;
    // A clock set back (negative elapsed time) starts a new window too; otherwise that window
    // would stay open, and refuse, until the clock caught up with its recorded start.
    if (elapsed > window_ms - 1 || elapsed < 0 || window.count == 0) {
        if (elapsed > window_ms - 1 || elapsed < 0) window.count = 0;
        window.start = now;
        return std::nullopt;
    }
    return elapsed;
}

std::string trace_line(const std::optional<double>& elapsed, std::int64_t count) {
    return "ms : " + (elapsed ? text::float_repr(*elapsed) : std::string("0")) +
           " count = " + text::int_repr(count);
}

}  // namespace korvex::limit
