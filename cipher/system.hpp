#pragma once
// The engine's calls on the operating system, each in one form for POSIX systems and one for
// Windows (system.cpp): a wipe the compiler keeps, the processors this process may run on, a
// thread started apart from the process's signals, and a thread's own time on a processor. Used
// by the engine and by the file pass.
#include <cstddef>
#include <cstdint>
#include <pthread.h>

namespace cipher::detail {

// Zeroes size bytes at bytes in a way the compiler keeps, though nothing reads them after.
void wipe(void* bytes, std::size_t size);

// The processors this process may run on, as its affinity mask gives them; 1 where the mask
// cannot be read.
std::size_t processors_available();

// The calling thread's time on a processor so far, in a unit of the system's that is the same for
// every thread of the process (nanoseconds on POSIX systems, the processor's cycles on Windows),
// for comparing the costs of work done on different threads; 0 where the system cannot tell.
std::uint64_t thread_processor_time();

// Starts a joinable thread running body(argument) that blocks every signal but those of its own
// faults, so that the process's signals reach the thread that runs the program; name is for ps
// and /proc. (Windows sends a thread no such signal: it starts as it is.) Returns false, with no
// thread started, where the system refuses one.
bool start_quiet_thread(pthread_t& thread, void* (*body)(void*), void* argument, const char* name);

} // namespace cipher::detail
