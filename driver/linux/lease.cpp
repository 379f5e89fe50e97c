#include "driver/lease.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>

namespace driver {

namespace {

// The lease's descriptor while held, whether it was broken, and whether a break lets it go; all
// read by the handler.
volatile sig_atomic_t lease_fd = -1;
volatile sig_atomic_t broken = 0;
volatile sig_atomic_t kept = 0;
bool handler_set = false;

// The signal the kernel sends when the lease is to be broken: one of the real-time signals,
// which nothing else here uses, so that the ending signals' handling (SIGIO among them) is not
// involved, and which the kernel queues with the descriptor.
int break_signal() {
    return SIGRTMIN;
}

// Async-signal-safe: lets the lease go at once, so that the opener waits for nothing, and
// remembers that the file may now be written.
void on_break(int /*signal*/, siginfo_t* /*info*/, void* /*context*/) {
    const int saved = errno;
    if (lease_fd >= 0 && kept == 0) {
        (void)fcntl(lease_fd, F_SETLEASE, F_UNLCK); // the lease is gone either way
        lease_fd = -1;
    }
    broken = 1;
    errno = saved;
}

bool set_handler() {
    if (handler_set) {
        return true;
    }
    struct sigaction action {};
    action.sa_sigaction = on_break;
    // Restarted, so that no read or write of the run fails for it.
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    handler_set = sigaction(break_signal(), &action, nullptr) == 0;
    return handler_set;
}

} // namespace

Lease take_lease(sys::File fd) {
    drop_lease();
    broken = 0;
    // Asked each time: letting a lease go clears the signal its break was to send (a break would
    // then send SIGIO, which ends the run).
    if (!set_handler() || fcntl(fd, F_SETSIG, break_signal()) != 0) {
        return Lease::none;
    }
    lease_fd = fd;
    if (fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
        return Lease::granted;
    }
    const int error = errno;
    lease_fd = -1;
    return error == EAGAIN ? Lease::open_elsewhere : Lease::none;
}

void keep_lease_on_break(bool keep) {
    kept = keep ? 1 : 0;
}

// A break under way shows at once in the lease's own state, before its signal is taken.
bool lease_broken() {
    const int fd = lease_fd;
    return broken != 0 || (fd >= 0 && fcntl(fd, F_GETLEASE) != F_RDLCK);
}

void drop_lease() {
    kept = 0;
    const int fd = lease_fd;
    lease_fd = -1;
    if (fd >= 0) {
        (void)fcntl(fd, F_SETLEASE, F_UNLCK); // a lease let go cannot fail in a way that matters
    }
}

} // namespace driver
