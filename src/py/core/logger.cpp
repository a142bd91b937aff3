// korvex.core.logger: `BackgroundLogger`, one log file per owner, written on a background
// thread. Every call is one whole line with its time stamp; `log` is safe from any thread;
// after `close` it does nothing, and `close` may be called again. Open loggers are closed,
// with everything they accepted written out, when the interpreter exits.
#include <nanobind/nanobind.h>
#include <nanobind/stl/filesystem.h>
#include <nanobind/stl/string.h>

#include <memory>

#include "core/log/background_logger.h"
#include "core/sync/exit_gate.h"
#include "py/support/client/native_log.h"
#include "py/support/fast/native_entry.h"
#include "py/support/interp/args.h"
#include "py/support/interp/errors.h"
#include "py/support/interp/failure_exception.h"
#include "py/support/interp/imported.h"
#include "py/support/interp/inherited.h"
#include "py/support/interp/interpreter_lock.h"
#include "py/support/interp/module_init.h"
#include "py/support/interp/signature.h"

namespace nb = nanobind;
using namespace nb::literals;
using korvex::log::BackgroundLogger;
using korvex::log::LogSink;

namespace {

using PyLogger = korvex::py::LoggerInstance;

// The message's text form as UTF-8; lone surrogates are written as escapes, never refused.
nb::object utf8_of(nb::handle message) {
    nb::object text = nb::steal(PyObject_Str(message.ptr()));
    if (!text.is_valid()) throw nb::python_error();
    nb::object bytes =
        nb::steal(PyUnicode_AsEncodedString(text.ptr(), "utf-8", "backslashreplace"));
    if (!bytes.is_valid()) throw nb::python_error();
    return bytes;
}

// A part of the log file's path; a NUL, which would cut it short, is refused naming it.
std::string_view whole(std::string_view path, const char* name) {
    if (path.find('\0') != std::string_view::npos) {
        PyErr_Format(PyExc_ValueError, "%s holds a NUL character", name);
        throw nb::python_error();
    }
    return path;
}

// The folder as the interpreter's open() names it: a str or an os.PathLike, encoded as a file
// name; anything else, or a text no file name can hold, is refused naming `directory`.
std::filesystem::path folder_of(nb::handle directory) {
    nb::object path = nb::steal(PyOS_FSPath(directory.ptr()));
    if (!path.is_valid()) {
        korvex::py::clear_ordinary_error();
        korvex::py::raise_wrong_type("directory", "a folder (str or os.PathLike)", directory);
    }
    if (!PyBytes_Check(path.ptr())) {
        path = nb::steal(PyUnicode_EncodeFSDefault(path.ptr()));
        if (!path.is_valid()) korvex::py::raise_encoding_error("directory");
    }
    return std::string(whole(korvex::py::bytes_view(path), "directory"));
}

void init(PyLogger* self, nb::handle directory, nb::handle log_file_name) {
    if (!PyUnicode_Check(log_file_name.ptr()))
        korvex::py::raise_wrong_type("log_file_name", "str", log_file_name);
    const std::filesystem::path folder = folder_of(directory);
    const std::string name(
        whole(korvex::py::utf8(log_file_name, "log_file_name"), "log_file_name"));
    std::shared_ptr<LogSink> core =
        korvex::py::value_or_raise(BackgroundLogger::open(folder, name));
    new (self) PyLogger{std::move(core)};
}

// In a forked child, a logger the parent opened refuses: its file and writer are the parent's.
void refuse_if_parents(const PyLogger& self) {
    korvex::py::refuse_if_inherited(self.sink->process(), korvex::py::Inherited::kLogger);
}

void write_entry(PyLogger& self, nb::handle message) {
    refuse_if_parents(self);
    nb::object bytes;
    std::string_view line;
    Py_ssize_t size = 0;
    const char* text = PyUnicode_CheckExact(message.ptr())
                           ? PyUnicode_AsUTF8AndSize(message.ptr(), &size)
                           : nullptr;
    if (text) {
        line = std::string_view(text, static_cast<size_t>(size));
    } else {
        korvex::py::clear_ordinary_error();  // not a text, or one with lone surrogates: its escaped
                                             // text form
        bytes = utf8_of(message);
        line = std::string_view(PyBytes_AS_STRING(bytes.ptr()),
                                static_cast<size_t>(PyBytes_GET_SIZE(bytes.ptr())));
    }
    if (self.sink->try_log(line)) return;
    std::shared_ptr<LogSink> held = self.sink;
    korvex::py::Unlocked unlocked;  // waits while the queue is full
    held->log(line);
}

void close_logger(PyLogger& self) {
    refuse_if_parents(self);
    std::shared_ptr<LogSink> held = self.sink;
    korvex::py::Unlocked unlocked;  // waits for the background thread to write out
    held->close();
}

nb::object sink_capsule(PyLogger& self) {
    refuse_if_parents(self);
    auto* sink = new std::shared_ptr<LogSink>(self.sink);
    PyObject* capsule = PyCapsule_New(sink, korvex::py::kLogSinkCapsule, [](PyObject* c) {
        delete static_cast<std::shared_ptr<LogSink>*>(
            PyCapsule_GetPointer(c, korvex::py::kLogSinkCapsule));
    });
    if (!capsule) {
        delete sink;
        throw nb::python_error();
    }
    return nb::steal(capsule);
}

// The entry that stands for `log` (native_log.h).
const std::shared_ptr<LogSink>* native_sink(PyObject* self) noexcept {
    return nb::inst_ready(self) ? &nb::inst_ptr<PyLogger>(self)->sink : nullptr;
}
const korvex::py::NativeLog native_log{&native_sink};

void close_all() {
    korvex::py::Unlocked unlocked;
    korvex::log::close_all_loggers();
}

}  // namespace

NB_MODULE(logger, m) {
    korvex::py::init_module();
    nb::class_<PyLogger>(m, "BackgroundLogger",
                         "A log file written on a background thread: one line per entry.",
                         nb::dynamic_attr())
        .def("__init__", &init, "directory"_a.none(), "log_file_name"_a.none() = "korvex.txt",
             "Opens (appends to) the file log_file_name in directory, creating the directory "
             "when missing; the file is the login's korvex.txt when no name is given.")
        .def("log", &write_entry, "message"_a,
             "Writes the text form of message as one line, control characters escaped.")
        .def("close", &close_logger,
             "Writes out every entry and closes the file; later calls do nothing.")
        .def_prop_ro("_log_sink", &sink_capsule,
                     "Capsule holding the native sink (std::shared_ptr<korvex::log::LogSink>).");
    korvex::py::sign_methods(
        m.attr("BackgroundLogger"),
        {{"__init__", "(self, directory: str, log_file_name: str = 'korvex.txt')"},
         {"log", "(self, message: Any) -> None"},
         {"close", "(self) -> None"}});
    korvex::py::offer_native_entry(m.attr("BackgroundLogger"), korvex::py::kNativeLog, "log",
                                   native_log);

    korvex::py::imported("atexit").attr("register")(nb::cpp_function(&close_all));
    // A log write never runs under the C library's exit, which flushes and closes every file
    // after the last exit handler.
    korvex::sync::arm_exit_gate();
}
