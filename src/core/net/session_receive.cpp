// The receive loop: asleep until bytes, a deadline or a retirement; the bytes cut into frames and
// handed over; the watchdog's probe and expiry (session.h).
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "core/net/session.h"
#include "core/net/waits.h"

namespace korvex::net {

namespace {

// What ended the receive loop's sleep.
struct Woken {
    Result<void> wait;      // a failure: the wait itself failed
    bool retired = false;   // the socket was retired
    bool readable = false;  // bytes (or the peer's close) arrived
    bool ended = false;     // the peer's close, a reset or an error had arrived
};

// Asleep until bytes arrive on `sock`, `deadline` passes, or the socket is retired or woken (a
// changed setting, a connection given up), whichever comes first.
Woken sleep_until(Socket& sock, Clock::time_point deadline) {
    pollfd fds[3] = {{sock.fd(), POLLIN | POLLRDHUP, 0},
                     {sock.retire_fd(), POLLIN, 0},
                     {sock.wake_fd(), POLLIN, 0}};
    const int ready = ::poll(fds, 3, wait_ms(Clock::now(), deadline, kLongestPollMs));
    if (ready < 0 && errno != EINTR) return {Failure::system(errno)};
    if (fds[1].revents) return {success(), true};
    if (fds[2].revents) sock.take_wake();  // the next pass reads the settings again
    return {success(), false, fds[0].revents != 0,
            (fds[0].revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0};
}

// The most bytes the receive loop reads ahead before it hands a run of frames over.
constexpr std::size_t kReadAhead = 16 * kReadSize;

// The bytes the socket holds unread; 0 when unknown.
std::size_t unread(const Socket& sock) {
    int queued = 0;
    if (::ioctl(sock.fd(), SIOCINQ, &queued) != 0 || queued < 0) return 0;
    return static_cast<std::size_t>(queued);
}

}  // namespace

// What one pass of the receive loop reads of the settings, at its start.
struct Session::LoopSettings {
    double alive_interval;
    double reconnect_interval;
    HeadSet accept;
    std::optional<unsigned char> end;
};

// The bytes of a connection not yet cut into frames, [begin_, end_) of bytes_, and the frames
// of the last cut (views into bytes_, valid until the next read).
class Session::ReceiveBuffer {
  public:
    struct Read {
        std::size_t bytes = 0;  // bytes read
        Result<void> read;      // a failure: the connection ended (an error or the peer's close)
        bool drained = false;   // fewer bytes than asked: the socket held no more then
    };
    // Reads what the socket holds, at most `most` bytes, into room for at least kReadSize bytes
    // at the end (made by moving what is left to the front, or else by growing).
    Read read(Socket& sock, std::size_t most = kReadSize) {
        make_room();
        const std::size_t asked = std::min(bytes_.size() - end_, most);
        const ssize_t n = ::recv(sock.fd(), bytes_.data() + end_, asked, 0);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return {};
        // The end of a connection that the client ended itself is never the peer's close.
        if (n <= 0 && sock.ended_here()) return {0, Failure::system(ECONNABORTED)};
        if (n == 0) return {0, Failure{FailureKind::kPeerClosed, kPeerClosedText}};
        if (n < 0) return {0, Failure::system(errno)};
        end_ += static_cast<std::size_t>(n);
        return {static_cast<std::size_t>(n), success(), static_cast<std::size_t>(n) < asked};
    }
    // Reads until the socket holds nothing more (or the end), at most kReadAhead bytes not yet
    // cut: an end right behind the bytes is seen before they are handed over. A read that found
    // fewer bytes than it asked for emptied the socket, and unless the end had already arrived
    // (`ended`, from the wake-up) there is nothing behind them to look for: a tick costs one read.
    // An end that arrives after it is seen by the next pass, or by the next write (Socket's look
    // for it).
    Read read_ahead(Socket& sock, bool ended) {
        Read all;
        for (;;) {
            Read one = read(sock);
            all.bytes += one.bytes;
            if (!one.read.ok()) {
                all.read = std::move(one.read);
                return all;
            }
            if (one.bytes == 0 || (one.drained && !ended) || end_ - begin_ >= kReadAhead)
                return all;
        }
    }
    // Cuts the whole frames into frames() (cut_frames, frames.h).
    Cut cut(const HeadSet& accept, std::optional<unsigned char> end) {
        frames_.clear();
        Cut cut =
            cut_frames(bytes_.data() + begin_, end_ - begin_, accept, end, frames_, cut_before_);
        begin_ += cut.used;
        cut_before_ += cut.used;
        if (begin_ == end_) begin_ = end_ = 0;
        return cut;
    }
    std::span<const FrameRef> frames() const { return frames_; }

