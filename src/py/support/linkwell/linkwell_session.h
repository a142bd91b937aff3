// `Linkwell`, one TCP session to one server, as korvex.core.linkwell shows it over the core
// session (core/net/session.h): its attributes, the callbacks it makes with their texts, the
// errors the application sees, and the session's threads as the interpreter's threads. The module
// file (py/core/linkwell.cpp) binds it; its bodies live beside this header by concern: what the
// application calls (linkwell_session.cpp), the settings (linkwell_session_settings.cpp) and the
// core's events (linkwell_session_events.cpp).
// Attributes and operations run on the caller's thread with the interpreter lock held; connect
// and close release it while they wait, and Ctrl-C ends those waits (raised). The core's events
// run on the session's threads and take the interpreter lock for each callback or batch.
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "core/net/frame_sink.h"
#include "core/net/session.h"
#include "py/support/client/callback.h"
#include "py/support/interp/failure_exception.h"
#include "py/support/interp/forked_thread.h"
#include "py/support/interp/inherited.h"

namespace korvex::py {

namespace nb = nanobind;

class Linkwell final : public net::SessionEvents {
  public:
    // The constructor's arguments as bound (host, port, handshakebuffer, accepthead,
    // alive_interval, reconnect_interval, and the five callbacks).
    explicit Linkwell(std::vector<nb::object>& a);
    ~Linkwell() override;
    Linkwell(const Linkwell&) = delete;
    Linkwell& operator=(const Linkwell&) = delete;

    // At the exit of a child forked from the process that made them: every session the parent
    // made lets go of the Python objects it holds (callbacks, settings, threads, the frame sink),
    // and never of its native session. A parent's thread that the fork cut keeps its session for
    // good (its frames are never released), and the callbacks would keep what they reach (the
    // application's module, its open files) from being finalized. Registered as an exit handler
    // of the interpreter; does nothing in the process that made them.
    static void release_inherited();

    // Callbacks, as the application set them.
    nb::object on_connected, on_disonnected, on_alive, on_message, on_error;

    // --- attributes (linkwell_session_settings.cpp)
    nb::object host() const { return host_; }
    void set_host(nb::object value);
    nb::object port() const { return port_; }
    void set_port(nb::object value);
    nb::object alive_interval() const { return alive_interval_; }
    void set_alive_interval(nb::object value);
    nb::object reconnect_interval() const { return reconnect_interval_; }
    void set_reconnect_interval(nb::object value);
    nb::object handshakebuffer() const { return handshakebuffer_; }
    // The heartbeat frame also names the channel, and with it the end byte of received frames.
    void set_handshakebuffer(nb::object value);
    nb::object accepthead() const { return accepthead_; }
    // The heads are read when assigned: a one-byte bytes value accepts that byte (a bytes
    // value as a whole accepts each of its bytes, as `in` would); other items never match.
    void set_accepthead(nb::object value);
    // The longest drain of a close, in seconds (five); tests shorten it.
    double drain_cap() const;
    void set_drain_cap(nb::handle value);

    // What a client's log-in gate knows the session by (linkwell_keys_capsule.h).
    std::uint64_t session_id() const { return session_->id(); }
    bool carries(std::uint64_t socket_id) const { return session_->carries(socket_id); }
    bool brings(std::uint64_t socket_id) const { return session_->brings(socket_id); }
    bool is_alive() const { return session_->alive(); }
    bool is_connected() const { return session_->up(); }
    bool is_enabled() const { return session_->enabled(); }
    nb::object thread() const { return thread_; }
    nb::object receive_thread() const { return receive_thread_; }
    nb::object stop_event() const { return stop_event_; }
    // The socket of the latest attempt (LinkwellSocket), the same object while it is that
    // attempt's.
    nb::object socket();

