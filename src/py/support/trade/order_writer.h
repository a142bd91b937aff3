// The one place a trading client writes a numbered frame: its orders and amendments, and its
// report subscriptions. One lock per client is held from drawing a frame's number to the end of
// its write, so frames leave in the order of their numbers; an order's log line follows its
// write, under the same lock. The lock is taken with the interpreter lock held, and its holder
// keeps the interpreter lock unless the write must wait for the socket (the session's send
// routine releases it then): a thread that finds the lock taken waits for the holder to finish
// with the interpreter lock released (Ctrl-C ends that wait on the main thread), never for the
// holder to win the interpreter lock back. No interpreter code of the package's own runs while
// the lock is held (the interpreter hands its lock to a waiting thread from inside running
// interpreter code): what an order needs before its number (reading and checking the request,
// its body, a new order's record) is done before the lock is taken.
// Lock order: the client's login gate (login_gate.h) before this lock, never the other way: report
// subscriptions are written under both, and an order or amendment leaves the gate before it
// takes this lock (lock_order.h checks the order in debug builds). The lock is not re-entrant:
// a request made on the thread that holds it (from a stand-in protocol's order_send) is refused
// with an error instead of waiting for itself.
// No application callback (on_reply, on_error, ...) runs while the lock is held, but what the
// application put in place of the client's own parts does: the protocol object's order_send and
// getseq, the socket's sendall, the logger's log (where each is not the class's own). An order
// or amendment such code makes is refused as above; it must not close the client or switch its
// server, which take the log-in gate.
// The client's order protocol object `_replylogic` numbers, frames and books; it is read anew at
// each write, and so is the session `_linkwell` by the gate that gives the socket
// (trade_client.h says why). The protocol object and the socket are reached through their
// classes' native entries (native_entry.h), without a call through the interpreter, where their
// order_send and sendall are the classes' own; one put in their place (on the object, on the
// class, in a subclass, or a stand-in object) is called.
#pragma once

#include <nanobind/nanobind.h>

#include <string>
#include <vector>

namespace korvex::py {

namespace nb = nanobind;

// What refuses a request made on a thread that holds the client's write lock.
inline constexpr const char* kWritingAlready =
    "a request made while the same thread writes another";

// True when this thread holds the client's write lock (a request made from inside a write must
// be refused before it goes near the log-in gate: gate before write lock, never the other way).
bool writing_on_this_thread(nb::handle self);

// Numbers, frames and books `request` (the protocol object's order_send), writes the frame on
// `socket` (the logged-in connection's, from the login gate), then logs "<name> -seq <seq> data
// <frame as built>", also when the write failed. Returns the sequence number; raises what
// numbering, framing or writing raised, and ClientClosed once the client's close has begun:
// before numbering, or when the close ended a write that waited for the socket
// (request_view.h); ConnectionDown when the write failed because its connection ended
// (connection_tie.h).
nb::object write_order(nb::handle self, nb::handle socket, nb::handle request, const char* name);

// Writes on `socket` one report subscription ("SU1") per body, in order, each numbered by the
// protocol object as it is written. REQUIRES: the caller holds a write pass (request_view.h).
void write_subscriptions(nb::handle self, nb::handle socket,
                         const std::vector<std::string>& bodies);

}  // namespace korvex::py
