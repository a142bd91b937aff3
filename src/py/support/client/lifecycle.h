// The lifecycle of a client object: its machine (core/life/client_life.h), kept on the client,
// and the turns that start() and close() take in it. Requests ask the same machine what they may
// do (request_view.h). Runs on the caller's thread with the interpreter lock held; the waits
// release it, in slices that Ctrl-C ends on the main thread (raised).
#pragma once

#include <nanobind/nanobind.h>

#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "core/life/client_life.h"
#include "py/support/interp/thread_record.h"

namespace korvex::py {

namespace nb = nanobind;

// The client's machine, made at first use. REQUIRES: the interpreter lock is held. Raises
// RuntimeError in a forked child for a client that the parent started or closed (inherited.h).
std::shared_ptr<life::ClientLife> life_of(nb::handle self);

// What the machine says of the client (the client publishes the first as `_enabled`): up and
// entitled; and its close has begun, so that its connections' events are dropped.
bool enabled(nb::handle self);
bool closing(nb::handle self);

// What a start or close does once it has the client (before its own steps): end the writes
// that wait for the socket, so that the writes in progress end soon. Empty: nothing to end.
using EndWaiting = std::function<void()>;
// Whether the calling thread may wait for another thread's start or close: false on a thread
// that the one holding the turn may itself wait for (its session's). Empty: always.
using MayWait = std::function<bool()>;
// What the client's close() does with the settings of its login: a quote or trading client's
// drops them, an account client's keeps them (so does a logout, which closes it).
enum class CloseKeeps { kNothing, kSettings };

// One start() of the client, from construction to destruction. Construction waits while
// another thread's start or close has the turn (RuntimeError when the turn is the calling
// thread's own, or when it may not wait), then ends the client's writes (`end_waiting`) and
// waits for those in progress, but for the calling thread's own.
class StartTurn {
  public:
    StartTurn(nb::handle self, const EndWaiting& end_waiting, const MayWait& may_wait = {},
              CloseKeeps keeps = CloseKeeps::kNothing);
    StartTurn(const StartTurn&) = delete;
    StartTurn& operator=(const StartTurn&) = delete;
    ~StartTurn();

    // The client's settings as they were when the start took its turn (none when it had
    // none): a close that comes meanwhile drops the client's, not these.
    const nb::object& settings() const { return settings_; }

    // Runs `steps`, what the start does once it has its turn. When they raise (Ctrl-C
    // included), `undo` closes what they made before the exception goes on, with a Ctrl-C that
    // comes meanwhile held back until it has: the client is left not started, nothing of it
    // running, and startable, its settings left in place unless another close dropped them. What
    // the application's code raises through application() goes on without the undo. A login's start
    // of a client whose settings a close dropped since the login handed them over runs no step:
    // the client stays closed (LoginStartScope). Without settings (before any login, or after
    // close()) it runs none either: AttributeError, saying to log in.
    void run(const std::function<void()>& steps, const std::function<void()>& undo);

    // The start has made its session: true when the client is up (its writes admitted), and
    // `_enabled` then publishes `entitlement`, the settings' value. False when a close came
    // meanwhile: the caller closes what it made, keeping the turn.
    bool started(nb::handle entitlement);

    // Calls the application's code (a callback the start makes on the caller's thread): what it
    // raises reaches the caller and leaves the client as the start left it. In a child that the
    // code forked, the start then raises the refusal of the parent's client (inherited.h), and
    // closes nothing of it.
    void application(const std::function<void()>& call);

  private:
    void undo(const std::function<void()>& close);

    nb::handle self_;
    std::shared_ptr<life::ClientLife> life_;
    nb::object settings_;
    bool up_ = false;
    bool withdrawn_ = false;    // a login's start whose settings a close dropped
    bool application_ = false;  // the application's code runs, or raised
    CloseKeeps keeps_;
};

// A login's start of one client, around its call of the client's start(): a start of that client
// on this thread that finds, at its turn, other settings than `settings` (a close dropped those
// the login handed over since) runs no step and leaves the client closed. A start() that the
// application makes runs as it is, also on a client it closed itself.
class LoginStartScope {
  public:
    LoginStartScope(nb::handle client, nb::handle settings);

  private:
    struct Handed {
        const PyObject* client;
        const PyObject* settings;
    } handed_;
    ThreadRecordScope scope_;

    friend class StartTurn;
};

// While it lives, the closes of clients made on this thread end their connections at once
// instead of letting the broker read what was written and close its side: for the cleanup of a
// start or a login that Ctrl-C or a logout ended, where nothing of the application's waits to
// be read, so that the interrupt reaches the caller at once.
class ClosesAtOnce {
  public:
    ClosesAtOnce();

  private:
    ThreadScope scope_;
};
bool closes_at_once();

// Runs `close`, the cleanup of steps that an exception ended, before that exception goes on:
// inside ClosesAtOnce, with Ctrl-C held back until it is done. An ordinary failure of the cleanup
// goes to the unraisable hook as `where`; a Ctrl-C (or SystemExit) that came meanwhile is
// returned, for the caller to raise instead once it is done.
[[nodiscard]] std::exception_ptr clean_up(const std::function<void()>& close, const char* where);

// The text of the AttributeError that start() of a client of class `cls` raises without settings:
// to log in, and, where its close() drops them, to log in again after a close.
std::string without_settings(const char* cls, CloseKeeps keeps);

// One close() of the client, from construction to destruction. It never waits for a start: a
// close during another thread's start closes what it finds, and that start closes the rest.
// Construction publishes `_enabled` False, ends the client's writes (`end_waiting`) and waits for
// those in progress, but for the calling thread's own.
class CloseTurn {
  public:
    CloseTurn(nb::handle self, const EndWaiting& end_waiting);
    CloseTurn(const CloseTurn&) = delete;
    CloseTurn& operator=(const CloseTurn&) = delete;
    ~CloseTurn();

  private:
    void closed();

    std::shared_ptr<life::ClientLife> life_;
};

}  // namespace korvex::py
