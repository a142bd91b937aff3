// Connecting: resolving the address, the non-blocking handshake, the attempts until one
// connects, and the pause after a failure (session.h).
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

#include <utility>

#include "core/net/session.h"
#include "core/net/waits.h"

namespace korvex::net {

namespace {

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
    // A connect refused at once (an unreachable network, say) returns its error here and not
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

}  // namespace

Result<void> Session::connect() {
    std::uint64_t generation;
    {
        sync::MutexLock lock(mu_);
        // A closed session starts nothing.
        const life::Outcome asked = life::expect(life_.step(life::ConnectionStep::kConnect),
                                                 {life::Outcome::kGo, life::Outcome::kCut});
        if (asked == life::Outcome::kCut) return success();
        generation = ++generation_;
        if (socket_) socket_->retire();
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
    if (tell_failure_and_pause({generation, 0}, failure, cancelled))
        attempts(generation, cancelled);
}

// How one connect attempt ended: overtaken by a later connect() or close() (nothing to tell),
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
        if (!tell_failure_and_pause({generation, 0}, a.result.failure(), cancelled)) return;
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
// overtook the attempt of `generation`. The new socket is the session's before the old one is
// retired: the old receive loop, woken by its end, finds its link stale and tells nothing.
bool Session::adopt(std::uint64_t generation, const std::shared_ptr<Socket>& sock) {
    {
        sync::MutexLock lock(mu_);
        if (!current(generation)) return false;
        std::shared_ptr<Socket> old = std::exchange(socket_, sock);
        socket_id_ = sock->id();
        life_.took(sock->id());
        if (old) old->retire();
    }
    cv_.notify_all();  // an attempt loop pausing after the failure of the socket replaced ends
    return true;
}

// The handshake is done: the receive loop starts and the owner is told; when either fails, the
// loop is stopped again.
Result<void> Session::start_receiving(Link link, const std::shared_ptr<Socket>& sock) {
    // Also when a close came since the attempt's last check: the closed session then says so.
    life::expect(life_.step(life::ConnectionStep::kConnected), {life::Outcome::kGo});
    Result<void> started = spawn(ThreadKind::kReceive, [this, generation = link.generation, sock] {
        receive(generation, sock);
    });
    if (started.ok()) started = events_.connected(link);
    if (!started.ok()) stop_reading(sock->id());
    return started;
}

// A connection that failed while its receive loop runs: the loop is woken and ends without
// delivering or telling anything, so the failure is handled once, by the caller. The socket
// stays the session's until the next attempt replaces it.
void Session::stop_reading(std::uint64_t socket_id) {
    sync::MutexLock lock(mu_);
    if (socket_id == 0 || socket_id_.load() != socket_id) return;
    socket_id_ = 0;
    if (socket_) socket_->wake();
}

// Tells the failure of `link`, then pauses and says whether to attempt again: not once a later
// connect() or close() came, nor once the session took another socket than the one it held when
// the failure was found (the owner's on_error connected again, or another attempt loop did): that
// connection is left to its own loop.
bool Session::tell_failure_and_pause(Link link, const Failure& failure,
                                     const Cancelled& cancelled) {
    std::uint64_t failed_on;
    {
        sync::MutexLock lock(mu_);
        if (!live(link)) return false;
        failed_on = held();
    }
    // Down for requests, and what came before the end handed over: the waits for the connection
    // end before the owner's on_error runs, however long it takes.
    end_seen(failed_on);
    life::expect(life_.step(life::ConnectionStep::kLost, failed_on),
                 {life::Outcome::kGo, life::Outcome::kStale});
    events_.failed(link, failed_on, failure);
    sync::MutexLock lock(mu_);
    const auto until = Clock::now() + span(settings_.reconnect_interval);
    const auto ended = [&]() REQUIRES(mu_) {
        return !current(link.generation) || held() != failed_on;
    };
    if (!cancelled) {
        cv_.wait_until(mu_, until, ended);
        return !ended();
    }
    while (!cv_.wait_until(mu_, std::min(until, Clock::now() + kCancelSlice), ended) &&
           Clock::now() < until) {
        lock.unlock();  // the question may wait for its owner's locks
        const bool stop = cancelled();
        lock.lock();
        if (stop) return false;
    }
    return !ended();
}

}  // namespace korvex::net
