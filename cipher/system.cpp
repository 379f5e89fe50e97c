#include "cipher/system.hpp"

#include <algorithm>
#include <bit>
#include <csignal>
#include <cstdint>
#include <ctime>
#ifdef _WIN32
#include <windows.h>
#else
#include <sched.h>
#include <string.h> // NOLINT(modernize-deprecated-headers): explicit_bzero
#endif

namespace cipher::detail {

void wipe(void* bytes, std::size_t size) {
#ifdef _WIN32
    SecureZeroMemory(bytes, size);
#else
    explicit_bzero(bytes, size);
#endif
}

std::size_t processors_available() {
#ifdef _WIN32
    DWORD_PTR mask = 0;
    DWORD_PTR system_mask = 0;
    const int count = GetProcessAffinityMask(GetCurrentProcess(), &mask, &system_mask) != 0
                          ? std::popcount(static_cast<std::uint64_t>(mask))
                          : 1;
#else
    cpu_set_t set;
    CPU_ZERO(&set);
    const int count = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
#endif
    return static_cast<std::size_t>(std::max(count, 1));
}

std::uint64_t thread_processor_time() {
#ifdef _WIN32
    // The thread's times that GetThreadTimes gives are counted in whole clock ticks (some 15 ms),
    // longer than the work compared; the cycle count is exact.
    ULONG64 cycles = 0;
    return QueryThreadCycleTime(GetCurrentThread(), &cycles) != 0 ? cycles : 0;
#else
    constexpr std::uint64_t NANOSECONDS_PER_SECOND = 1'000'000'000;
    timespec now{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0) {
        return 0;
    }
    return static_cast<std::uint64_t>(now.tv_sec) * NANOSECONDS_PER_SECOND +
           static_cast<std::uint64_t>(now.tv_nsec);
#endif
}

namespace {

bool start_named_thread(pthread_t& thread, void* (*body)(void*), void* argument, const char* name) {
    const bool started = pthread_create(&thread, nullptr, body, argument) == 0;
    if (started) {
        (void)pthread_setname_np(thread, name); // a name for ps and /proc only
    }
    return started;
}

} // namespace

#ifdef _WIN32
bool start_quiet_thread(pthread_t& thread, void* (*body)(void*), void* argument, const char* name) {
    return start_named_thread(thread, body, argument, name);
}
#else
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
    const bool started = start_named_thread(thread, body, argument, name);
    (void)pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return started;
}
#endif

} // namespace cipher::detail
