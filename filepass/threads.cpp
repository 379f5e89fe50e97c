// One more thread where the calling thread hardly waited for the reader (the cipher is the
// slowest step, and the reads and writes could go faster), one fewer where, by its busy time
// scaled to one thread fewer, that would still keep up with margin.
//
// A thread added is judged on the window after it, against the window before it: taken back, and
// none added for a while, where the cipher was not faster by most of what one more thread should
// give (as on a busy machine), or where its threads together took over 110% of the time on a
// processor that the window before took. The second is the price of the parts' hand-over, and of
// a processor slower than the others (some virtual machines' processors run at different speeds
// from minute to minute, so that one worker can double the cost of its part). The two windows
// judged are next to each other, as the speeds change within a pass: a bar kept from earlier in it
// would be too low or too high by then. So that threads kept stay judged as the speeds change, one
// is given up for a window after every PROBE_WINDOWS without a change; the cipher is then the
// slowest step again, and the thread added back is judged as any other.
#include "filepass/threads.hpp"

#include <algorithm>

namespace filepass {

namespace {

constexpr std::uint64_t MOST_IDLE_PER_MILLE = 20;   // "hardly waited": under 2% of the time
constexpr std::uint64_t FEWER_LOAD_PER_MILLE = 900; // one fewer may fill 90% of the time
constexpr std::uint64_t PAID_PER_MILLE = 1150;      // a thread added pays if it leaves the busy
                                                    // time under 115% of the ideal
constexpr std::uint64_t MOST_TIME_PER_MILLE = 1100; // and the threads' time on a processor under
                                                    // 110% of the window's before
constexpr std::uint64_t HOLD_WINDOWS = 8;           // none added for 64 MiB after one that did not
constexpr std::uint64_t PROBE_WINDOWS = 16;         // one given up for a window after 128 MiB
constexpr std::uint64_t PER_MILLE = 1000;

// Whether the thread added before `after` failed to pay, at `now` threads.
bool raise_failed(const Window& before, const Window& after, std::size_t now) {
    if (after.busy_ns * now * PER_MILLE > before.busy_ns * (now - 1) * PAID_PER_MILLE) {
        return true;
    }
    return before.processor_time != 0 && after.processor_time != 0 &&
           after.processor_time * PER_MILLE > before.processor_time * MOST_TIME_PER_MILLE;
}

} // namespace

std::size_t choose_cipher_threads(ThreadChoice& choice, std::size_t now, std::size_t most,
                                  const Window& window) {
    if (choice.hold > 0) {
        --choice.hold;
    }
    const Window before = choice.before_raise;
    choice.before_raise = {};
    const std::uint64_t idle_ns =
        window.elapsed_ns > window.busy_ns ? window.elapsed_ns - window.busy_ns : 0;
    const bool cipher_slowest = idle_ns * PER_MILLE < window.elapsed_ns * MOST_IDLE_PER_MILLE;
    const bool probe = now > 1 && choice.steady + 1 >= PROBE_WINDOWS;
    const bool fewer_keep_up =
        now > 1 && !cipher_slowest &&
        window.busy_ns * now * PER_MILLE < window.elapsed_ns * (now - 1) * FEWER_LOAD_PER_MILLE;
    std::size_t next = now;
    if (before.busy_ns != 0 && raise_failed(before, window, now)) {
        choice.hold = HOLD_WINDOWS;
        next = now - 1;
    } else if (probe || fewer_keep_up) {
        next = now - 1;
    } else if (cipher_slowest && choice.hold == 0 && now < most) {
        choice.before_raise = window;
        choice.before_raise.busy_ns = std::max<std::uint64_t>(window.busy_ns, 1);
        next = now + 1;
    }
    choice.steady = next == now ? choice.steady + 1 : 0;
    return next;
}

} // namespace filepass
