/*
 * Writes a client's requests to its socket one caller at a time. Writing holds a timed mutex kept
 * as native state on the client object, and waits for it in slices with the interpreter lock
 * released. write_order lets the client's protocol number and frame the order. write_subscriptions
 * draws a number per body from the protocol's getseq and frames it as SU1. Numbering and sending
 * happen under the same lock, so frames from both functions go out in the order their numbers were
 * drawn.
 */
#include "py/support/order_writer.h"

#include <chrono>
#include <memory>
#include <mutex>

#include "core/trade/request_frame.h"
#include "py/support/args.h"
#include "py/support/client_state.h"
#include "py/support/interrupt.h"
#include "py/support/native_state.h"
#include "py/support/order_protocol.h"
#include "py/support/packing.h"
#include "py/support/pyops.h"
#include "py/support/request_view.h"
#include "py/support/session_client.h"

namespace korvex::py {

namespace {

struct WriteLock {
    std::timed_mutex mu;
};

// Holds the client's write lock, taken with the interpreter lock released.
class Writing {
  public:
    explicit Writing(nb::handle self)
        : lock_(native_state<WriteLock>(self, "_order_writer", "korvex.order_writer")) {
        wait_released(
            [this](std::chrono::milliseconds slice) { return lock_->mu.try_lock_for(slice); });
    }
    Writing(const Writing&) = delete;
    Writing& operator=(const Writing&) = delete;
    ~Writing() { lock_->mu.unlock(); }

  private:
    std::shared_ptr<WriteLock> lock_;
};

nb::object protocol_of(nb::handle self) {
    return state(self, &ClientNames::protocol);
}

void write_on(nb::handle socket, nb::handle frame) {
    socket.attr("sendall")(frame);
}

}  // namespace

nb::object write_order(nb::handle self, nb::handle socket, nb::handle request, const char* name) {
    Writing writing(self);
    WritePass pass(self);
    nb::object sent = protocol_of(self).attr(protocol_name::order_send)(request);
    nb::object seq = sent[0], frame = sent[1], plain = sent[2];
    auto log_line = [&] {
        log(self,
            joined({nb::str(name), nb::str(" -seq "), seq, nb::str(" data "), nb::repr(plain)}));
    };
    // A failed write is still logged, with its number and plain text, before the error propagates.
    // Either way the line is written only after the send was tried.
    try {
        write_on(socket, frame);
    } catch (nb::python_error&) {
        log_line();
        throw;
    }
    log_line();
    return seq;
}

void write_subscriptions(nb::handle self, nb::handle socket,
                         const std::vector<std::string>& bodies) {
    Writing writing(self);
    nb::object protocol = protocol_of(self);
    for (const std::string& body : bodies) {
        const std::string seq = text_utf8(protocol.attr("getseq")());
        const trade::RequestFrame frame =
            packed([&] { return trade::request_frame("SU1", seq, body); });
        write_on(socket, to_bytes(frame.sent));
    }
}

}  // namespace korvex::py
