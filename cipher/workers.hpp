#pragma once
// Worker threads that share a long multi-block call: the call is cut into parts of whole
// batches, the workers take every part but the last, the calling thread takes the last and
// returns once all are done. The workers only compute and wait: they take no signal meant for
// the process (start_quiet_thread, system.hpp). Used by des.cpp, by the file pass (which sets how
// many threads a call may use) and by the engine's tests.
#include <cstddef>
#include <cstdint>

namespace cipher::detail {

// The fewest blocks a call shares out (256 KiB): below it the parts would cost more to hand out
// than they save.
inline constexpr std::size_t SHARED_CALL_BLOCKS = 32768;
// At most this many threads, the caller's among them, work on one call.
inline constexpr std::size_t MOST_THREADS = 4;
// Each worker's thread name, as ps and /proc show it.
inline constexpr const char* WORKER_NAME = "kalmo-cipher";

// A one-thread multi-block transform, as encrypt_blocks is.
using BlocksFunction = void (*)(const std::uint8_t* in, std::uint8_t* out, std::size_t count);

// Runs transform over count blocks, shared among the calling thread and the workers where count
// is at least SHARED_CALL_BLOCKS and call_threads() is above 1, else on the calling thread
// alone. The first such call starts one worker fewer than the processors this process may run
// on, at most MOST_THREADS - 1; where a worker cannot be started the others share its part, and
// with none the caller does all. Not reentrant: one call at a time, from one thread.
void share_blocks(BlocksFunction transform, const std::uint8_t* in, std::uint8_t* out,
                  std::size_t count);

// How many threads, the caller's among them, the shared calls from now on may use: 1 (the caller
// alone) to MOST_THREADS, a value outside taken as the nearer end; MOST_THREADS until set. Set
// from the thread that makes the calls, between calls.
void set_call_threads(std::size_t threads);
std::size_t call_threads();

// The workers started so far (none before the first call that shares).
std::size_t workers_running();

// The workers' time on a processor in the parts they have done so far, all together, in
// thread_processor_time's unit (system.hpp); 0 before the first call that shares.
std::uint64_t workers_processor_time();

} // namespace cipher::detail
