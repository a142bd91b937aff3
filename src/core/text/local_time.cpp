/*
 * Breaks a time down to local time, caching the last result per thread, and formats it by writing
 * the common numeric directives itself, handing any format with another directive whole to
 * strftime.
 */
#include "core/text/local_time.h"

namespace korvex::text {

std::tm local_tm(std::time_t when) {
    thread_local std::time_t last = -1;
    thread_local std::tm broken{};
    // A time of -1 is never cached, since -1 also marks the empty cache.
    if (when != last || last == -1) {
        std::tm tm{};
        localtime_r(&when, &tm);
        broken = tm;
        last = when;
    }
    return broken;
}

void append_digits(std::string& out, int value, int width) {
    char digits[10];
    // Fills from the last digit back: value 7, width 2 gives "07".
    for (int i = width - 1; i >= 0; --i, value /= 10)
        digits[i] = static_cast<char>('0' + value % 10);
    out.append(digits, static_cast<std::size_t>(width));
}

namespace {

struct Directive {
    int value;
    int width;  // 0: not written here
};

Directive directive(const std::tm& tm, char d) {
    switch (d) {
        case 'Y':
            // A year that four digits cannot hold goes to strftime.
            if (tm.tm_year + 1900 < 1000 || tm.tm_year + 1900 > 9999) return {0, 0};
            return {tm.tm_year + 1900, 4};
        case 'm':
            return {tm.tm_mon + 1, 2};
        case 'd':
            return {tm.tm_mday, 2};
        case 'H':
            return {tm.tm_hour, 2};
        case 'M':
            return {tm.tm_min, 2};
        case 'S':
            return {tm.tm_sec, 2};
        default:
            return {0, 0};
    }
}

}  // namespace

std::string format_tm(const std::tm& tm, const char* format) {
    std::string out;
    for (const char* f = format; *f; ++f) {
        if (*f != '%') {
            out += *f;
            continue;
        }
        // A trailing '%' reads the terminator, which falls to the default case.
        const Directive d = directive(tm, *++f);
        if (d.width == 0) {
            char buf[128];
            return std::string(buf, std::strftime(buf, sizeof buf, format, &tm));
        }
        append_digits(out, d.value, d.width);
    }
    return out;
}

}  // namespace korvex::text
