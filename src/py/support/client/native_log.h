// The native side of a `korvex.core.logger.BackgroundLogger`: a module that keeps a logger
// object can log from C++ without calling into the interpreter, through its sink.
// Any thread; the interpreter lock is held on entry and released only while a full queue is
// waited on.
#pragma once

#include <nanobind/nanobind.h>

#include <memory>
#include <string_view>

#include "core/log/log_sink.h"

namespace korvex::py {

// Capsule name of `BackgroundLogger._log_sink`; the capsule holds a std::shared_ptr<LogSink>.
inline constexpr const char* kLogSinkCapsule = "korvex.core.logger.LogSink";

// What a BackgroundLogger object holds.
struct LoggerInstance {
    std::shared_ptr<log::LogSink> sink;
};

// The entry of BackgroundLogger (native_entry.h), standing for its `log`: the sink of a logger,
// or null for an object that is not initialized.
inline constexpr const char* kNativeLog = "_native_log";
struct NativeLog {
    const std::shared_ptr<log::LogSink>* (*sink)(PyObject* logger) noexcept;
};

// Writes the text `message` as one line through `logger` when logger.log is the korvex
// BackgroundLogger's own (native_entry.h says when) and `message` a text that UTF-8 can carry;
// false otherwise, and nothing was written (then call its `log`, which also takes any other
// value). The caller's thread builds nothing and waits only while the logger's queue is full,
// with the interpreter lock released.
// REQUIRES: the interpreter lock is held.
bool log_natively(nanobind::handle logger, nanobind::handle message);
// The same for a line already in UTF-8.
bool log_natively(nanobind::handle logger, std::string_view line);
// The same for a line whose values the logger's writer thread gives their text form.
bool log_line_natively(nanobind::handle logger, const text::LogLine& line);

}  // namespace korvex::py
