/*
 * Opens a session's non-blocking TCP socket with two event descriptors and moves it, by
 * compare-and-swap on its state, from open to finishing, broken or retired. Unless inherited, each
 * end step signals the retire descriptor and then shuts the socket down; the wake descriptor is
 * set and cleared on its own, apart from the state.
 */
#include "core/net/socket.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace korvex::net {

Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

Fd::~Fd() {
    if (fd_ >= 0) ::close(fd_);
}

// Each failure returns early, and the Fd holders already made close their descriptors.
Result<std::shared_ptr<Socket>> Socket::open() {
    static std::atomic<std::uint64_t> next_id{1};
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return Failure::system(errno);
    Fd retire(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (retire.get() < 0) return Failure::system(errno);
    Fd wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (wake.get() < 0) return Failure::system(errno);
    return std::shared_ptr<Socket>(
        new Socket(std::move(fd), std::move(retire), std::move(wake), next_id++));
}

void Socket::end(State to, int how) {
    if (inherited()) return;  // the parent's connection: a shutdown would end it there too
    State from = kOpen;
    // A failed exchange loads the current state into `from`: retiring then goes on from finishing
    // or broken, and any other change stops.
    while (!state_.compare_exchange_weak(from, to, std::memory_order_acq_rel))
        if (from == kRetired || (from != kOpen && to != kRetired)) return;
    // The signal first: a wait that wakes to both sees that the client ended the connection.
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(retire_.get(), &one, sizeof one);
    ::shutdown(fd_.get(), how);
}

void Socket::retire() {
    end(kRetired, SHUT_RDWR);
}

void Socket::break_off() {
    // From finishing, end() changes nothing here, so the check retires the socket instead.
    end(kBroken, SHUT_WR);
    if (finishing()) retire();
}

void Socket::finish() {
    end(kFinishing, SHUT_WR);
}

bool Socket::peer_ended() const {
    pollfd fd{fd_.get(), POLLRDHUP, 0};
    return ::poll(&fd, 1, 0) > 0 && (fd.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

void Socket::wake() {
    if (inherited()) return;  // the signal is shared with the parent's receive loop
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_.get(), &one, sizeof one);
}

void Socket::take_wake() {
    std::uint64_t count;
    // The read resets the counter to zero, so any number of wake() calls are taken at once.
    [[maybe_unused]] auto n = ::read(wake_.get(), &count, sizeof count);
}

}  // namespace korvex::net
