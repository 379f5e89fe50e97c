// The workers wait on a call number; the caller fills in the parts, raises the number and wakes
// them, takes its own part, then waits for the count of parts outstanding to reach zero. Atomics
// alone carry the hand-over: they have no destructor, so a worker still waiting when the
// program exits holds nothing that exit tears down.
#include "cipher/workers.hpp"

#include "cipher/des.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <pthread.h>
#include <sched.h>

namespace cipher::detail {

namespace {

struct Part {
    const std::uint8_t* in = nullptr;
    std::uint8_t* out = nullptr;
    std::size_t count = 0;
};

// Part i of the current call is worker i's; the caller's own part, the last, is not kept here.
std::array<Part, MOST_THREADS - 1> parts;
BlocksFunction current_transform = nullptr;
std::atomic<std::uint32_t> call_number{0};
std::atomic<std::uint32_t> parts_outstanding{0};
std::size_t workers_started = 0;
bool workers_tried = false;

std::size_t processors_available() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) {
        return 1;
    }
    return static_cast<std::size_t>(std::max(CPU_COUNT(&set), 1));
}

// part_of_mine: the worker's own entry of parts.
void* worker_main(void* part_of_mine) {
    const auto* mine = static_cast<const Part*>(part_of_mine);
    std::uint32_t seen = 0;
    for (;;) {
        call_number.wait(seen, std::memory_order_acquire);
        seen = call_number.load(std::memory_order_acquire);
        const Part part = *mine;
        current_transform(part.in, part.out, part.count);
        if (parts_outstanding.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            parts_outstanding.notify_one();
        }
    }
}

// Starts the workers, each blocking every signal that does not come from its own faults, so
// that the process's signals reach the thread that runs the program.
void start_workers() {
    workers_tried = true;
    const std::size_t threads = std::min(processors_available(), MOST_THREADS);
    sigset_t blocked;
    sigfillset(&blocked);
    for (const int own_fault : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGABRT}) {
        sigdelset(&blocked, own_fault);
    }
    sigset_t before;
    if (pthread_sigmask(SIG_BLOCK, &blocked, &before) != 0) {
        return;
    }
    for (std::size_t i = 0; i + 1 < threads; ++i) {
        pthread_t thread{};
        if (pthread_create(&thread, nullptr, worker_main, &parts.at(i)) != 0) {
            break;
        }
        (void)pthread_setname_np(thread, WORKER_NAME); // a name for ps and /proc only
        (void)pthread_detach(thread);
        ++workers_started;
    }
    (void)pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

} // namespace

void share_blocks(BlocksFunction transform, const std::uint8_t* in, std::uint8_t* out,
                  std::size_t count) {
    if (count >= SHARED_CALL_BLOCKS && !workers_tried) {
        start_workers();
    }
    const std::size_t workers = workers_started;
    if (count < SHARED_CALL_BLOCKS || workers == 0) {
        transform(in, out, count);
        return;
    }
    // Every worker's part is a whole number of the widest batches; the caller's takes the rest.
    const std::size_t threads = workers + 1;
    const std::size_t batches = count / WIDEST_BATCH;
    const std::size_t share = (batches + threads - 1) / threads * WIDEST_BATCH;
    std::size_t done = 0;
    for (std::size_t i = 0; i < workers; ++i) {
        const std::size_t n = std::min(share, count - done);
        parts.at(i) = {in + BLOCK_SIZE * done, out + BLOCK_SIZE * done, n};
        done += n;
    }
    current_transform = transform;
    parts_outstanding.store(static_cast<std::uint32_t>(workers), std::memory_order_relaxed);
    call_number.fetch_add(1, std::memory_order_release);
    call_number.notify_all();
    transform(in + BLOCK_SIZE * done, out + BLOCK_SIZE * done, count - done);
    for (std::uint32_t left = parts_outstanding.load(std::memory_order_acquire); left != 0;
         left = parts_outstanding.load(std::memory_order_acquire)) {
        parts_outstanding.wait(left, std::memory_order_acquire);
    }
}

std::size_t workers_running() {
    return workers_started;
}

} // namespace cipher::detail
