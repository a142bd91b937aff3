#include "core/net/session.h"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace korvex::net {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kReadSize = 64 * 1024;

thread_local const Session* tls_session = nullptr;

// `s` seconds as a clock span, within about 30 years either way (NaN and infinity: the longest),
// so that any interval gives a deadline the clock can hold.
Clock::duration span(double s) {
    constexpr double kLongest = 1e9;
    if (!(s < kLongest)) s = kLongest;
    if (s < -kLongest) s = -kLongest;
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

// Longest single poll of a wait without a Cancelled: a wait past it polls again.
constexpr int kLongestPollMs = 1 << 30;

// Milliseconds until `deadline` plus one (bounds are strict), within [0, cap].
int wait_ms(Clock::time_point now, Clock::time_point deadline, int cap) {
    const double ms = std::chrono::duration<double, std::milli>(deadline - now).count();
    if (ms <= 0) return 0;
    return static_cast<int>(std::min<double>(std::ceil(ms) + 1, cap));
}

// Longest wait between two questions to a Cancelled.
constexpr int kCancelSliceMs = 50;
constexpr std::chrono::milliseconds kCancelSlice{kCancelSliceMs};

// Polls `fds` until an event or `deadline`, through interruptions. Returns poll's result.
// With `cancelled`, it is asked between polls of at most kCancelSliceMs; when it says to stop,
// `stopped` is set and 0 returned.
int poll_until(pollfd* fds, nfds_t n, Clock::time_point deadline, const Cancelled& cancelled = {},
               bool* stopped = nullptr) {
    const int cap = cancelled ? kCancelSliceMs : kLongestPollMs;
    for (;;) {
        const int r = ::poll(fds, n, wait_ms(Clock::now(), deadline, cap));
        if (r > 0 || (r < 0 && errno != EINTR)) return r;
        if (r == 0 && Clock::now() >= deadline) return 0;
        if (cancelled && cancelled()) {
            *stopped = true;
            return 0;
        }
    }
}

Result<sockaddr_in> resolve(const std::string& host, int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) == 1) return addr;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0) {
        if (rc == EAI_SYSTEM) return Failure::system(errno);
        return Failure{FailureKind::kResolve, ::gai_strerror(rc), rc};
    }
    addr.sin_addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    ::freeaddrinfo(found);
    return addr;
}

// The address the settings name and a new socket to connect to it.
struct Target {
    sockaddr_in addr;
    std::shared_ptr<Socket> sock;
};

Result<Target> open_socket(const SessionSettings& s) {
    if (!s.address.ok()) return s.address.failure();
    auto addr = resolve(s.host, s.port);
    if (!addr.ok()) return std::move(addr).failure();
    auto sock = Socket::open();
    if (!sock.ok()) return std::move(sock).failure();
    return Target{addr.value(), std::move(sock).value()};
}

// The error of a handshake that ended: the connect's own when it was refused at once, else the
// socket's (0: connected).
int handshake_error(const Socket& sock, int refused) {
    if (refused) return refused;
    int pending = 0;
    socklen_t size = sizeof pending;
    if (::getsockopt(sock.fd(), SOL_SOCKET, SO_ERROR, &pending, &size) != 0) return errno;
    return pending;
}

struct Handshake {
    bool stopped = false;  // `cancelled` said to stop before it ended
    Result<void> result;   // success: connected (unless stopped)
};

