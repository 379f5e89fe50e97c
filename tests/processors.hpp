#pragma once
// The processors this process may run on, as its affinity mask gives them (1 if it cannot be
// read): what the engine counts when it starts its workers, counted here on the tests' side.
#include <cstddef>
#include <sched.h>

namespace test_processors {

inline std::size_t available() {
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? static_cast<std::size_t>(CPU_COUNT(&set))
                                                       : 1;
}

} // namespace test_processors
