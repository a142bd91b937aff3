// What a native client needs of a log file: write one entry from any thread, without the
// interpreter. The Python `BackgroundLogger` hands out its sink through a capsule (see
// py/support/log_sink.h), so a module that includes only this header can log natively.
#pragma once

#include <string_view>

namespace korvex::log {

class LogSink {
  public:
    virtual ~LogSink() = default;
    // Writes one entry as one whole line. Any thread; does nothing once closed; never throws.
    virtual void log(std::string_view message) noexcept = 0;
    // As log(), unless that would have to wait for room: false then, and nothing was written.
    virtual bool try_log(std::string_view message) noexcept = 0;
    // One entry of `prefix` followed by the repr of the bytes `data` (b'...'), as log() and
    // try_log() do; a sink may make the repr where it writes the line, off the caller's thread.
    virtual void log_bytes(std::string_view prefix, std::string_view data) noexcept = 0;
    virtual bool try_log_bytes(std::string_view prefix, std::string_view data) noexcept = 0;
    // Writes out every accepted entry and closes the file; harmless when called again.
    virtual void close() noexcept = 0;
};

}  // namespace korvex::log
