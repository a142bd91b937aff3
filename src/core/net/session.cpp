// The session itself: made with its settings, and the threads it starts, each counted from its
// start to its end (session.h; connecting, receiving, sending and closing have files of their own).
#include "core/net/session.h"

#include <sys/eventfd.h>

#include <cerrno>

namespace korvex::net {

namespace {

thread_local const Session* tls_session = nullptr;
std::atomic<std::uint64_t> next_id{1};

}  // namespace

Result<std::shared_ptr<Session>> Session::create(SessionEvents& events, SessionSettings settings) {
    Fd sends_ended(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (sends_ended.get() < 0) return Failure::system(errno);
    return std::shared_ptr<Session>(
        new Session(events, std::move(settings), std::move(sends_ended)),
        sync::DeleteInOwnProcess{});
}

Session::Session(SessionEvents& events, SessionSettings settings, Fd sends_ended)
    : events_(events),
      id_(next_id++),
      settings_(std::move(settings)),
      sends_ended_fd_(std::move(sends_ended)) {
    process_.claim();
}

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
    life_.thread_begins();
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
            // Failures are told where they are found; nothing leaves a thread.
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
    // Each thread is counted out once, by whichever of it and its failed start claimed its body.
    life::expect(life_.thread_ends(), {life::Outcome::kGo});
}

bool Session::up() {
    if (!life_.connected()) return false;
    const std::shared_ptr<Socket> sock = socket();
    if (!sock || !sock->peer_ended()) return true;
    end_seen(sock->id());
    return life_.connected();
}

void Session::end_seen(std::uint64_t socket_id) {
    // Every state lets an end be seen; one of a socket the session has replaced is stale.
    life::expect(life_.step(life::ConnectionStep::kEnded, socket_id),
                 {life::Outcome::kGo, life::Outcome::kStale});
}

bool Session::mark_disconnected(std::uint64_t held) {
    // Every state lets a failure be told; one of a socket the session has replaced is stale.
    return life::expect(life_.step(life::ConnectionStep::kDisconnected, held),
                        {life::Outcome::kGo, life::Outcome::kStale}) == life::Outcome::kGo;
}

}  // namespace korvex::net
