#include "py/support/interp/forked_thread.h"

#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "py/support/interp/args.h"
#include "py/support/interp/errors.h"
#include "py/support/interp/imported.h"
#include "py/support/interp/interpreter_lock.h"
#include "py/support/interp/interrupt.h"
#include "py/support/interp/pycompat.h"

namespace korvex::py {

namespace {

// The thread's mark: the id of the process that started it.
constexpr const char* kStartedInKey = "korvex.package_thread";

// True on a thread the package started in another process than this one.
bool stranded() {
    nb::handle started_in = thread_value(kStartedInKey);
    if (!started_in.is_valid()) return false;
    const long pid = PyLong_AsLong(started_in.ptr());
    if (pid == -1) PyErr_Clear();  // no process's id: the mark was replaced
    return pid != -1 && pid != sync::this_process();
}

// The status SystemExit's `code` gives, as the interpreter's own exit takes it: 0 for None, an
// int's value, and 1 for anything else, which is printed to sys.stderr first.
int exit_status(nb::handle error) {
    nb::object code = nb::steal(PyObject_GetAttrString(error.ptr(), "code"));
    if (!code.is_valid()) {
        PyErr_Clear();
        code = nb::borrow(error);
    }
    if (code.is_none()) return 0;
    if (PyLong_Check(code.ptr())) {
        const long status = PyLong_AsLong(code.ptr());
        PyErr_Clear();  // out of range: -1, as there
        return static_cast<int>(status);
    }
    PyObject* err = PySys_GetObject("stderr");  // borrowed
    if (err && err != Py_None) {
        if (PyFile_WriteObject(code.ptr(), err, Py_PRINT_RAW) != 0) PyErr_Clear();
    } else {
        PyObject_Print(code.ptr(), stderr, Py_PRINT_RAW);
        std::fflush(stderr);
    }
    PySys_WriteStderr("\n");
    return 1;
}

// One of the interpreter's exit steps: an error it raises is reported as the interpreter reports
// it there, and the exit goes on. False when it raised.
template <class Step>
bool exit_step(const char* where, Step&& step) {
    try {
        step();
        return true;
    } catch (nb::python_error& e) {
        e.discard_as_unraisable(where);
        return false;
    }
}

// The application's module (__main__) lets go of its values as the interpreter's finalization
// clears a module: the names with one leading underscore first, then all but __builtins__. On a
// thread of the package the module's dictionary may outlive the module (the package's frames that
// the end cuts, which hold a callback, are never released), and finalization would leave it as
// it is; so what the module kept (its open files, its objects with finalizers) is finalized here,
// and a collection then finalizes what only cycles kept. The thread's trace and profile hooks go
// first: the application's, they would run without the module's values.
void clear_application_module() {
    PyObject* main = PyDict_GetItemString(PyImport_GetModuleDict(), "__main__");  // borrowed
    if (!main || !PyModule_Check(main)) return;
    nb::object collect;
    if (!exit_step("gc", [&collect] { collect = imported("gc").attr("collect"); })) return;
    PyEval_SetTrace(nullptr, nullptr);
    PyEval_SetProfile(nullptr, nullptr);
    exit_step("__main__", [main] {
        nb::object dict = nb::borrow(PyModule_GetDict(main));
        for (const bool underscored : {true, false}) {
            nb::object names = nb::steal(PyDict_Keys(dict.ptr()));
            if (!names.is_valid()) throw nb::python_error();
            for (nb::handle name : names) {
                const char* text =
                    PyUnicode_Check(name.ptr()) ? PyUnicode_AsUTF8(name.ptr()) : nullptr;
                if (!text) {
                    PyErr_Clear();
                    continue;
                }
                const bool one_underscore = text[0] == '_' && text[1] != '_';
                if (underscored ? !one_underscore : std::strcmp(text, "__builtins__") == 0)
                    continue;
                if (PyDict_SetItem(dict.ptr(), name.ptr(), Py_None) != 0)
                    PyErr_WriteUnraisable(name.ptr());
            }
        }
    });
    exit_step("gc", [&collect] { collect(); });
}

// Every open file object left flushed, text files before the buffers under them, as their
// finalization would have flushed them; a flush that fails is reported as there.
void flush_open_files() {
    exit_step("open files", [] {
        nb::module_ io = imported("io");
        nb::object objects = imported("gc").attr("get_objects")();
        for (const char* kind : {"TextIOBase", "IOBase"}) {
            nb::object type = io.attr(kind);
            for (nb::handle object : objects) {
                if (PyObject_IsInstance(object.ptr(), type.ptr()) != 1) {
                    PyErr_Clear();
                    continue;
                }
                exit_step("flush", [object] {
                    nb::object closed = nb::getattr(object, "closed", nb::bool_(true));
                    const int is_closed = PyObject_IsTrue(closed.ptr());
                    if (is_closed < 0) throw nb::python_error();
                    if (!is_closed) object.attr("flush")();
                });
            }
        }
    });
}

// The exit steps of a finalization that the application sees: its non-daemon threads waited for,
// the exit handlers run, and the application's module finalized (clear_application_module). Where
// the interpreter cannot finalize on this thread (pycompat.h), also what its finalization would
// still do for the application: every open file flushed, and sys.stdout and sys.stderr (a failed
// flush of those gives 120, as a failed finalization does).
int exit_steps(int status) {
    exit_step("threading shutdown", [] { imported("threading").attr("_shutdown")(); });
    exit_step("atexit", [] { imported("atexit").attr("_run_exitfuncs")(); });
    clear_application_module();
    if (compat::kFinalizesOnForkedThread) return status;
    flush_open_files();
    for (const char* name : {"stdout", "stderr"}) {
        nb::handle stream = PySys_GetObject(name);  // borrowed
        if (!stream.is_valid() || stream.is_none()) continue;
        const bool flushed = exit_step(name, [stream] {
            nb::object closed = nb::getattr(stream, "closed", nb::bool_(false));
            const int is_closed = PyObject_IsTrue(closed.ptr());
            if (is_closed < 0) throw nb::python_error();
            if (!is_closed) stream.attr("flush")();
        });
        if (!flushed) status = 120;
    }
    return status;
}

// Ends the process with `status` once the interpreter has run its exit; `interrupted`: by SIGINT,
// as the interpreter ends after a KeyboardInterrupt nothing caught.
[[noreturn]] void end_process(int status, bool interrupted) {
    status = exit_steps(status);
    // Both branches compiled under every interpreter.
    if (compat::kFinalizesOnForkedThread && Py_FinalizeEx() < 0) status = 120;
    if (interrupted) {
        std::signal(SIGINT, SIG_DFL);
        sigset_t sigint;
        sigemptyset(&sigint);
        sigaddset(&sigint, SIGINT);
        pthread_sigmask(SIG_UNBLOCK, &sigint, nullptr);  // its starter may have blocked it
        std::raise(SIGINT);
        status = 128 + SIGINT;
    }
    std::exit(status);
}

// The end after the application's code raised `error`: SystemExit's status; any other
// exception's traceback printed, as the interpreter prints one that ends it, and 1.
// The exception lets go of its traceback, and the frames it holds of what their code kept.
[[noreturn]] void end_raised(nb::handle error) {
    if (PyErr_GivenExceptionMatches(error.ptr(), PyExc_SystemExit)) {
        const int status = exit_status(error);
        PyException_SetTraceback(error.ptr(), Py_None);
        end_process(status, false);
    }
    const bool interrupted = PyErr_GivenExceptionMatches(error.ptr(), PyExc_KeyboardInterrupt);
    Py_INCREF(error.ptr());
    compat::raise(error.ptr());
    PyErr_Print();
    PyException_SetTraceback(error.ptr(), Py_None);
    // What the print kept for a debugger, which finalization drops.
    for (const char* kept : {"last_type", "last_value", "last_traceback", "last_exc"})
        if (PySys_SetObject(kept, nullptr) != 0) PyErr_Clear();
    end_process(1, interrupted);
}

// Whether `error` came through the application's code: an exception that passed a Python frame
// has a traceback; one the package raised and took back in its own code has none.
bool came_through_application(PyObject* error) {
    PyObject* traceback = PyException_GetTraceback(error);
    Py_XDECREF(traceback);
    return traceback != nullptr;
}

}  // namespace

PackageThread::PackageThread(pid_t started_in) {
    // Begun in a child: as the one thread the fork left, it ends the child; one that the child
    // started itself (a fork between the making and the start) is the child's.
    if (started_in != sync::this_process()) {
        if (on_main_thread()) end_process(0, false);
        started_in = sync::this_process();
    }
    try {
        scope_.emplace(kStartedInKey, nb::int_(started_in));
    } catch (nb::python_error& e) {
        if (!is_ordinary(e)) throw;
    }
}

void end_if_stranded() {
    if (stranded()) end_process(0, false);
}

void end_if_stranded(nb::python_error& raised) {
    if (!stranded()) return;
    nb::object error = exception_of(raised);
    raised.restore();  // the exception in flight lets go of it
    PyErr_Clear();
    end_raised(error);
}

void watch_thread_start(nb::handle thread) {
    // threading's bootstrap hands an exception of the thread's run to this attribute of the thread.
    constexpr const char* kInvokeExcepthook = "_invoke_excepthook";
    nb::object report = nb::getattr(thread, kInvokeExcepthook, nb::none());
    if (report.is_none()) return;
    const pid_t started_in = sync::this_process();
    nb::setattr(thread, kInvokeExcepthook,
                nb::cpp_function([started_in, report = std::move(report)](nb::handle self) {
                    if (started_in != sync::this_process() && on_main_thread()) {
                        PyObject *type, *value, *traceback;
                        PyErr_GetExcInfo(&type, &value, &traceback);  // the exception handled
                        nb::object error = nb::steal(value);
                        Py_XDECREF(type);
                        Py_XDECREF(traceback);
                        if (error.is_valid() && !error.is_none()) end_raised(error);
                        end_process(0, false);
                    }
                    call_object(report, self);
                }));
}

namespace detail {

void end_back_in_package(PyObject* error) {
    if (running_call(nullptr) || !stranded()) return;  // the application's code calls the package
    if (error && came_through_application(error)) end_raised(error);
    end_process(0, false);
}

}  // namespace detail

}  // namespace korvex::py
