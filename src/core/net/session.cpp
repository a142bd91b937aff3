#include "core/net/session.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <system_error>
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

// What a frame that does not end with `end` says, where its stream counts from its first byte.
Failure out_of_step(const BadEnd& bad, std::uint64_t frame_at, unsigned char end) {
    char text[200];
    std::snprintf(text, sizeof text,
                  "frames out of step: byte %llu is 0x%02x, not the end byte 0x%02x of the frame "
                  "of code 0x%02x at byte %llu (body length %zu)",
                  static_cast<unsigned long long>(frame_at + wire::kHeaderLength + bad.body),
                  bad.found, end, bad.head, static_cast<unsigned long long>(frame_at), bad.body);
    return Failure{Failure::Kind::kOutOfStep, 0, text, {}};
}

std::optional<Failure> resolve(const std::string& host, int port, sockaddr_in& addr) {
    addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) == 1) return std::nullopt;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0) {
        if (rc == EAI_SYSTEM) return Failure::system(errno);
        return Failure{Failure::Kind::kResolve, rc, ::gai_strerror(rc), {}};
    }
    addr.sin_addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    ::freeaddrinfo(found);
    return std::nullopt;
}

}  // namespace

std::shared_ptr<Session> Session::create(SessionEvents& events, SessionSettings settings) {
    return std::shared_ptr<Session>(new Session(events, std::move(settings)));
}

Session::Session(SessionEvents& events, SessionSettings settings)
    : events_(events), settings_(std::move(settings)) {}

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

std::optional<Failure> Session::spawn(ThreadKind kind, std::function<void()> body) {
    {
        sync::MutexLock lock(mu_);
        ++running_;
    }
    auto self = shared_from_this();
    auto failure = events_.start_thread(kind, [self, body = std::move(body)] {
        tls_session = self.get();
        try {
            body();
        } catch (...) {
            // Failures are reported where they are found; nothing leaves a thread.
        }
        tls_session = nullptr;
        self->thread_ended();
    });
    if (failure) thread_ended();
    return failure;
}

void Session::thread_ended() {
    sync::MutexLock lock(mu_);
    --running_;
    cv_.notify_all();
}

