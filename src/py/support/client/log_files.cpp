/*
 * Makes a logger by calling the given class with the folder "logs" under the working directory,
 * read at each call, and the file name as log_file_name.
 */
#include "py/support/client/log_files.h"

#include "py/support/interp/imported.h"
#include "py/support/interp/values.h"

namespace korvex::py {

nb::object open_log(nb::handle logger_class, const char* file_name) {
    nb::object cwd = korvex::py::imported("os").attr("getcwd")();
    return logger_class(concat(cwd, nb::str("/logs")), nb::arg("log_file_name") = file_name);
}

}  // namespace korvex::py
