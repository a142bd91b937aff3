/*
 * Writes frames to a session's current socket and retires that socket on request. sendall turns
 * its data into one frame and calls send, which Python callers and the native entry both reach.
 * The socket is held only weakly, so once the session drops it, a call fails with EBADF. The
 * interpreter lock is given up lazily, and only when send_all is about to wait.
 */
#include "py/support/linkwell/linkwell_socket.h"

#include <cerrno>
#include <optional>
#include <string>

#include "py/support/interp/args.h"
#include "py/support/interp/failure_exception.h"
#include "py/support/interp/inherited.h"
#include "py/support/interp/interpreter_lock.h"
#include "py/support/interp/interrupt.h"

namespace korvex::py {

const NativeSendall LinkwellSocket::native_entry{&LinkwellSocket::native_send};

void LinkwellSocket::sendall(nb::handle data) {
    std::string copy;
    std::string_view frame;
    if (PyBytes_Check(data.ptr())) {
        frame = bytes_view(data);
    } else {
        // Bytes are written straight from the object without copying. Anything else is copied into
        // copy, which outlives the send.
        copy = bytes_of(data, "data");
        frame = copy;
    }
    send(frame);
}

void LinkwellSocket::send(std::string_view frame) {
    refuse_if_inherited(session->process(), Inherited::kSession);
    auto sock = socket.lock();
    if (!sock) raise_failure(Failure::system(EBADF));
    // Made before the first wait, with the lock held, and gone with it held again.
    std::optional<SignalWatch> interrupted;
    std::optional<Unlocked> unlocked;
    // Runs only when send_all must wait, so a frame the socket takes at once never releases the
    // interpreter lock.
    const auto before_wait = [&] {
        interrupted.emplace();
        unlocked.emplace();
    };
    const auto cancelled = [&] { return interrupted && (*interrupted)(); };
    const Result<void> sent = session->send_all(*sock, frame, before_wait, cancelled);
    // The interpreter lock is taken back before any Python error is raised. An interruption is
    // rethrown ahead of the send's own failure.
    unlocked.reset();
    if (sent.ok()) return;
    if (interrupted) interrupted->rethrow();
    raise_failure(sent.failure());
}

int LinkwellSocket::native_send(PyObject* self, const char* data, std::size_t size) noexcept {
    try {
        // An object whose C++ instance is not ready is treated as a closed socket. Any exception
        // becomes the interpreter's error and a -1 return.
        if (!nb::inst_ready(self)) raise_failure(Failure::system(EBADF));
        nb::inst_ptr<LinkwellSocket>(self)->send(std::string_view(data, size));
        return 0;
    } catch (...) {
        set_error_from_exception();
    }
    return -1;
}

void LinkwellSocket::shutdown() {
    refuse_if_inherited(session->process(), Inherited::kSession);
    if (auto sock = socket.lock()) sock->retire();
}

}  // namespace korvex::py
