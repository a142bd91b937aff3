// What a native client needs of a log file: write one entry from any thread, without the
// interpreter. The Python `BackgroundLogger` hands out its sink through a capsule (see
// py/support/client/native_log.h), so a module that includes only this header can log natively.
#pragma once

#include <string_view>

#include "core/sync/fork.h"
#include "core/text/log_line.h"

namespace korvex::log {

class LogSink {
  public:
    virtual ~LogSink() = default;
    // Writes one entry as one whole line. Any thread; does nothing once closed; never throws.
    virtual void log(std::string_view message) noexcept = 0;
    // As log(), unless that would have to wait for room: false then, and nothing was written.
    // A "not now", not a failure (logging never fails its caller): a bool, not a Result.
    virtual bool try_log(std::string_view message) noexcept = 0;
    // One entry of the line `line` stands for (text/log_line.h), as log() and try_log() do; a sink
    // may give its values their text form where it writes the line, off the caller's thread.
    virtual void log_line(const text::LogLine& line) noexcept = 0;
    virtual bool try_log_line(const text::LogLine& line) noexcept = 0;
    // Writes out every accepted entry and closes the file; harmless when called again.
    virtual void close() noexcept = 0;
    // The process that opened it (core/sync/fork.h). In a forked child the parent's sink writes
    // nothing and closes nothing of the parent's: its entries are dropped.
    virtual const sync::ProcessClaim& process() const noexcept = 0;
};

}  // namespace korvex::log
