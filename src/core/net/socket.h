// One TCP socket of a session, its retire signal and its wake signal. The descriptor closes when
// the last holder lets go of the Socket, so a thread that still polls or writes it never sees a
// reused number; retire() and finish() end every wait on it at once (a shutdown plus an event
// descriptor), the one at once for both directions, the other for sending only, so that what the
// peer still sends can be read before the close; break_off() ends the sending of a connection
// whose write failed, and what the peer sent before is still read; wake() ends the receive loop's
// current wait only, so that it reads its settings again. A copy in a forked child is the parent's
// connection: there retire(), finish() and wake() do nothing, and only the child's own copies of
// the descriptors close with it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/failure/result.h"
#include "core/sync/fork.h"

namespace korvex::net {

// The bytes one read of a socket asks for.
inline constexpr std::size_t kReadSize = 64 * 1024;

// Owns a file descriptor; closes it once. Non-copyable, movable.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept;
    ~Fd();

    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

  private:
    int fd_ = -1;
};

class Socket {
  public:
    // A new non-blocking IPv4 stream socket, or the errno of the call that failed.
    static Result<std::shared_ptr<Socket>> open();

    int fd() const { return fd_.get(); }
    int retire_fd() const { return retire_.get(); }
    int wake_fd() const { return wake_.get(); }
    std::uint64_t id() const { return id_; }

    // Ends the connection in both directions at once (shutdown(2)) and wakes every wait on this
    // socket. Safe to repeat. A finishing socket is retired too: its drain ends at once.
    void retire();
    // Begins an orderly close: ends the sending side (shutdown(2) for writing: the peer reads
    // what was written, then its end) and wakes every wait on this socket; reading stays open. Does
    // nothing once retired.
    void finish();
    bool finishing() const { return state_.load(std::memory_order_acquire) == kFinishing; }
    // The client ended the connection itself (a shutdown, a frame out of step, a replacement):
    // nothing more of it is read.
    bool retired() const { return state_.load(std::memory_order_acquire) == kRetired; }
    // A write on the connection failed: its sending ends (shutdown(2) for writing, every wait
    // woken), and what the peer sent before is still read. A finishing socket is retired instead
    // (its drain ends at once). Does nothing once retired or broken.
    void break_off();
    bool broken() const { return state_.load(std::memory_order_acquire) == kBroken; }
    // Retired or broken: the client ended the connection, and what a read finds afterwards (the
    // peer's close or reset) is not the peer's doing.
    bool ended_here() const { return retired() || broken(); }

    // The peer closed its side or reset the connection: seen without reading what still waits
    // ahead of its end.
    bool peer_ended() const;

    // A frame was cut short on this socket: nothing more may be written after it.
    void cut_short() { cut_.store(true, std::memory_order_release); }
    bool cut() const { return cut_.load(std::memory_order_acquire); }

    // Makes wake_fd() readable until take_wake(). Safe from any thread.
    void wake();
    void take_wake();

    // Opened by another process, a parent that forked this one (core/sync/fork.h).
    bool inherited() const { return process_.inherited(); }

  private:
    enum State { kOpen, kRetired, kFinishing, kBroken };

    Socket(Fd fd, Fd retire, Fd wake, std::uint64_t id)
        : fd_(std::move(fd)), retire_(std::move(retire)), wake_(std::move(wake)), id_(id) {
        process_.claim();
    }
    // Leaves kOpen (or kFinishing or kBroken, for kRetired) for `to`, shutting down `how` and
    // waking every wait; nothing once retired.
    void end(State to, int how);

    Fd fd_;
    Fd retire_;
    Fd wake_;
    std::uint64_t id_;
    std::atomic<State> state_{kOpen};
    std::atomic<bool> cut_{false};
    sync::ProcessClaim process_;
};

}  // namespace korvex::net
