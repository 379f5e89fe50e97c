// The engine's calls on the operating system on Windows.
#include "cipher/system.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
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
bool start_quiet_thread(pthread_t& thread, void* (*body)(void*), void* argument, const char* name) {
    const bool started = pthread_create(&thread, nullptr, body, argument) == 0;
    if (started) {
        (void)pthread_setname_np(thread, name); // a name for a debugger only
    }
    return started;
}

} // namespace cipher::detail