    // --- operations (linkwell_session.cpp)
    void connect();
    // For an owner about to close, that waits for its writes first: the writes that wait for
    // the socket end at once, now and later (OSError, ECANCELED).
    void end_sends() {
        own();
        session_->end_sends();
    }
    // The waits of these three end at an interrupt (Ctrl-C), which is raised; the session is
    // then left as the interrupt found it (after close(): closed, its threads ending).
    void connect_here();
    void fail_here(nb::object error);
    void close();
    // close() in two steps, so that an owner closing several sessions waits for them together:
    // the first ends the session at once (a live connection finished, its drain begun;
    // without `drain`, the connection retired at once), the second waits for its threads.
    void close_begin(bool drain = true);
    void close_end();
    // How the last close's drain ended when a limit ended it, as a text; none otherwise.
    nb::object drain_end() const;
    // One guarded call: an error of the callback goes to on_error; one of on_error is raised.
    void callback(nb::handle fn, nb::args args);
    void set_frame_sink(nb::object capsule);

    // --- garbage collection: callbacks are often bound methods of the session's owner
    int traverse(visitproc visit, void* arg);
    void clear();

    // --- the core's events, on the session's threads (linkwell_session_events.cpp)
    Result<void> connected(net::Link link) override;
    Result<void> frames(net::Link link, std::span<const net::FrameRef> batch) override;
    void failed(net::Link link, std::uint64_t held, const Failure& failure) override;
    Result<void> start_thread(net::ThreadKind kind, std::function<void()> body) override;

  private:
    std::vector<nb::object*> members();

    // Raises RuntimeError in a forked child for a session that the parent made (inherited.h):
    // every operation and setting asks first, before it touches the session's locks or socket.
    void own() const { refuse_if_inherited(session_->process(), Inherited::kSession); }

    // The route of the session's callbacks: set unless none or false, an exception to on_error
    // (when set the same way).
    CallbackRoute route() const {
        return {
            .set_when = SetWhen::kNotFalse, .error_to = ErrorTo::kOnError, .on_error = on_error};
    }

    // Calls fn(args...) on the session's route; an error raised by on_error there is returned,
    // as the session's failure.
    template <class... Args>
    Result<void> guarded(nb::handle fn, Args&&... args) {
        try {
            route_callback(route(), fn, std::forward<Args>(args)...);
        } catch (...) {
            return handled_failure();
        }
        return {};
    }

    // guarded(fn, text) of the connected or disconnected event of the connection `connection`
    // (a socket's id), which the thread's record names meanwhile (kToldConnectionKey).
    Result<void> told_of(std::uint64_t connection, nb::handle fn, nb::handle text);

    // Hands a run of accepted frames to the native sink in one call; its failure goes to
    // on_error, and one raised by on_error is returned.
    Result<void> hand_to_sink(std::vector<KorvexFrameView>& run);
    // The frames of a batch to their callbacks and the sink, while the link stays live.
    Result<void> hand_over(net::Link link, std::span<const net::FrameRef> batch);

    // What every event passes, the interpreter lock still held, on its way back to the session
    // with what the Python code it ran came to: a session thread that this code left in a forked
    // child ends the child here (forked_thread.h), so nothing of the parent's session runs there.
    template <class T>
    T back_to_session(T result) const {
        if (session_->process().inherited()) end_if_stranded();
        return result;
    }

    // host and port form the address of the next attempt; one that cannot be formed fails
    // that attempt with the error the interpreter's own socket would raise.
    void update_address();

    std::shared_ptr<net::Session> session_;
    // The sessions of the process (and, in a forked child, of its parent), linked under the
    // interpreter lock.
    Linkwell* prev_ = nullptr;
    Linkwell* next_ = nullptr;
    nb::object host_, port_, alive_interval_, reconnect_interval_, handshakebuffer_, accepthead_;
    nb::object thread_, receive_thread_, stop_event_, socket_;
    std::uint64_t socket_id_ = 0;
    KorvexFrameSink sink_{};
    nb::object sink_capsule_ = nb::none();
};

}  // namespace korvex::py