  private:
    void make_room() {
        if (bytes_.size() - end_ >= kReadSize) return;
        if (begin_ > 0) {
            std::memmove(bytes_.data(), bytes_.data() + begin_, end_ - begin_);
            end_ -= begin_;
            begin_ = 0;
        }
        if (bytes_.size() - end_ < kReadSize) bytes_.resize(end_ + kReadSize);
    }

    std::vector<unsigned char> bytes_ = std::vector<unsigned char>(kReadSize);
    std::size_t begin_ = 0, end_ = 0;
    std::uint64_t cut_before_ = 0;  // the connection's bytes before the first one not cut
    std::vector<FrameRef> frames_;
};

// When a connection was last heard from, and when it expires once probed. A live connection is
// probed after alive_interval - reconnect_interval of silence; a probe whose window was missed
// (the silence already passed alive_interval) goes out at once, and the connection gets
// reconnect_interval from then to answer.
class Session::Watchdog {
  public:
    explicit Watchdog(Clock::time_point start) : heard_(start), expire_at_(start) {}
    void heard(Clock::time_point at) { heard_ = at; }
    // The next deadline: the probe's while the connection is alive, else its expiry.
    Clock::time_point next(bool alive, const LoopSettings& s) const {
        if (alive) return heard_ + span(s.alive_interval - s.reconnect_interval);
        return std::max(expire_at_, heard_ + span(s.alive_interval));
    }
    enum class Due { kNothing, kProbe, kExpired };
    // What is due at `now`; with a probe, when the connection expires unless it answers.
    Due due(Clock::time_point now, bool alive, const LoopSettings& s) {
        const double silence = std::chrono::duration<double>(now - heard_).count();
        if (alive && silence > s.alive_interval - s.reconnect_interval) {
            expire_at_ = silence < s.alive_interval ? heard_ + span(s.alive_interval)
                                                    : now + span(s.reconnect_interval);
            return Due::kProbe;
        }
        if (!alive && silence > s.alive_interval && now > expire_at_) return Due::kExpired;
        return Due::kNothing;
    }

