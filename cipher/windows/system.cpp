// The engine's calls on the operating system on Windows.
#include "cipher/system.hpp"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <io.h>
#include <pthread.h>
#include <sys/stat.h>
#include <system_error>
#include <windows.h>

namespace cipher::detail {

void wipe(void* bytes, std::size_t size) {
    SecureZeroMemory(bytes, size);
}

std::size_t processors_available() {
    DWORD_PTR mask = 0;
    DWORD_PTR system_mask = 0;
    const int count = GetProcessAffinityMask(GetCurrentProcess(), &mask, &system_mask) != 0
                          ? std::popcount(static_cast<std::uint64_t>(mask))
                          : 1;
    return static_cast<std::size_t>(std::max(count, 1));
}

// The thread's times that GetThreadTimes gives are counted in whole clock ticks (some 15 ms),
// longer than the work compared; the cycle count is exact.
std::uint64_t thread_processor_time() {
    ULONG64 cycles = 0;
    return QueryThreadCycleTime(GetCurrentThread(), &cycles) != 0 ? cycles : 0;
}

// Windows sends a thread no signal of the process's: the thread starts as it is.
bool start_quiet_thread(std::thread& thread, void (*body)(void*), void* argument,
                        const char* name) {
    try {
        thread = std::thread(body, argument);
    } catch (const std::system_error&) {
        return false; // the system gave no thread
    }
    (void)pthread_setname_np(thread.native_handle(), name); // a name for a debugger only
    return true;
}

int file_size(int fd, std::uint64_t& size) {
    struct _stat64 status {};
    size = 0;
    if (_fstat64(fd, &status) != 0) {
        return errno;
    }
    size = static_cast<std::uint64_t>(status.st_size);
    return 0;
}

// Windows has no pread, and its read at an offset moves the position, so the position is taken
// first and put back after: the stream reads on from it.
long read_at(int fd, void* bytes, std::size_t count, std::uint64_t offset, int& error) {
    const auto at = static_cast<__int64>(offset);
    const __int64 was = _lseeki64(fd, 0, SEEK_CUR);
    const long got = was >= 0 && _lseeki64(fd, at, SEEK_SET) == at
                         ? _read(fd, bytes, static_cast<unsigned>(count))
                         : -1;
    error = got < 0 ? errno : 0;
    if (_lseeki64(fd, was, SEEK_SET) != was) {
        error = errno;
        return -1;
    }
    return got;
}

// The system writes a file out when it will; the later sync does all the work.
void start_writeback(int /*fd*/) {}

} // namespace cipher::detail
