// Sending: one whole frame at a time through the session's send lock, and the end of the sends
// of an owner about to close (session.h).
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "core/net/session.h"
#include "core/net/waits.h"

namespace korvex::net {

// A send failed: the connection is down for requests, its sending ends, and its receive loop
// reads what came before (session.h).
void Session::broken(Socket& sock) {
    end_seen(sock.id());
    sock.break_off();
}

void Session::end_sends() {
    if (process_.inherited()) return;  // the signal would end the parent's sends
    sends_ended_ = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(sends_ended_fd_.get(), &one, sizeof one);
}

// Takes send_mu_, waiting for another thread's frame when it must (`waited` then set, after
// `before_wait`); false when `cancelled` ended that wait, nothing written.
bool Session::lock_send(bool& waited, const std::function<void()>& before_wait,
                        const Cancelled& cancelled) NO_THREAD_SAFETY_ANALYSIS {
    if (send_mu_.try_lock()) return true;
    if (before_wait) before_wait();
    waited = true;
    if (!cancelled) {
        send_mu_.lock();
        return true;
    }
    while (!send_mu_.try_lock_for(kCancelSlice))
        if (cancelled()) return false;
    return true;
}

Result<void> Session::send_all(Socket& sock, std::string_view frame,
                               const std::function<void()>& before_wait,
                               const Cancelled& cancelled) {
    // A forked child's copy of the parent's connection: never written (nor its lock waited for).
    if (sock.inherited() || process_.inherited()) return Failure::system(EBADF);
    bool waited = false;
    if (!lock_send(waited, before_wait, cancelled)) return Failure::system(ECANCELED);
    sync::MutexLock one_frame(send_mu_, std::adopt_lock);
    if (sock.cut()) return Failure::system(EPIPE);  // nothing after a frame cut short
    // The server's close (or reset) has arrived, maybe behind frames the receive loop has yet to
    // hand over: the server reads nothing more, so nothing is written and the connection is down
    // from now on. The loop reads the rest and tells the end.
    if (sock.peer_ended()) {
        end_seen(sock.id());
        return Failure{FailureKind::kPeerClosed, kPeerClosedText};
    }
    double wait;
    {
        sync::MutexLock lock(mu_);
        wait = settings_.reconnect_interval;
    }
    const auto deadline = Clock::now() + span(wait);
    const char* data = frame.data();
    std::size_t left = frame.size();
    Result<void> sent;
    bool stopped = false;  // ended by `cancelled` or end_sends(), not by the connection
    while (left > 0 && sent.ok() && !stopped) {
        const ssize_t n = ::send(sock.fd(), data, left, MSG_NOSIGNAL);
        if (n > 0) {
            data += n;
            left -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            sent = Failure::system(errno);
            break;
        }
        if (sends_ended_) {
            stopped = true;
            break;
        }
        if (!waited && before_wait) before_wait();
        waited = true;
        pollfd fds[3] = {{sock.fd(), POLLOUT, 0},
                         {sock.retire_fd(), POLLIN, 0},
                         {sends_ended_fd_.get(), POLLIN, 0}};
        const int ready = poll_until(fds, 3, deadline, cancelled, &stopped);
        if (stopped || fds[2].revents) {
            stopped = true;
        } else if (ready < 0) {
            sent = Failure::system(errno);
        } else if (fds[1].revents) {
            sent = Failure::system(EPIPE);
        } else if (ready == 0) {
            sent = Failure{FailureKind::kSendTimeout, kSendTimeoutText};
        }
    }
    if (stopped) {
        // Part of the frame is out: nothing may follow it. The owner that ended the sends closes
        // next; otherwise the connection goes and the session reconnects.
        if (left < frame.size()) sends_ended_ ? sock.cut_short() : broken(sock);
        return Failure::system(ECANCELED);
    }
    if (!sent.ok()) broken(sock);
    return sent;
}

}  // namespace korvex::net