std::optional<Failure> Session::connect() {
    std::uint64_t generation;
    {
        sync::MutexLock lock(mu_);
        if (!enabled_) return std::nullopt;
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

void Session::shut_locked() {
    enabled_ = false;
    ++generation_;
    if (socket_) socket_->retire();
    socket_.reset();
    socket_id_ = 0;
    cv_.notify_all();
}

void Session::shut() {
    sync::MutexLock lock(mu_);
    shut_locked();
}

bool Session::wait_ended(std::chrono::milliseconds most) {
    sync::MutexLock lock(mu_);
    return cv_.wait_for(mu_, most, [this]() REQUIRES(mu_) { return running_ == closing_; });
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

void Session::attempts(std::uint64_t generation, const Cancelled& cancelled) {
    // One loop, not mutual recursion: an outage of any length runs in constant stack.
    for (;;) {
        Failure failure{};
        if (attempt(generation, failure, cancelled) != Outcome::kFailed) return;
        if (!report_and_pause({generation, 0}, failure, cancelled)) return;
    }
}

Session::Outcome Session::attempt(std::uint64_t generation, Failure& failure,
                                  const Cancelled& cancelled) {
    const SessionSettings s = settings();
    if (s.address_error) {
        failure = *s.address_error;
        return Outcome::kFailed;
    }
    sockaddr_in addr;
    if (auto bad = resolve(s.host, s.port, addr)) {
        failure = std::move(*bad);
        return Outcome::kFailed;
    }
    std::shared_ptr<Socket> sock;
    try {
        sock = Socket::open();
    } catch (const std::system_error& e) {
        failure = Failure::system(e.code().value());
        return Outcome::kFailed;
    }
    {
        sync::MutexLock lock(mu_);
        if (!current(generation)) return Outcome::kStale;
        if (socket_) socket_->retire();
        socket_ = sock;
        socket_id_ = sock->id();
    }
    // A connect refused at once (an unreachable network, say) reports its error here and not
    // through SO_ERROR, and leaves a socket that polls writable: it is a failed handshake too.
    const int started =
        ::connect(sock->fd(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    const int refused = started == 0 || errno == EINPROGRESS || errno == EINTR ? 0 : errno;
    pollfd fds[2] = {{sock->fd(), POLLOUT, 0}, {sock->retire_fd(), POLLIN, 0}};
    bool stopped = false;
    const int ready =
        poll_until(fds, 2, Clock::now() + span(s.reconnect_interval), cancelled, &stopped);
    const Link link{generation, sock->id()};
    if (!live(link) || stopped) return Outcome::kStale;
    if (ready < 0) {
        failure = Failure::system(errno);
        return Outcome::kFailed;
    }
    int pending = refused;
    socklen_t size = sizeof pending;
    if (!pending && ::getsockopt(sock->fd(), SOL_SOCKET, SO_ERROR, &pending, &size) != 0)
        pending = errno;
    if (!(fds[0].revents & POLLOUT) || pending != 0) {
        failure = Failure{Failure::Kind::kConnectTimeout, 0, kConnectTimeoutText, {}};
        return Outcome::kFailed;
    }
    connected_ = true;
    alive_ = true;  // before the receive loop starts, which sleeps until the deadline it implies
    if (auto bad =
            spawn(ThreadKind::kReceive, [this, generation, sock] { receive(generation, sock); })) {
        stop_reading(sock->id());
        failure = std::move(*bad);
        return Outcome::kFailed;
    }
    if (auto bad = events_.connected(link)) {
        stop_reading(sock->id());
        failure = std::move(*bad);
        return Outcome::kFailed;
    }
    return Outcome::kConnected;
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
    std::vector<unsigned char> buffer(kReadSize);
    std::size_t begin = 0, end = 0;
    std::uint64_t cut_before = 0;  // bytes of the connection's stream before buffer[begin]
    std::vector<FrameRef> batch;
    auto tick = Clock::now();
    auto expire_at = tick;
    std::optional<Failure> failure;

    while (!failure) {
        if (!live(link)) return;
        double alive_interval, reconnect_interval;
        HeadSet accept;
        std::optional<unsigned char> frame_end;
        {
            sync::MutexLock lock(mu_);
            alive_interval = settings_.alive_interval;
            reconnect_interval = settings_.reconnect_interval;
            accept = settings_.accept;
            frame_end = settings_.end;
        }
        const auto probe_at = tick + span(alive_interval - reconnect_interval);
        const auto dead_at = std::max(expire_at, tick + span(alive_interval));
        // Asleep until bytes arrive, the watchdog's next deadline passes, the socket is retired
        // or woken (a changed setting, a connection given up), whichever comes first.
        pollfd fds[3] = {
            {sock->fd(), POLLIN, 0}, {sock->retire_fd(), POLLIN, 0}, {sock->wake_fd(), POLLIN, 0}};
        const int ready =
            ::poll(fds, 3, wait_ms(Clock::now(), alive_ ? probe_at : dead_at, kLongestPollMs));
        if (ready < 0 && errno != EINTR) {
            failure = Failure::system(errno);
            break;
        }
        if (fds[1].revents) {
            if (!live(link)) return;
            // Retired while still ours: a send could not finish and shut the socket down.
            failure = Failure::system(ECONNABORTED);
            break;
        }
        if (fds[2].revents) sock->take_wake();  // the next pass reads the settings again
        if (fds[0].revents) {
            if (buffer.size() - end < kReadSize) {
                if (begin > 0) {
                    std::memmove(buffer.data(), buffer.data() + begin, end - begin);
                    end -= begin;
                    begin = 0;
                }
                if (buffer.size() - end < kReadSize) buffer.resize(end + kReadSize);
            }
            const ssize_t n = ::recv(sock->fd(), buffer.data() + end, buffer.size() - end, 0);
            if (n == 0) {
                failure = Failure{Failure::Kind::kPeerClosed, 0, kPeerClosedText, {}};
                break;
            }
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
                failure = Failure::system(errno);
                break;
            }
            alive_ = true;
            tick = Clock::now();
            end += static_cast<std::size_t>(n);
            batch.clear();
            const Cut cut =
                cut_frames(buffer.data() + begin, end - begin, accept, frame_end, batch);
            begin += cut.used;
            cut_before += cut.used;
            if (begin == end) begin = end = 0;
            if (!batch.empty()) failure = events_.frames(link, batch);
            if (failure) break;
            if (cut.bad) {
                // Nothing more of this connection can be cut: it goes at once, and the next one
                // starts in step.
                failure = out_of_step(*cut.bad, cut_before, *frame_end);
                sock->retire();
                break;
            }
        }
        // Watchdog. A probe whose window was missed (the silence already passed alive_interval)
        // goes out at once, and the link gets reconnect_interval from then to answer.
        const auto now = Clock::now();
        const double silence = std::chrono::duration<double>(now - tick).count();
        if (alive_ && silence > alive_interval - reconnect_interval) {
            alive_ = false;
            expire_at = silence < alive_interval ? tick + span(alive_interval)
                                                 : now + span(reconnect_interval);
            std::optional<std::string> probe;
            {
                sync::MutexLock lock(mu_);
                probe = settings_.heartbeat;
            }
            if (probe) {
                try {
                    send_all(*sock, *probe);
                } catch (const SendError& e) {
                    failure = e.failure;
                }
            }
        } else if (!alive_ && silence > alive_interval && now > expire_at) {
            failure = Failure{Failure::Kind::kExpired, 0, kExpiredText, {}};
        }
    }
    if (report_and_pause(link, *failure)) attempts(generation);
}

void Session::send_all(Socket& sock, std::string_view frame,
                       const std::function<void()>& before_wait) {
    bool waited = false;
    auto waiting = [&] {
        if (!waited && before_wait) before_wait();
        waited = true;
    };
    if (!send_mu_.try_lock()) {
        waiting();
        send_mu_.lock();
    }
    sync::MutexLock one_frame(send_mu_, std::adopt_lock);
    double wait;
    {
        sync::MutexLock lock(mu_);
        wait = settings_.reconnect_interval;
    }
    const auto deadline = Clock::now() + span(wait);
    const char* data = frame.data();
    std::size_t left = frame.size();
    std::optional<Failure> failure;
    while (left > 0 && !failure) {
        const ssize_t n = ::send(sock.fd(), data, left, MSG_NOSIGNAL);
        if (n > 0) {
            data += n;
            left -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            failure = Failure::system(errno);
            break;
        }
        waiting();
        pollfd fds[2] = {{sock.fd(), POLLOUT, 0}, {sock.retire_fd(), POLLIN, 0}};
        const int ready = poll_until(fds, 2, deadline);
        if (ready < 0) {
            failure = Failure::system(errno);
        } else if (fds[1].revents) {
            failure = Failure::system(EPIPE);
        } else if (ready == 0) {
            failure = Failure{Failure::Kind::kSendTimeout, 0, kSendTimeoutText, {}};
        }
    }
    if (failure) {
        sock.retire();
        throw SendError(std::move(*failure));
    }
}

}  // namespace korvex::net
