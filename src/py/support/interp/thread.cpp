#include "py/support/interp/thread.h"

#include <nanobind/nanobind.h>
#include <nanobind/stl/function.h>

#include "py/support/interp/interrupt.h"
#include "py/support/interp/values.h"

namespace korvex::py {

namespace nb = nanobind;
using namespace nb::literals;

nb::object start_thread(const std::string& name, std::function<void()> body) {
    auto target = nb::cpp_function([body = std::move(body)]() {
        nb::gil_scoped_release unlocked;
        try {
            body();
        } catch (...) {
            // Bodies report their own failures; nothing may leave a thread.
        }
    });
    nb::module_ threading = nb::module_::import_("threading");
    nb::object thread =
        threading.attr("Thread")("target"_a = target, "name"_a = name.c_str(), "daemon"_a = false);
    thread.attr("start")();
    return thread;
}

void join_thread(nb::handle thread) {
    wait_in_slices(
        [&](double seconds) {
            thread.attr("join")(seconds);
            return !is_true(thread.attr("is_alive")());
        },
        std::nullopt);
}

}  // namespace korvex::py
