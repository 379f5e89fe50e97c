// The overlapped pass's choice of the engine's threads, window by window: a thread more where the
// cipher is the slowest step, kept only where the next window shows it paid in wall time and cost
// little more time on the processors than the window before it; one given up now and then to
// judge it again; one fewer where the cipher has time to spare; and where no time on a processor
// is known, the wall time alone.
#include "filepass/threads.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using filepass::choose_cipher_threads;
using filepass::ThreadChoice;
using filepass::Window;

constexpr std::size_t MOST = 4;
constexpr std::uint64_t MS = 1'000'000;

// A window whose cipher is never waited for: busy the whole window.
Window busy(std::uint64_t busy_ms, std::uint64_t processor_ms) {
    return {busy_ms * MS, busy_ms * MS, processor_ms * MS};
}

struct Step {
    Window window;
    std::size_t next; // the threads chosen after it
};

struct Case {
    std::string name;
    std::vector<Step> steps; // from one thread and a fresh choice
};

// first, then the window `repeated` `times` over (each choosing `threads`), then last.
std::vector<Step> steps(std::vector<Step> first, Window repeated, std::size_t threads,
                        std::size_t times, const std::vector<Step>& last) {
    first.insert(first.end(), times, Step{repeated, threads});
    first.insert(first.end(), last.begin(), last.end());
    return first;
}

// The threads a window is at are those chosen after the one before it (1 at the start).
void run(const Case& c) {
    ThreadChoice choice{};
    std::size_t now = 1;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const Step& step = c.steps.at(i);
        now = choose_cipher_threads(choice, now, MOST, step.window);
        ASSERT_EQ(now, step.next) << c.name << ", after window " << i;
    }
}

TEST(ThreadChoice, KeepsAThreadOnlyWhereItPaysInWallAndProcessorTime) {
    const std::vector<Case> cases = {
        {"threads that halve the wall time at the same processor time climb to the most",
         {{busy(8, 8), 2}, {busy(4, 8), 3}, {busy(3, 8), 4}, {busy(2, 8), 4}}},
        {"a thread that saves no wall time is taken back, and none is tried for 8 windows",
         steps({{busy(8, 8), 2}, {busy(8, 8), 1}}, busy(8, 8), 1, 7, {{busy(8, 8), 2}})},
        {"a thread that halves the wall time at 120% of the processor time before is taken back",
         {{busy(8, 8), 2}, {busy(4, 10), 1}, {busy(8, 8), 1}}},
        {"at 109% it is kept", {{busy(8, 100), 2}, {busy(4, 109), 3}}},
        {"each thread is judged against the window just before it, not one long before it (the "
         "processors' speeds change)",
         steps({{busy(8, 8), 2}, {busy(4, 8), 3}, {busy(3, 16), 2}}, busy(4, 12), 2, 7,
               {{busy(4, 12), 3}, {busy(3, 13), 4}})},
        {"after 16 windows without a change one thread is given up for a window, and a thread "
         "that has grown dear is not taken back",
         steps({{busy(8, 10), 2}, {busy(4, 10), 3}, {busy(3, 10), 4}, {busy(2, 10), 4}},
               busy(2, 14), 4, 14,
               {{busy(2, 14), 3}, {busy(3, 10), 4}, {busy(2, 14), 3}, {busy(3, 10), 3}})},
        {"one that has not grown dear is",
         steps({{busy(8, 10), 2}, {busy(4, 10), 3}, {busy(3, 10), 4}, {busy(2, 10), 4}},
               busy(2, 10), 4, 14, {{busy(2, 10), 3}, {busy(3, 10), 4}, {busy(2, 10), 4}})},
        {"with no processor time known, the wall time alone decides",
         {{busy(8, 0), 2}, {busy(4, 0), 3}, {busy(3, 0), 4}}},
        {"a cipher that waits for the reader takes no thread, and gives one back where it has "
         "time to spare",
         {{{8 * MS, 16 * MS, 8 * MS}, 1},
          {busy(8, 8), 2},
          {busy(4, 8), 3},
          {{3 * MS, 8 * MS, 8 * MS}, 2},
          {{4 * MS, 8 * MS, 8 * MS}, 2}}},
    };
    for (const Case& c : cases) {
        run(c);
    }
}

} // namespace
