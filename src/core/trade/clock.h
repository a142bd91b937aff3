// Local wall-clock texts written into order records. The clock is the precise wall clock
// (clock_gettime(CLOCK_REALTIME)), never std::time: that reads the kernel's coarse clock, which
// trails the wall clock by up to a scheduler tick, so a record made just after a second
// boundary would carry the second before the one the application read before its call.
#pragma once

#include <chrono>
#include <ctime>
#include <string>

#include "core/text/local_time.h"

namespace korvex::trade {

// The wall clock now, in whole seconds since the epoch (cut, never rounded up).
inline std::time_t wall_clock_now() {
    using namespace std::chrono;
    return static_cast<std::time_t>(floor<seconds>(system_clock::now()).time_since_epoch().count());
}

// The local time `when` formatted with strftime `format` ("%Y-%m-%d %H:%M:%S").
inline std::string local_time(std::time_t when, const char* format) {
    return text::format_tm(text::local_tm(when), format);
}
inline std::string local_time(const char* format) {
    return local_time(wall_clock_now(), format);
}

inline constexpr const char* kDateTimeFormat = "%Y-%m-%d %H:%M:%S";
inline constexpr const char* kTimeFormat = "%H:%M:%S";
inline constexpr const char* kDateFormat = "%Y%m%d";

}  // namespace korvex::trade
