#pragma once
// How many of the engine's threads the overlapped pass lets its cipher calls use, chosen anew
// after each window of WINDOW_BUFFERS reads from what the window took: a thread more only where it
// makes the cipher faster and costs little more time on the processors than the window before it
// did with one thread fewer. Pure: the pass keeps the state and sets what is returned.
#include <cstddef>
#include <cstdint>

namespace filepass {

inline constexpr std::uint64_t WINDOW_BUFFERS = 32;

// What one window took.
struct Window {
    std::uint64_t busy_ns = 0;    // the calling thread's time in the cipher
    std::uint64_t elapsed_ns = 0; // the window's time, the waits for the reader among it
    // The time on a processor of every thread of the cipher in it, the calling thread's among
    // them (cipher::detail::thread_processor_time's unit); 0 where the system cannot tell.
    std::uint64_t processor_time = 0;
};

// What the choice remembers from one window to the next; {} at the start of a pass.
struct ThreadChoice {
    Window before_raise;      // the window before a thread was added, while that is judged
    std::uint64_t hold = 0;   // windows left before one may be added again
    std::uint64_t steady = 0; // windows since the threads last changed
};

// The threads for the next window (1 to most), given the window just ended at `now` threads.
std::size_t choose_cipher_threads(ThreadChoice& choice, std::size_t now, std::size_t most,
                                  const Window& window);

} // namespace filepass
