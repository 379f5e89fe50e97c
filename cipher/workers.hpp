#pragma once
// Worker threads that share a long multi-block call: the call is cut into parts of whole
// batches, the workers take every part but the last, the calling thread takes the last and
// returns once all are done. The workers only compute: they take no signal meant for the
// process and call nothing in the C library. Used by des.cpp and the engine's tests.
#include <cstddef>
#include <cstdint>

namespace cipher::detail {

// The fewest blocks a call shares out (128 KiB): below it the parts would cost more to hand out
// than they save.
inline constexpr std::size_t SHARED_CALL_BLOCKS = 16384;
// At most this many threads, the caller's among them, work on one call.
inline constexpr std::size_t MOST_THREADS = 4;

// A one-thread multi-block transform, as encrypt_blocks is.
using BlocksFunction = void (*)(const std::uint8_t* in, std::uint8_t* out, std::size_t count);

// Runs transform over count blocks, shared among the calling thread and the workers where count
// is at least SHARED_CALL_BLOCKS and thread_limit is above 1, else on the calling thread alone.
// The first shared call starts the workers; where a worker cannot be started the others share
// its part. Not reentrant: one call at a time, from one thread.
void share_blocks(BlocksFunction transform, const std::uint8_t* in, std::uint8_t* out,
                  std::size_t count);

// How many threads share a call: set on first use to the processors this process may run on,
// at most MOST_THREADS. The tests lower it to 1 to hold the shared calls to the unshared.
extern std::size_t thread_limit;

} // namespace cipher::detail
