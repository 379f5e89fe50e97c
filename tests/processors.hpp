#pragma once
// The processors this process may run on, as its affinity mask gives them (1 if it cannot be
// read): what the engine counts when it starts its workers, counted here on the tests' side.
#include <bit>
#include <cstddef>
#include <cstdint>
#ifdef _WIN32
#include <windows.h>
#else
#include <sched.h>
#endif

namespace test_processors {

inline std::size_t available() {
#ifdef _WIN32
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    return GetProcessAffinityMask(GetCurrentProcess(), &process, &system) != 0
               ? static_cast<std::size_t>(std::popcount(static_cast<std::uint64_t>(process)))
               : 1;
#else
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? static_cast<std::size_t>(CPU_COUNT(&set))
                                                       : 1;
#endif
}

} // namespace test_processors
