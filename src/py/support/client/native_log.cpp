#include "py/support/client/native_log.h"

#include <string_view>

#include "py/support/fast/native_entry.h"
#include "py/support/interp/errors.h"
#include "py/support/interp/interpreter_lock.h"

namespace korvex::py {

namespace nb = nanobind;

bool log_natively(nb::handle logger, nb::handle message) {
    if (!PyUnicode_CheckExact(message.ptr())) return false;
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(message.ptr(), &size);
    if (!text) {  // lone surrogates: the logger's own method writes them as escapes
        clear_ordinary_error();
        return false;
    }
    return log_natively(logger, std::string_view(text, static_cast<std::size_t>(size)));
}

namespace {

// Calls write(sink, wait) on the sink of `logger` when its log is the BackgroundLogger's own:
// first without waiting, then, when the queue is full, waiting with the interpreter lock released.
template <class Write>
bool write_natively(nb::handle logger, Write write) {
    const NativeLog* entry = native_entry<NativeLog>(logger, kNativeLog);
    const std::shared_ptr<log::LogSink>* held_sink = entry ? entry->sink(logger.ptr()) : nullptr;
    if (!held_sink) return false;
    const std::shared_ptr<log::LogSink>& sink = *held_sink;
    if (!write(*sink, false)) {
        std::shared_ptr<log::LogSink> held =
            sink;  // the object may be closed and dropped meanwhile
        Unlocked unlocked;
        write(*held, true);
    }
    return true;
}

}  // namespace

bool log_natively(nb::handle logger, std::string_view line) {
    return write_natively(logger, [&](log::LogSink& sink, bool wait) {
        if (!wait) return sink.try_log(line);
        sink.log(line);
        return true;
    });
}

bool log_line_natively(nb::handle logger, const text::LogLine& line) {
    return write_natively(logger, [&](log::LogSink& sink, bool wait) {
        if (!wait) return sink.try_log_line(line);
        sink.log_line(line);
        return true;
    });
}

}  // namespace korvex::py
