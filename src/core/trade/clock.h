// Local wall-clock texts written into order records.
#pragma once

#include <ctime>
#include <string>

namespace korvex::trade {

// The local time `when` formatted with strftime `format` ("%Y-%m-%d %H:%M:%S").
inline std::string local_time(std::time_t when, const char* format) {
    std::tm tm{};
    localtime_r(&when, &tm);
    char buf[64];
    return std::string(buf, std::strftime(buf, sizeof buf, format, &tm));
}
inline std::string local_time(const char* format) {
    return local_time(std::time(nullptr), format);
}

inline constexpr const char* kDateTimeFormat = "%Y-%m-%d %H:%M:%S";
inline constexpr const char* kTimeFormat = "%H:%M:%S";
inline constexpr const char* kDateFormat = "%Y%m%d";

}  // namespace korvex::trade
