// Local wall-clock time for frame headers and order records: broken down, and formatted by the
// few strftime directives they use without strftime's general machinery. A frame and the record
// of its order ask for the same second several times, so the last second broken down is kept,
// per thread.
#pragma once

#include <ctime>
#include <string>

namespace korvex::text {

// The local time of `when`, as localtime_r gives it.
std::tm local_tm(std::time_t when);

// `tm` as strftime writes it with `format`; %Y, %m, %d, %H, %M, %S and plain characters are
// written here, a format with any other directive goes to strftime.
std::string format_tm(const std::tm& tm, const char* format);

// Appends `value` as `width` decimal digits, zero padded (0 <= value < 10^width).
void append_digits(std::string& out, int value, int width);

}  // namespace korvex::text
