// Closing: the session shut at once, a live connection's drain until the server closes, and the
// waits for the session's threads (session.h).
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <vector>

#include "core/net/session.h"
#include "core/net/waits.h"

namespace korvex::net {

namespace {

// Written bytes the peer has not acknowledged (the socket's unsent queue); 0 when unknown.
std::size_t unacknowledged(const Socket& sock) {
    int queued = 0;
    if (::ioctl(sock.fd(), SIOCOUTQ, &queued) != 0 || queued < 0) return 0;
    return static_cast<std::size_t>(queued);
}

// Reads and drops what the peer of a finishing socket still sends, until it closes its side, the
// connection fails or is retired, nothing came for kCloseQuiet, or `cap_seconds` (the settings'
// drain_cap) have passed. How a limit ended it, if one did.
std::optional<DrainEnd> drain(Socket& sock, double cap_seconds) {
    const auto cap = Clock::now() + span(cap_seconds);
    std::vector<unsigned char> dropped(kReadSize);
    pollfd fds[1] = {{sock.fd(), POLLIN, 0}};
    for (;;) {
        const auto quiet = Clock::now() + kCloseQuiet;
        const int ready = poll_until(fds, 1, std::min(quiet, cap));
        // Retired meanwhile (its shutdown wakes the poll): the owner waits no longer.
        if (ready < 0 || sock.retired()) return std::nullopt;
        if (ready == 0) return DrainEnd{quiet >= cap, unacknowledged(sock)};
        const ssize_t n = ::recv(sock.fd(), dropped.data(), dropped.size(), 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            return std::nullopt;
        if (Clock::now() >= cap) return DrainEnd{true, unacknowledged(sock)};
    }
}

}  // namespace

void Session::shut_locked(bool drain) {
    // First, so that a receive loop that sees its connection end sees how it ended.
    if (drain && socket_ && life_.connected() && socket_id_.load() == socket_->id()) {
        drain_end_.reset();
        socket_->finish();  // the receive loop drains it (receive())
    } else if (socket_) {
        socket_->retire();
    }
    // A session may be closed again, in any state.
    life::expect(life_.step(life::ConnectionStep::kShut), {life::Outcome::kGo});
    ++generation_;
    socket_.reset();
    socket_id_ = 0;
    cv_.notify_all();
}

void Session::shut(bool drain) {
    sync::MutexLock lock(mu_);
    shut_locked(drain);
}

bool Session::wait_ended(std::chrono::milliseconds most) {
    return life_.wait_ended(most);
}

std::optional<DrainEnd> Session::drain_end() const {
    sync::MutexLock lock(mu_);
    return drain_end_;
}

void Session::drain_finishing(Socket& sock) {
    std::optional<DrainEnd> ended = drain(sock, settings().drain_cap);
    sync::MutexLock lock(mu_);
    drain_end_ = ended;
}

void Session::close() {
    shut();
    life_.wait_ended_closing(on_own_thread());
}

}  // namespace korvex::net
