#include "py/support/log_sink.h"

#include <string_view>

namespace korvex::py {

namespace nb = nanobind;

namespace {

// The BackgroundLogger class, read once; modules are never unloaded.
PyTypeObject* logger_type() {
    static PyTypeObject* type = reinterpret_cast<PyTypeObject*>(
        nb::object(nb::module_::import_("korvex.core.logger").attr("BackgroundLogger"))
            .release()
            .ptr());
    return type;
}

}  // namespace

bool log_natively(nb::handle logger, nb::handle message) {
    if (!PyUnicode_CheckExact(message.ptr())) return false;
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(message.ptr(), &size);
    if (!text) {  // lone surrogates: the logger's own method writes them as escapes
        PyErr_Clear();
        return false;
    }
    return log_natively(logger, std::string_view(text, static_cast<std::size_t>(size)));
}

bool log_natively(nb::handle logger, std::string_view line) {
    if (Py_TYPE(logger.ptr()) != logger_type() || !nb::inst_ready(logger)) return false;
    const std::shared_ptr<log::LogSink>& sink = nb::inst_ptr<LoggerInstance>(logger)->sink;
    if (!sink->try_log(line)) {
        std::shared_ptr<log::LogSink> held =
            sink;  // the object may be closed and dropped meanwhile
        nb::gil_scoped_release unlocked;
        held->log(line);
    }
    return true;
}

}  // namespace korvex::py