  private:
    Clock::time_point heard_;
    Clock::time_point expire_at_;
};

void Session::receive(std::uint64_t generation, std::shared_ptr<Socket> sock) {
    const Link link{generation, sock->id()};
    ReceiveBuffer buffer;
    Watchdog watchdog(Clock::now());
    Result<void> pass;
    while (pass.ok() && live(link)) pass = receive_once(link, *sock, buffer, watchdog);
    // Closed while it read: what the server still sends is dropped until it closes, so that the
    // socket's close resets nothing.
    if (sock->finishing()) return drain_finishing(*sock);
    if (!pass.ok() && tell_failure_and_pause(link, pass.failure())) attempts(generation);
}

// One pass of the receive loop: asleep until something happens, then what arrived is read and
// delivered, and the watchdog runs. Returns the failure that ends the connection, if any.
Result<void> Session::receive_once(Link link, Socket& sock, ReceiveBuffer& buffer,
                                   Watchdog& watchdog) {
    const LoopSettings s = loop_settings();
    Woken woken = sleep_until(sock, watchdog.next(life_.alive(), s));
    if (!woken.wait.ok()) return std::move(woken.wait);
    if (woken.retired) {
        if (!sock.broken()) return retired_end(link);
        Result<void> rest = hand_over_rest(link, sock, buffer, watchdog, s);
        return rest.ok() ? retired_end(link) : rest;
    }
    if (woken.readable) {
        ReceiveBuffer::Read read = buffer.read_ahead(sock, woken.ended);
        // The end read: down for requests before what came ahead of it is handed over.
        if (!read.read.ok()) end_seen(link.socket_id);
        if (read.bytes > 0) {
            Result<void> delivered = deliver(link, sock, buffer, watchdog, s);
            if (!delivered.ok()) return delivered;
        }
        if (!read.read.ok()) return std::move(read.read);
        if (read.bytes == 0) return success();  // nothing after all: the next pass sleeps again
        // A callback retired the connection: nothing more is written on it, the probe neither.
        if (sock.retired()) return retired_end(link);
    }
    Result<void> watched = watch(sock, watchdog, s);
    if (watched.ok() || !sock.broken()) return watched;
    // The probe's send failed: what came before is handed over, then the probe's failure told.
    Result<void> rest = hand_over_rest(link, sock, buffer, watchdog, s);
    if (!rest.ok()) return rest;
    return live(link) ? watched : success();
}

// The rest of a connection whose send failed (Socket::break_off): what the server sent before is
// still read and handed over, at most what the socket held when the loop saw the end and one read
// more (a server that goes on sending does not hold the loop). A failure: of the handing over.
Result<void> Session::hand_over_rest(Link link, Socket& sock, ReceiveBuffer& buffer,
                                     Watchdog& watchdog, const LoopSettings& s) {
    std::size_t left = unread(sock) + kReadSize;
    while (left > 0 && live(link) && !sock.retired()) {
        ReceiveBuffer::Read read = buffer.read(sock, left);
        if (read.bytes == 0) break;  // all read: the end, an error, or nothing more came
        left -= read.bytes;
        Result<void> delivered = deliver(link, sock, buffer, watchdog, s);
        if (!delivered.ok()) return delivered;
    }
    return success();
}

// The end of a connection the client ended itself (a send that could not complete, once what
// came before was handed over; a shutdown of its own): it fails as aborted while it is still the
// session's; otherwise the loop ends at the top of the next pass.
Result<void> Session::retired_end(Link link) const {
    if (!live(link)) return success();
    return Failure::system(ECONNABORTED);
}

Session::LoopSettings Session::loop_settings() const {
    sync::MutexLock lock(mu_);
    return {settings_.alive_interval, settings_.reconnect_interval, settings_.accept,
            settings_.end};
}

// Cuts the frames the last read completed and hands them over; a frame without its end byte
// fails the connection. A whole frame cut (of any head) is life; bytes of one not yet whole
// are not.
Result<void> Session::deliver(Link link, Socket& sock, ReceiveBuffer& buffer, Watchdog& watchdog,
                              const LoopSettings& s) {
    Cut cut = buffer.cut(s.accept, s.end);
    if (cut.used > 0) {
        life_.heard();
        watchdog.heard(Clock::now());
    }
    if (!buffer.frames().empty()) {
        Result<void> handed = events_.frames(link, buffer.frames());
        if (!handed.ok()) return handed;
    }
    if (cut.ended.ok()) return success();
    // Nothing more of this connection can be cut: it goes at once, and the next one starts in
    // step.
    sock.retire();
    return std::move(cut.ended);
}

// The watchdog's step: the probe written, or the connection expired, when either is due.
Result<void> Session::watch(Socket& sock, Watchdog& watchdog, const LoopSettings& s) {
    switch (watchdog.due(Clock::now(), life_.alive(), s)) {
        case Watchdog::Due::kProbe:
            life_.probed();
            return probe(sock);
        case Watchdog::Due::kExpired:
            return Failure{FailureKind::kExpired, kExpiredText};
        case Watchdog::Due::kNothing:
            break;
    }
    return success();
}

// Writes the heartbeat frame, when there is one.
Result<void> Session::probe(Socket& sock) {
    std::optional<std::string> heartbeat;
    {
        sync::MutexLock lock(mu_);
        heartbeat = settings_.heartbeat;
    }
    if (!heartbeat) return success();
    Result<void> sent = send_all(sock, *heartbeat);
    if (!sent.ok() && sends_ended_) return success();  // the owner closes next
    // The server's close arrived meanwhile: the next pass reads what came before it, and the end.
    if (!sent.ok() && !sock.broken()) return success();
    return sent;
}

}  // namespace korvex::net
