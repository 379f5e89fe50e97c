// The engine's calls on the operating system on Linux and other POSIX systems.
#include "cipher/system.hpp"

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <pthread.h>
#include <sched.h>
#include <string.h> // NOLINT(modernize-deprecated-headers): explicit_bzero

namespace cipher::detail {

void wipe(void* bytes, std::size_t size) {
    explicit_bzero(bytes, size);
}

std::size_t processors_available() {
    cpu_set_t set;
    CPU_ZERO(&set);
    const int count = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    return static_cast<std::size_t>(std::max(count, 1));
}

std::uint64_t thread_processor_time() {
    constexpr std::uint64_t NANOSECONDS_PER_SECOND = 1'000'000'000;
    timespec now{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0) {
        return 0;
    }
    return static_cast<std::uint64_t>(now.tv_sec) * NANOSECONDS_PER_SECOND +
           static_cast<std::uint64_t>(now.tv_nsec);
}

bool start_quiet_thread(pthread_t& thread, void* (*body)(void*), void* argument, const char* name) {
    sigset_t blocked;
    sigfillset(&blocked);
    for (const int own_fault : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGABRT}) {
        sigdelset(&blocked, own_fault);
    }
    // The new thread starts with the mask of the one that creates it.
    sigset_t before;
    if (pthread_sigmask(SIG_BLOCK, &blocked, &before) != 0) {
        return false;
    }
    const bool started = pthread_create(&thread, nullptr, body, argument) == 0;
    if (started) {
        (void)pthread_setname_np(thread, name); // a name for ps and /proc only
    }
    (void)pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return started;
}

} // namespace cipher::detail
