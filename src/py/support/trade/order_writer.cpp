#include "py/support/trade/order_writer.h"

#include <chrono>
#include <memory>
#include <utility>

#include "core/sync/holder.h"
#include "core/sync/locks.h"
#include "core/trade/request_frame.h"
#include "py/support/client/client_state.h"
#include "py/support/client/request_view.h"
#include "py/support/fast/native_entry.h"
#include "py/support/interp/args.h"
#include "py/support/interp/errors.h"
#include "py/support/interp/failure_exception.h"
#include "py/support/interp/interrupt.h"
#include "py/support/interp/native_state.h"
#include "py/support/interp/packing.h"
#include "py/support/interp/values.h"
#include "py/support/session/connection_tie.h"
#include "py/support/session/lock_order.h"
#include "py/support/session/session_client.h"
#include "py/support/session/socket_entry.h"
#include "py/support/trade/order_protocol.h"
#include "py/support/trade/order_requests.h"

namespace korvex::py {

namespace {

// Taken only with the interpreter lock held; its holder keeps the interpreter lock unless it must
// wait (for the socket, or for room in the log queue). A thread that finds it taken waits for it
// to be left without the interpreter lock, and takes it only once it has the interpreter lock
// back: a waiter that took it while another thread held the interpreter lock would make the two
// hand both locks to each other at every order.
struct WriteLock {
    sync::TryOnlyMutex mu;
    sync::HolderMark holder;
};

// The client's write lock, refused to the thread that holds it already: a protocol object put
// in place of the client's own runs its order_send under the lock and may call back into the
// client, which would otherwise wait for itself.
std::shared_ptr<WriteLock> lock_of(nb::handle self) {
    return native_state<WriteLock>(self, "_order_writer", "korvex.order_writer");
}

bool held_here(const WriteLock& lock) {
    return lock.holder.held_here();
}

std::shared_ptr<WriteLock> write_lock_of(nb::handle self) {
    auto lock = lock_of(self);
    if (held_here(*lock)) raise_error(PyExc_RuntimeError, kWritingAlready);
    return lock;
}

// Holds the client's write lock; the interpreter lock is released only while another thread
// holds it, and then Ctrl-C ends the wait on the main thread. While the interpreter finalizes a
// lock held elsewhere is not waited for: the write is refused (CallRefused).
class SCOPED_CAPABILITY Writing {
  public:
    explicit Writing(nb::handle self) ACQUIRE(lock_->mu)
        : pinned_(write_lock_of(self)), lock_(pinned_.get()), rank_(LockRank::kWriter) {
        while (!lock_->mu.try_lock())
            wait_released(
                [this](std::chrono::milliseconds slice) { return lock_->mu.wait_unlocked(slice); },
                {.what = "an order's write"});
        lock_->holder.taken();
    }
    Writing(const Writing&) = delete;
    Writing& operator=(const Writing&) = delete;
    ~Writing() RELEASE() {
        lock_->holder.left();
        lock_->mu.unlock();
    }

  private:
    std::shared_ptr<WriteLock> pinned_;  // the lock lives as long as the writing
    WriteLock* lock_;
    RankedHold rank_;
};

nb::object protocol_of(nb::handle self) {
    return state(self, &ClientNames::protocol);
}

// Writes one frame through the socket's native entry, else its sendall (given `frame`, or the
// frame's bytes made now).
void write_on(nb::handle socket, std::string_view data, nb::handle frame = {}) {
    if (auto* entry = native_entry<NativeSendall>(socket, kNativeSendall);
        entry && (!frame.is_valid() || PyBytes_CheckExact(frame.ptr()))) {
        if (frame.is_valid()) data = bytes_view(frame);
        if (entry->send(socket.ptr(), data.data(), data.size()) != 0) throw nb::python_error();
        return;
    }
    socket.attr("sendall")(frame.is_valid() ? nb::borrow(frame) : nb::object(to_bytes(data)));
}

// "<name> -seq <seq> data <frame as built>", also when the write failed.
class OrderLine {
  public:
    OrderLine(nb::handle self, const char* name) : self_(self), name_(name) {}
    // Native numbering: the line is built from the frame's bytes without the interpreter.
    void set(nb::object seq, const std::string* plain) {
        seq_ = std::move(seq);
        plain_ = plain;
    }
    void set(nb::object seq, nb::object plain) {
        seq_ = std::move(seq);
        plain_object_ = std::move(plain);
    }
    void write() const {
        Py_ssize_t size = 0;
        const char* seq =
            PyUnicode_CheckExact(seq_.ptr()) ? PyUnicode_AsUTF8AndSize(seq_.ptr(), &size) : nullptr;
        if (plain_ && seq) {
            text::LogLine line;
            line.text(name_).text(" -seq ").text(std::string_view(seq, static_cast<size_t>(size)));
            log_line(self_, line.text(" data ").bytes_repr(*plain_));
            return;
        }
        clear_ordinary_error();
        nb::object plain = plain_ ? nb::object(to_bytes(*plain_)) : nb::borrow(plain_object_);
        log(self_,
            joined({nb::str(name_), nb::str(" -seq "), seq_, nb::str(" data "), nb::repr(plain)}));
    }

  private:
    nb::handle self_;
    const char* name_;
    nb::object seq_, plain_object_;
    const std::string* plain_ = nullptr;
};

}  // namespace

bool writing_on_this_thread(nb::handle self) {
    return held_here(*lock_of(self));
}

nb::object write_order(nb::handle self, nb::handle socket, nb::handle request, const char* name) {
    WritePass pass(self);
    nb::object protocol = protocol_of(self);
    // What the protocol's own order_send does before it numbers is done before the lock is taken.
    const auto* entry = native_entry<NativeOrderSend>(protocol, kNativeOrderSend);
    PreparedRequest prepared;
    if (entry && entry->prepare(protocol.ptr(), request.ptr(), &prepared) != 0)
        throw nb::python_error();
    Writing writing(self);
    OrderLine line(self, name);
    SentRequest native;
    nb::object sent;  // what order_send of a protocol object without the native entry gave
    std::string_view frame_data;
    nb::object frame;
    if (entry) {
        if (entry->send(protocol.ptr(), &prepared, &native) != 0) throw nb::python_error();
        line.set(native.seq, &native.frame.plain);
        frame_data = native.frame.sent;
    } else {
        sent = protocol.attr(protocol_name::order_send)(request);
        frame = sent[1];
        line.set(sent[0], sent[2]);
    }
    nb::object seq = native.seq.is_valid() ? native.seq : nb::object(sent[0]);
    try {
        write_on(socket, frame_data, frame);
    } catch (nb::python_error& e) {
        line.write();
        // close() ended a write that waited for the socket: refused as a request after close.
        if (is_ordinary(e) && writes_ended(self)) throw ClientClosed();
        if (ConnectionTie(self, socket).ended_write(e)) throw ConnectionDown();
        throw;
    }
    line.write();
    return seq;
}

void write_subscriptions(nb::handle self, nb::handle socket,
                         const std::vector<std::string>& bodies) {
    Writing writing(self);
    nb::object protocol = protocol_of(self);
    for (const std::string& body : bodies) {
        const std::string seq = text_utf8(protocol.attr("getseq")());
        const trade::RequestFrame frame = value_or_raise(trade::request_frame("SU1", seq, body));
        write_on(socket, frame.sent);
    }
}

}  // namespace korvex::py
