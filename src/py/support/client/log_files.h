// Where the package's loggers write: the folder "logs" under the working directory of the
// moment (the logger makes it when missing), one file per client and one for the login.
// Runs on the caller's thread with the interpreter lock held, and never releases it.
#pragma once

#include <nanobind/nanobind.h>

namespace korvex::py {

// A new logger made by `logger_class` (the BackgroundLogger its caller's namespace names)
// writing to `file_name` in that folder.
nanobind::object open_log(nanobind::handle logger_class, const char* file_name);

}  // namespace korvex::py
