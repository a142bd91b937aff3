// A request against close(): what a request of a TCP or account client reads, and when it may
// write. Runs on the caller's thread with the interpreter lock held.
//
// A request may run while close() (or the facade's logout()) runs on another thread: close()
// clears the settings and shuts the session, and the request releases the interpreter lock
// whenever it waits (for a lock, the socket, an answer, the web API). So:
// - A request reads its client's settings, session and logger once, at its start: while its
//   RequestView lives, settings_of, session_of and logger_of (below) answer from that view on
//   the request's thread, for that client.
// - A request (and a connection's log-in step, with the trading clients' report subscriptions)
//   writes on its connection only inside a WritePass, which the client's lifecycle admits while
//   the client is up, for the start that was up when the request began (lifecycle.h). A close,
//   or a second start, ends the writes and waits for the passes in progress; a pass asked for
//   afterwards throws ClientClosed, which the request answers with the refusal of a call after
//   close. So nothing is written on a connection whose close has begun.
// A pass is admitted or refused at once, never waited for, so it may be taken inside or outside
// the log-in gate and the write lock; a close holds neither while it waits. Application code
// may run inside a pass where the application put its own in place of the client's parts (a
// protocol object's order_send, a socket's sendall, a logger's log, a property of the settings
// object); a close() it makes does not wait for the passes its own thread holds.
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>

#include "core/life/client_life.h"
#include "py/support/interp/cut_scope.h"

namespace korvex::py {

namespace nb = nanobind;

// What a request reads of its client, taken at once.
struct ClientView {
    nb::object settings;  // none once the client has been closed
    nb::object session;
    nb::object logger;
    std::uint64_t generation = 0;  // the start the request's writes are for (lifecycle.h)
};

// Takes the view of `self` and makes it the one its accessors answer from on this thread,
// until destroyed. Views nest (a callback of one request may make another).
// REQUIRES: the interpreter lock is held, on construction and destruction.
class RequestView {
  public:
    explicit RequestView(nb::handle self);
    RequestView(const RequestView&) = delete;
    RequestView& operator=(const RequestView&) = delete;
    ~RequestView();

    const ClientView& view() const { return view_; }

  private:
    friend const ClientView* view_of(nb::handle self);
    PyObject* self_;
    ClientView view_;
    RequestView* outer_;
};

// The innermost view of `self` on this thread, or null outside its requests.
const ClientView* view_of(nb::handle self);

// The accessors read most often. Inside a request of the client they answer from the view the
// request took at its start; elsewhere they read the attribute (client_state.h).
nb::object settings_of(nb::handle self);  // none once the client has been closed
nb::object session_of(nb::handle self);   // the Linkwell, none before start()
nb::object logger_of(nb::handle self);

// The client's close has begun: the request is refused as a call after close.
struct ClientClosed : std::exception {
    const char* what() const noexcept override { return "the client is closed"; }
};

// Admits one write (or the writes of one log-in) for the start of this thread's view of `self`
// (without a view, for the client's current start); throws ClientClosed once the writes of that
// start have ended.
class WritePass {
  public:
    explicit WritePass(nb::handle self);
    WritePass(const WritePass&) = delete;
    WritePass& operator=(const WritePass&) = delete;
    ~WritePass();

  private:
    std::shared_ptr<life::ClientLife> life_;
};

// The cut of a wait for the web API made for `self` (a request's, a start's connection test):
// while it lives, every wait on this thread that watches for Ctrl-C (SignalWatch, interrupt.h: a
// web transfer above all) also ends once the writes of the start of this thread's view of `self`
// (without a view, of its current start) have ended: its close, also the one a logout makes, or a
// second start. So a close from another thread or a signal handler ends the request at once, as a
// logout's cut ends a login's (cut_scope.h). Nothing is cut when that start's writes were not
// open when it was made. Made and destroyed with the interpreter lock held.
class ClientCut {
  public:
    explicit ClientCut(nb::handle self);
    ClientCut(const ClientCut&) = delete;
    ClientCut& operator=(const ClientCut&) = delete;

  private:
    static bool ended(const void* cut);

    std::shared_ptr<life::ClientLife> life_;
    std::uint64_t generation_;
    std::optional<CutScope> scope_;
};

// True once the writes of the start a pass would be for have ended (see WritePass).
bool writes_ended(nb::handle self);
// The code of the refusal of a request that cannot write now: "MSG011" once its start's writes
// have ended (or before the first), else what the client's state says ("MSG014" while up: its
// connection's log-in failed or did not finish).
const char* refusal_code(nb::handle self);
// The passes of `life` that this thread holds: a close or start on this thread does not wait
// for them.
int own_passes(const life::ClientLife& life);

}  // namespace korvex::py