// Connects `sock` to `addr`, waiting at most `wait` seconds for the handshake.
Handshake shake_hands(Socket& sock, const sockaddr_in& addr, double wait,
                      const Cancelled& cancelled) {
    // A connect refused at once (an unreachable network, say) reports its error here and not
    // through SO_ERROR, and leaves a socket that polls writable: it is a failed handshake too.
    const int started = ::connect(sock.fd(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    const int refused = started == 0 || errno == EINPROGRESS || errno == EINTR ? 0 : errno;
    pollfd fds[2] = {{sock.fd(), POLLOUT, 0}, {sock.retire_fd(), POLLIN, 0}};
    Handshake shake;
    const int ready = poll_until(fds, 2, Clock::now() + span(wait), cancelled, &shake.stopped);
    if (ready < 0) {
        shake.result = Failure::system(errno);
    } else if (const int error = handshake_error(sock, refused);
               !(fds[0].revents & POLLOUT) || error != 0) {
        shake.result = Failure{FailureKind::kConnectTimeout, kConnectTimeoutText};
    }
    return shake;
}

// Written bytes the peer has not acknowledged (the socket's unsent queue); 0 when unknown.
std::size_t unacknowledged(const Socket& sock) {
    int queued = 0;
    if (::ioctl(sock.fd(), SIOCOUTQ, &queued) != 0 || queued < 0) return 0;
    return static_cast<std::size_t>(queued);
}

// Reads and drops what the peer of a finishing socket still sends, until it closes its side, the
// connection fails, nothing came for kCloseQuiet, or `cap_seconds` (the settings' drain_cap) have
// passed. How a limit ended it, if one did.
std::optional<DrainEnd> drain(Socket& sock, double cap_seconds) {
    const auto cap = Clock::now() + span(cap_seconds);
    std::vector<unsigned char> dropped(kReadSize);
    pollfd fds[1] = {{sock.fd(), POLLIN, 0}};
    for (;;) {
        const auto quiet = Clock::now() + kCloseQuiet;
        const int ready = poll_until(fds, 1, std::min(quiet, cap));
        if (ready < 0) return std::nullopt;
        if (ready == 0) return DrainEnd{quiet >= cap, unacknowledged(sock)};
        const ssize_t n = ::recv(sock.fd(), dropped.data(), dropped.size(), 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            return std::nullopt;
        if (Clock::now() >= cap) return DrainEnd{true, unacknowledged(sock)};
    }
}

// What ended the receive loop's sleep.
struct Woken {
    Result<void> wait;      // a failure: the wait itself failed
    bool retired = false;   // the socket was retired
    bool readable = false;  // bytes (or the peer's close) arrived
};

// Asleep until bytes arrive on `sock`, `deadline` passes, or the socket is retired or woken (a
// changed setting, a connection given up), whichever comes first.
Woken sleep_until(Socket& sock, Clock::time_point deadline) {
    pollfd fds[3] = {
        {sock.fd(), POLLIN, 0}, {sock.retire_fd(), POLLIN, 0}, {sock.wake_fd(), POLLIN, 0}};
    const int ready = ::poll(fds, 3, wait_ms(Clock::now(), deadline, kLongestPollMs));
    if (ready < 0 && errno != EINTR) return {Failure::system(errno)};
    if (fds[1].revents) return {success(), true};
    if (fds[2].revents) sock.take_wake();  // the next pass reads the settings again
    return {success(), false, fds[0].revents != 0};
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
        bool bytes = false;  // bytes were read
        Result<void> read;   // a failure: the connection ended (an error or the peer's close)
    };
    // Reads what the socket holds, into room for at least kReadSize bytes at the end (made by
    // moving what is left to the front, or else by growing).
    Read read(Socket& sock) {
        make_room();
        const ssize_t n = ::recv(sock.fd(), bytes_.data() + end_, bytes_.size() - end_, 0);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return {};
        // The end of a connection that the client shut itself is never the peer's close.
        if (n <= 0 && sock.retired()) return {false, Failure::system(ECONNABORTED)};
        if (n == 0) return {false, Failure{FailureKind::kPeerClosed, kPeerClosedText}};
        if (n < 0) return {false, Failure::system(errno)};
        end_ += static_cast<std::size_t>(n);
        return {true, success()};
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

// When a connection was last heard from, and when it expires once probed. A live link is probed
// after alive_interval - reconnect_interval of silence; a probe whose window was missed (the
// silence already passed alive_interval) goes out at once, and the link gets reconnect_interval
// from then to answer.
class Session::Watchdog {
  public:
    explicit Watchdog(Clock::time_point start) : heard_(start), expire_at_(start) {}
    void heard(Clock::time_point at) { heard_ = at; }
    // The next deadline: the probe's while the link is alive, else its expiry.
    Clock::time_point next(bool alive, const LoopSettings& s) const {
        if (alive) return heard_ + span(s.alive_interval - s.reconnect_interval);
        return std::max(expire_at_, heard_ + span(s.alive_interval));
    }
    enum class Due { kNothing, kProbe, kExpired };
    // What is due at `now`; with a probe, when the link expires unless it answers.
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

Result<std::shared_ptr<Session>> Session::create(SessionEvents& events, SessionSettings settings) {
    Fd sends_ended(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (sends_ended.get() < 0) return Failure::system(errno);
    return std::shared_ptr<Session>(
        new Session(events, std::move(settings), std::move(sends_ended)));
}

Session::Session(SessionEvents& events, SessionSettings settings, Fd sends_ended)
    : events_(events), settings_(std::move(settings)), sends_ended_fd_(std::move(sends_ended)) {}

Session::~Session() {
    if (socket_) socket_->retire();
}

SessionSettings Session::settings() const {
    sync::MutexLock lock(mu_);
    return settings_;
}

bool Session::live(Link link) const {
    return current(link.generation) && (link.socket_id == 0 || socket_id_.load() == link.socket_id);
}

bool Session::on_own_thread() const {
    return tls_session == this;
}

std::shared_ptr<Socket> Session::socket() const {
    sync::MutexLock lock(mu_);
    return socket_;
}

namespace {

// The body of a thread the session starts, taken once: by the thread, which runs it, or by the
// start that failed, which drops it.
class Claim {
  public:
    explicit Claim(std::function<void()> body) : body_(std::move(body)) {}
    std::function<void()> take() { return taken_.exchange(true) ? nullptr : std::move(body_); }

  private:
    std::atomic<bool> taken_{false};
    std::function<void()> body_;  // only its taker touches it
};

}  // namespace

Result<void> Session::spawn(ThreadKind kind, std::function<void()> body) {
    {
        sync::MutexLock lock(mu_);
        ++running_;
    }
    // Starting a thread may fail after the thread exists (an interrupt in the owner's start):
    // whichever of the thread and the failed start claims the body first owns the count. A
    // thread that exists runs its body and counts itself out; one whose start was given up on
    // first ends without running it. A body given up on is dropped at once: a thread that never
    // runs holds neither the session nor its socket.
    auto claim = std::make_shared<Claim>([self = shared_from_this(), body = std::move(body)] {
        tls_session = self.get();
        try {
            body();
        } catch (...) {
            // Failures are reported where they are found; nothing leaves a thread.
        }
        tls_session = nullptr;
        self->thread_ended();
    });
    auto started = events_.start_thread(kind, [claim] {
        if (std::function<void()> run = claim->take()) run();
    });
    if (!started.ok() && claim->take()) thread_ended();
    return started;
}

void Session::thread_ended() {
    sync::MutexLock lock(mu_);
    --running_;
    cv_.notify_all();
}

Result<void> Session::connect() {
    std::uint64_t generation;
    {
        sync::MutexLock lock(mu_);
        if (!enabled_) return success();
        generation = ++generation_;
        if (socket_) socket_->retire();
        connected_ = false;
    }
    cv_.notify_all();
    return spawn(ThreadKind::kConnect, [this, generation] { attempts(generation); });
}

void Session::attempt_here(const Cancelled& cancelled) {
    attempts(generation_.load(), cancelled);
}

void Session::fail_here(const Failure& failure, const Cancelled& cancelled) {
    const std::uint64_t generation = generation_.load();
    stop_reading(socket_id_.load());
    if (report_and_pause({generation, 0}, failure, cancelled)) attempts(generation, cancelled);
}

void Session::shut_locked(bool drain) {
    // First, so that a receive loop that sees its link end sees how it ended.
    if (drain && socket_ && connected_ && socket_id_.load() == socket_->id()) {
        drain_end_.reset();
        socket_->finish();  // the receive loop drains it (receive())
    } else if (socket_) {
        socket_->retire();
    }
    enabled_ = false;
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
    sync::MutexLock lock(mu_);
    return cv_.wait_for(mu_, most, [this]() REQUIRES(mu_) { return running_ == closing_; });
}

std::optional<DrainEnd> Session::drain_end() const {
    sync::MutexLock lock(mu_);
    return drain_end_;
}

void Session::close() {
    sync::MutexLock lock(mu_);
    shut_locked();
    const bool own_thread = tls_session == this;
    if (own_thread) ++closing_;
    cv_.wait(mu_, [this]() REQUIRES(mu_) { return running_ == closing_; });
    if (own_thread) --closing_;
    cv_.notify_all();
}

// How one connect attempt ended: overtaken by a later connect() or close() (nothing to report),
// else connected or failed.
struct Session::Attempt {
    bool stale;
    Result<void> result;
    static Attempt overtaken() { return {true, success()}; }
};

void Session::attempts(std::uint64_t generation, const Cancelled& cancelled) {
    // One loop, not mutual recursion: an outage of any length runs in constant stack.
    for (;;) {
        const Attempt a = attempt(generation, cancelled);
        if (a.stale || a.result.ok()) return;
        if (!report_and_pause({generation, 0}, a.result.failure(), cancelled)) return;
    }
}

Session::Attempt Session::attempt(std::uint64_t generation, const Cancelled& cancelled) {
    const SessionSettings s = settings();
    auto target = open_socket(s);
    if (!target.ok()) return {false, std::move(target).failure()};
    const auto& [addr, sock] = target.value();
    if (!adopt(generation, sock)) return Attempt::overtaken();
    const Link link{generation, sock->id()};
    Handshake shake = shake_hands(*sock, addr, s.reconnect_interval, cancelled);
    if (!live(link) || shake.stopped) return Attempt::overtaken();
    if (!shake.result.ok()) return {false, std::move(shake.result)};
    return {false, start_receiving(link, sock)};
}

// Makes `sock` the session's socket, retiring the one before; false when a connect() or close()
// overtook the attempt of `generation`.
bool Session::adopt(std::uint64_t generation, const std::shared_ptr<Socket>& sock) {
    sync::MutexLock lock(mu_);
    if (!current(generation)) return false;
    if (socket_) socket_->retire();
    socket_ = sock;
    socket_id_ = sock->id();
    return true;
}

// The handshake is done: the receive loop starts and the owner is told; when either fails, the
// loop is stopped again.
Result<void> Session::start_receiving(Link link, const std::shared_ptr<Socket>& sock) {
    connected_ = true;
    alive_ = true;  // before the receive loop starts, which sleeps until the deadline it implies
    Result<void> started = spawn(ThreadKind::kReceive, [this, generation = link.generation, sock] {
        receive(generation, sock);
    });
    if (started.ok()) started = events_.connected(link);
    if (!started.ok()) stop_reading(sock->id());
    return started;
}

// A connection that failed while its receive loop runs: the loop is woken and ends without
// delivering or reporting anything, so the failure is handled once, by the caller. The socket
// stays the session's until the next attempt replaces it.
void Session::stop_reading(std::uint64_t socket_id) {
    sync::MutexLock lock(mu_);
    if (socket_id == 0 || socket_id_.load() != socket_id) return;
    socket_id_ = 0;
    if (socket_) socket_->wake();
}

bool Session::report_and_pause(Link link, const Failure& failure, const Cancelled& cancelled) {
    if (!live(link)) return false;
    events_.failed(link, failure);
    sync::MutexLock lock(mu_);
    const auto until = Clock::now() + span(settings_.reconnect_interval);
    const auto ended = [&] { return !current(link.generation); };
    if (!cancelled) {
        cv_.wait_until(mu_, until, ended);
        return current(link.generation);
    }
    while (!cv_.wait_until(mu_, std::min(until, Clock::now() + kCancelSlice), ended) &&
           Clock::now() < until) {
        lock.unlock();  // the question may wait for its owner's locks
        const bool stop = cancelled();
        lock.lock();
        if (stop) return false;
    }
    return current(link.generation);
}

void Session::receive(std::uint64_t generation, std::shared_ptr<Socket> sock) {
    const Link link{generation, sock->id()};
    ReceiveBuffer buffer;
    Watchdog watchdog(Clock::now());
    Result<void> pass;
    while (pass.ok() && live(link)) pass = receive_once(link, *sock, buffer, watchdog);
    // Closed while it read: what the server still sends is dropped until it closes, so that the
    // socket's close resets nothing.
    if (sock->finishing()) {
        std::optional<DrainEnd> ended = drain(*sock, settings().drain_cap);
        sync::MutexLock lock(mu_);
        drain_end_ = ended;
        return;
    }
    if (!pass.ok() && report_and_pause(link, pass.failure())) attempts(generation);
}

// One pass of the receive loop: asleep until something happens, then what arrived is read and
// delivered, and the watchdog runs. Returns the failure that ends the connection, if any.
Result<void> Session::receive_once(Link link, Socket& sock, ReceiveBuffer& buffer,
                                   Watchdog& watchdog) {
    const LoopSettings s = loop_settings();
    Woken woken = sleep_until(sock, watchdog.next(alive_, s));
    if (!woken.wait.ok()) return std::move(woken.wait);
    if (woken.retired) return retired_end(link);
    if (woken.readable) {
        ReceiveBuffer::Read read = buffer.read(sock);
        if (!read.read.ok()) return std::move(read.read);
        if (!read.bytes) return success();  // nothing after all: the next pass sleeps again
        Result<void> delivered = deliver(link, sock, buffer, watchdog, s);
        if (!delivered.ok()) return delivered;
        // A callback shut the connection down: nothing more is written on it, the probe neither.
        if (sock.retired()) return retired_end(link);
    }
    return watch(sock, watchdog, s);
}

// The end of a connection the client retired itself (a send that could not finish, a shutdown
// of its own): reported as aborted while it is still the session's; otherwise the loop ends at
// the top of the next pass.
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
        alive_ = true;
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

// The watchdog's step: the probe written, or the link expired, when either is due.
Result<void> Session::watch(Socket& sock, Watchdog& watchdog, const LoopSettings& s) {
    switch (watchdog.due(Clock::now(), alive_, s)) {
        case Watchdog::Due::kProbe:
            alive_ = false;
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
    return sent;
}

void Session::end_sends() {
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
    bool waited = false;
    if (!lock_send(waited, before_wait, cancelled)) return Failure::system(ECANCELED);
    sync::MutexLock one_frame(send_mu_, std::adopt_lock);
    if (sock.cut()) return Failure::system(EPIPE);  // nothing after a frame cut short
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
        if (left < frame.size()) sends_ended_ ? sock.cut_short() : sock.retire();
        return Failure::system(ECANCELED);
    }
    if (!sent.ok()) sock.retire();
    return sent;
}

}  // namespace korvex::net
