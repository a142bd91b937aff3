// Preloaded into a test's process: holds one read of a socket after the receive loop's wait has
// ended and before the read itself, so that the test can act in that gap. hold_recv_arm(fd)
// makes the next recv() on `fd` wait; hold_recv_wait(ms) returns 1 once one waits (0 after `ms`
// milliseconds); hold_recv_release() lets it read. Every other recv() goes straight through; a
// held one that is never released reads after kLongestHoldSeconds, so no process hangs on it.
#include <dlfcn.h>
#include <pthread.h>
#include <sys/types.h>
#include <time.h>

namespace {

constexpr int kLongestHoldSeconds = 10;

pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t changed = PTHREAD_COND_INITIALIZER;  // on the realtime clock
int armed = -1;         // the descriptor whose next read waits
bool held = false;      // a read waits, or waited, since the last arm
bool released = false;  // the held read may go on

timespec after_ms(long ms) {
    timespec at;
    clock_gettime(CLOCK_REALTIME, &at);
    at.tv_sec += ms / 1000;
    at.tv_nsec += (ms % 1000) * 1000000L;
    if (at.tv_nsec >= 1000000000L) {
        ++at.tv_sec;
        at.tv_nsec -= 1000000000L;
    }
    return at;
}

using Recv = ssize_t (*)(int, void*, size_t, int);

}  // namespace

extern "C" {

void hold_recv_arm(int fd) {
    pthread_mutex_lock(&mu);
    armed = fd;
    held = released = false;
    pthread_mutex_unlock(&mu);
}

int hold_recv_wait(int ms) {
    const timespec until = after_ms(ms);
    pthread_mutex_lock(&mu);
    while (!held && pthread_cond_timedwait(&changed, &mu, &until) == 0) {
    }
    const int got = held;
    pthread_mutex_unlock(&mu);
    return got;
}

void hold_recv_release() {
    pthread_mutex_lock(&mu);
    released = true;
    pthread_cond_broadcast(&changed);
    pthread_mutex_unlock(&mu);
}

ssize_t recv(int fd, void* buf, size_t n, int flags) {
    static const Recv real = reinterpret_cast<Recv>(dlsym(RTLD_NEXT, "recv"));
    pthread_mutex_lock(&mu);
    if (fd == armed) {
        armed = -1;
        held = true;
        pthread_cond_broadcast(&changed);
        const timespec until = after_ms(kLongestHoldSeconds * 1000L);
        while (!released && pthread_cond_timedwait(&changed, &mu, &until) == 0) {
        }
    }
    pthread_mutex_unlock(&mu);
    return real(fd, buf, n, flags);
}

}  // extern "C"
