// The engine's calls on the operating system on Linux and other POSIX systems.
#include "cipher/system.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <string.h> // NOLINT(modernize-deprecated-headers): explicit_bzero
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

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

bool start_quiet_thread(std::thread& thread, void (*body)(void*), void* argument,
                        const char* name) {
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
    bool started = true;
    try {
        thread = std::thread(body, argument);
    } catch (const std::system_error&) {
        started = false; // the system gave no thread
    }
    if (started) {
        (void)pthread_setname_np(thread.native_handle(), name); // a name for ps and /proc only
    }
    (void)pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return started;
}

int file_size(int fd, std::uint64_t& size) {
    struct stat status {};
    size = 0;
    if (fstat(fd, &status) != 0) {
        return errno;
    }
    size = static_cast<std::uint64_t>(status.st_size);
    return 0;
}

long read_at(int fd, void* bytes, std::size_t count, std::uint64_t offset, int& error) {
    const ssize_t got = pread(fd, bytes, count, static_cast<off_t>(offset));
    error = got < 0 ? errno : 0;
    return static_cast<long>(got);
}

// sync_file_range is Linux's alone; elsewhere the later sync does all the work.
void start_writeback(int fd) {
#ifdef __linux__
    (void)sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#else
    (void)fd;
#endif
}

} // namespace cipher::detail
