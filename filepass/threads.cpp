// One more thread where the calling thread hardly waited for the reader (the cipher is the
// slowest step, and the reads and writes could go faster), one fewer where, by its busy time
// scaled to one thread fewer, that would still keep up with margin. A thread added that does not
// pay (the next window's cipher not faster by most of what one more thread should give, as on a
// busy machine) is taken back, and none is added for a while. So is one where the window's
// threads together took over 110% of the processor time of the last window at one thread: the
// parts' hand-over, and a processor slower than the caller's (some virtual machines' processors
// run at different speeds from minute to minute), cost more than the wall time they save is worth.
#include "filepass/threads.hpp"

#include <algorithm>

namespace filepass {

namespace {

constexpr std::uint64_t MOST_IDLE_PER_MILLE = 20;   // "hardly waited": under 2% of the time
constexpr std::uint64_t FEWER_LOAD_PER_MILLE = 900; // one fewer may fill 90% of the time
constexpr std::uint64_t PAID_PER_MILLE = 1150;      // a thread added pays if it leaves the busy
                                                    // time under 115% of the ideal
constexpr std::uint64_t HOLD_WINDOWS = 8;           // none added for 64 MiB after one that did not
constexpr std::uint64_t MOST_TIME_PER_MILLE = 1100; // the threads' processor time at most 110% of
                                                    // one thread's
constexpr std::uint64_t PER_MILLE = 1000;

} // namespace

std::size_t choose_cipher_threads(ThreadChoice& choice, std::size_t now, std::size_t most,
                                  const Window& window) {
    const std::uint64_t busy_ns = window.busy_ns;
    const std::uint64_t elapsed_ns = window.elapsed_ns;
    if (choice.hold > 0) {
        --choice.hold;
    }
    if (now == 1) {
        choice.one_thread_time = window.processor_time;
    }
    const bool too_dear =
        now > 1 && window.processor_time != 0 && choice.one_thread_time != 0 &&
        window.processor_time * PER_MILLE > choice.one_thread_time * MOST_TIME_PER_MILLE;
    const std::uint64_t before = choice.busy_before_raise;
    choice.busy_before_raise = 0;
    if (too_dear ||
        (before != 0 && busy_ns * now * PER_MILLE > before * (now - 1) * PAID_PER_MILLE)) {
        choice.hold = HOLD_WINDOWS;
        return now - 1;
    }
    const std::uint64_t idle_ns = elapsed_ns > busy_ns ? elapsed_ns - busy_ns : 0;
    if (idle_ns * PER_MILLE < elapsed_ns * MOST_IDLE_PER_MILLE) {
        if (choice.hold == 0 && now < most) {
            choice.busy_before_raise = std::max<std::uint64_t>(busy_ns, 1);
            return now + 1;
        }
    } else if (now > 1 &&
               busy_ns * now * PER_MILLE < elapsed_ns * (now - 1) * FEWER_LOAD_PER_MILLE) {
        return now - 1;
    }
    return now;
}

} // namespace filepass
