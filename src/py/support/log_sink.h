// The native side of a `korvex.core.logger.BackgroundLogger`: a module that keeps a logger
// object can log from C++ (on any thread, without the interpreter lock) through its sink.
#pragma once

#include <nanobind/nanobind.h>

#include <memory>

#include "core/log/log_sink.h"

namespace korvex::py {

// Capsule name of `BackgroundLogger._log_sink`; the capsule holds a std::shared_ptr<LogSink>.
inline constexpr const char* kLogSinkCapsule = "korvex.core.logger.LogSink";

// The sink of `logger`, or null when it is none or not a BackgroundLogger (then call its
// `log` method instead). The sink stays valid while the returned pointer is held, also after
// the logger object is gone; once the logger is closed, the sink writes nothing.
// REQUIRES: the interpreter lock is held.
inline std::shared_ptr<log::LogSink> log_sink_of(nanobind::handle logger) {
    if (!logger.is_valid() || logger.is_none()) return nullptr;
    PyObject* capsule = PyObject_GetAttrString(logger.ptr(), "_log_sink");
    if (!capsule) {
        PyErr_Clear();
        return nullptr;
    }
    std::shared_ptr<log::LogSink> sink;
    if (PyCapsule_IsValid(capsule, kLogSinkCapsule))
        sink = *static_cast<std::shared_ptr<log::LogSink>*>(
            PyCapsule_GetPointer(capsule, kLogSinkCapsule));
    Py_DECREF(capsule);
    return sink;
}

}  // namespace korvex::py
