// The hand-over is a mutex with a condition variable for each worker and one for the caller:
// the caller fills in the parts, raises each worker's call number and wakes it, takes its own
// part, then waits for the count of parts outstanding to reach zero. All of it lives in storage
// that is built once and never destroyed, so a worker still waiting when the program exits holds
// nothing that exit tears down. (The waits of C++20 atomics would do without the storage, but
// some C libraries' threads lose their wake-ups.)
#include "cipher/workers.hpp"

#include "cipher/des.hpp"
#include "cipher/system.hpp"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <new>
#include <thread>

namespace cipher::detail {

namespace {

struct Part {
    const std::uint8_t* in = nullptr;
    std::uint8_t* out = nullptr;
    std::size_t count = 0;
};

struct Worker {
    Part part;              // its part of the current call
    std::uint32_t call = 0; // raised for each call the worker takes a part of
    std::condition_variable wake;
};

// What the caller and the workers share, under `lock`.
struct Handover {
    std::mutex lock;
    std::array<Worker, MOST_THREADS - 1> workers;
    BlocksFunction transform = nullptr;
    std::size_t parts_outstanding = 0;
    std::condition_variable all_done;
    std::uint64_t workers_time = 0; // the workers' time on a processor in their parts so far
};

alignas(Handover) std::array<std::byte, sizeof(Handover)> handover_storage;
Handover* handover = nullptr; // built in handover_storage by the first call that shares

std::size_t workers_started = 0;
bool workers_tried = false;
std::size_t threads_per_call = MOST_THREADS;

// worker: the worker's own entry of handover->workers.
void worker_main(void* worker) {
    Worker& me = *static_cast<Worker*>(worker);
    Handover& h = *handover;
    std::uint32_t seen = 0;
    std::unique_lock held(h.lock);
    for (;;) {
        me.wake.wait(held, [&] { return me.call != seen; });
        seen = me.call;
        const Part part = me.part;
        const BlocksFunction transform = h.transform;
        held.unlock();
        const std::uint64_t began = thread_processor_time();
        transform(part.in, part.out, part.count);
        const std::uint64_t ended = thread_processor_time();
        held.lock();
        h.workers_time += ended - began;
        if (--h.parts_outstanding == 0) {
            h.all_done.notify_one();
        }
    }
}

void start_workers() {
    workers_tried = true;
    handover = new (handover_storage.data()) Handover{};
    const std::size_t threads = std::min(processors_available(), MOST_THREADS);
    for (std::size_t i = 0; i + 1 < threads; ++i) {
        std::thread thread;
        if (!start_quiet_thread(thread, worker_main, &handover->workers.at(i), WORKER_NAME)) {
            break;
        }
        thread.detach();
        ++workers_started;
    }
}

} // namespace

void share_blocks(BlocksFunction transform, const std::uint8_t* in, std::uint8_t* out,
                  std::size_t count) {
    if (count < SHARED_CALL_BLOCKS || threads_per_call < 2) {
        transform(in, out, count);
        return;
    }
    if (!workers_tried) {
        start_workers();
    }
    const std::size_t workers = std::min(workers_started, threads_per_call - 1);
    if (workers == 0) {
        transform(in, out, count);
        return;
    }
    // Every worker's part is a whole number of WIDEST_BATCH blocks (on the AVX-512 path a part of
    // an odd number of them leaves one to the narrower path); the caller's takes the rest.
    Handover& h = *handover;
    const std::size_t threads = workers + 1;
    const std::size_t batches = count / WIDEST_BATCH;
    const std::size_t share = (batches + threads - 1) / threads * WIDEST_BATCH;
    std::size_t done = 0;
    {
        const std::lock_guard held(h.lock);
        for (std::size_t i = 0; i < workers; ++i) {
            const std::size_t n = std::min(share, count - done);
            Worker& w = h.workers.at(i);
            w.part = {in + BLOCK_SIZE * done, out + BLOCK_SIZE * done, n};
            ++w.call;
            done += n;
        }
        h.transform = transform;
        h.parts_outstanding = workers;
    }
    for (std::size_t i = 0; i < workers; ++i) {
        h.workers.at(i).wake.notify_one();
    }
    transform(in + BLOCK_SIZE * done, out + BLOCK_SIZE * done, count - done);
    std::unique_lock held(h.lock);
    h.all_done.wait(held, [&] { return h.parts_outstanding == 0; });
}

void set_call_threads(std::size_t threads) {
    threads_per_call = std::clamp<std::size_t>(threads, 1, MOST_THREADS);
}

std::size_t call_threads() {
    return threads_per_call;
}

std::size_t workers_running() {
    return workers_started;
}

std::uint64_t workers_processor_time() {
    if (handover == nullptr) {
        return 0;
    }
    const std::lock_guard held(handover->lock);
    return handover->workers_time;
}

} // namespace cipher::detail
