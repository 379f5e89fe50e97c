// The long multi-block calls that the engine shares among its worker threads: the same bytes as
// OpenSSL's DES on every path, at the lengths where the sharing starts and where parts end off a
// batch, in place and apart; a hand-over that gives every part once, call after call; and
// workers that leave the process's signals to its own thread.
#include "cipher/bitslice.hpp"
#include "cipher/des.hpp"
#include "cipher/system.hpp"
#include "cipher/workers.hpp"

#include "des_oracle.hpp"
#include "processors.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

using namespace cipher::detail;
using cipher::BLOCK_SIZE;
using cipher::WIDEST_BATCH;
using Bytes = std::vector<std::uint8_t>;

Bytes random_bytes(std::size_t n, std::mt19937_64& rng) {
    Bytes b(n);
    for (auto& x : b) {
        x = static_cast<std::uint8_t>(rng());
    }
    return b;
}

// Restores the engine's choice of path, which a test changes.
class SharedCalls : public testing::Test {
  protected:
    void TearDown() override { widest_batch = saved_batch_; }

  private:
    std::size_t saved_batch_ = widest_batch;
};

TEST_F(SharedCalls, GiveOpenSslsBlocksOnEveryPathInPlaceAndApart) {
    const std::vector<std::size_t> counts = {
        SHARED_CALL_BLOCKS - 1, SHARED_CALL_BLOCKS, SHARED_CALL_BLOCKS + 1,
        SHARED_CALL_BLOCKS + WIDEST_BATCH - 1, 3 * SHARED_CALL_BLOCKS + 37};
    const std::size_t most = 3 * SHARED_CALL_BLOCKS + 37;
    std::mt19937_64 rng(2026);
    std::vector<std::size_t> paths = {BATCH_64, BATCH_128};
    if (processor_has_avx2()) {
        paths.push_back(BATCH_AVX2);
    }
    for (const std::size_t path : paths) {
        widest_batch = path;
        const Bytes key = random_bytes(cipher::KEY_SIZE, rng);
        const Bytes in = random_bytes(most * BLOCK_SIZE, rng);
        cipher::set_key(key.data());
        for (const bool enc : {true, false}) {
            Bytes want(in.size());
            for (std::size_t i = 0; i < most; ++i) {
                oracle::des_block(key.data(), in.data() + BLOCK_SIZE * i,
                                  want.data() + BLOCK_SIZE * i, enc);
            }
            const auto multi = enc ? cipher::encrypt_blocks : cipher::decrypt_blocks;
            for (const std::size_t count : counts) {
                SCOPED_TRACE(testing::Message()
                             << "path " << path << (enc ? " encrypt" : " decrypt") << ", " << count
                             << " blocks");
                const auto size = static_cast<long>(count * BLOCK_SIZE);
                const Bytes expected(want.begin(), want.begin() + size);
                Bytes apart(expected.size());
                multi(in.data(), apart.data(), count);
                EXPECT_EQ(apart, expected) << "apart";
                Bytes same(in.begin(), in.begin() + size);
                multi(same.data(), same.data(), count);
                EXPECT_EQ(same, expected) << "in place";
            }
        }
    }
}

// A new key reaches the workers, and so does a wiped one.
TEST_F(SharedCalls, WorkersUseTheKeySetLast) {
    std::mt19937_64 rng(7);
    const Bytes in = random_bytes(SHARED_CALL_BLOCKS * 2 * BLOCK_SIZE, rng);
    const std::size_t count = in.size() / BLOCK_SIZE;
    for (int round = 0; round < 3; ++round) {
        const Bytes key = random_bytes(cipher::KEY_SIZE, rng);
        cipher::set_key(key.data());
        Bytes got(in.size());
        cipher::encrypt_blocks(in.data(), got.data(), count);
        Bytes want(in.size());
        for (std::size_t i = 0; i < count; ++i) {
            oracle::des_block(key.data(), in.data() + BLOCK_SIZE * i, want.data() + BLOCK_SIZE * i,
                              true);
        }
        ASSERT_EQ(got, want) << "round " << round;
    }
    cipher::wipe_key();
    Bytes got(in.size());
    cipher::encrypt_blocks(in.data(), got.data(), count);
    const std::uint8_t zero_key[cipher::KEY_SIZE] = {};
    Bytes want(in.size());
    for (std::size_t i = 0; i < count; ++i) {
        oracle::des_block(zero_key, in.data() + BLOCK_SIZE * i, want.data() + BLOCK_SIZE * i, true);
    }
    EXPECT_EQ(got, want);
}

// Adds one to each block taken as a number: a part done twice, missed, or still running when
// the call returns shows in the count of the blocks.
void add_one(const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        std::uint64_t n = 0;
        std::memcpy(&n, in + BLOCK_SIZE * i, BLOCK_SIZE);
        ++n;
        std::memcpy(out + BLOCK_SIZE * i, &n, BLOCK_SIZE);
    }
}

// Restores the threads a call may use, which a test changes.
class HandOver : public SharedCalls {
  protected:
    void TearDown() override {
        set_call_threads(saved_threads_);
        SharedCalls::TearDown();
    }

  private:
    std::size_t saved_threads_ = call_threads();
};

// Many thousands of calls in a row, of lengths that end off a batch and with one to all the
// threads: every block is counted once per call that covers it, no more, no less; after each
// call a sample of blocks (a prime stride, so at every offset from a part's edge) already shows
// its count, and at the end every block does.
TEST_F(HandOver, EveryPartOfEveryCallIsDoneOnceBeforeTheCallReturns) {
    constexpr std::size_t CALLS = 5000;
    constexpr std::size_t SAMPLE_STRIDE = 97;
    const std::size_t longest = SHARED_CALL_BLOCKS + 3 * WIDEST_BATCH;
    Bytes blocks(longest * BLOCK_SIZE, 0);
    std::vector<std::uint64_t> counted(longest, 0);
    const auto count_of = [&](std::size_t i) {
        std::uint64_t n = 0;
        std::memcpy(&n, blocks.data() + BLOCK_SIZE * i, BLOCK_SIZE);
        return n;
    };
    std::mt19937_64 rng(99);
    for (std::size_t call = 0; call < CALLS; ++call) {
        const std::size_t count = SHARED_CALL_BLOCKS + rng() % (3 * WIDEST_BATCH);
        set_call_threads(1 + call % MOST_THREADS);
        share_blocks(add_one, blocks.data(), blocks.data(), count);
        for (std::size_t i = 0; i < count; ++i) {
            ++counted[i];
        }
        for (std::size_t i = call % SAMPLE_STRIDE; i < longest; i += SAMPLE_STRIDE) {
            ASSERT_EQ(count_of(i), counted[i]) << "call " << call << ", block " << i;
        }
        ASSERT_EQ(count_of(count - 1), counted[count - 1]) << "call " << call;
    }
    for (std::size_t i = 0; i < longest; ++i) {
        ASSERT_EQ(count_of(i), counted[i]) << "block " << i;
    }
}

// The real transforms through the same hand-over, call after call, with one to all the
// threads: each call gives the one-thread result.
TEST_F(HandOver, SharedDesCallsGiveTheOneThreadResult) {
    constexpr std::size_t CALLS = 300;
    std::mt19937_64 rng(5);
    const Bytes key = random_bytes(cipher::KEY_SIZE, rng);
    cipher::set_key(key.data());
    const std::size_t count = SHARED_CALL_BLOCKS + WIDEST_BATCH + 3;
    const Bytes in = random_bytes(count * BLOCK_SIZE, rng);
    set_call_threads(1);
    Bytes alone(in.size());
    cipher::encrypt_blocks(in.data(), alone.data(), count);
    Bytes back(in.size());
    cipher::decrypt_blocks(alone.data(), back.data(), count);
    ASSERT_EQ(back, in);
    Bytes shared(in.size());
    for (std::size_t call = 0; call < CALLS; ++call) {
        set_call_threads(2 + call % (MOST_THREADS - 1));
        const bool enc = call % 2 == 0;
        (enc ? cipher::encrypt_blocks : cipher::decrypt_blocks)(enc ? in.data() : alone.data(),
                                                                shared.data(), count);
        ASSERT_TRUE(shared == (enc ? alone : in)) << "call " << call;
    }
}

// The first call that shares starts one worker fewer than the processors this process may run
// on, at most MOST_THREADS - 1.
TEST_F(SharedCalls, StartOneWorkerFewerThanTheProcessors) {
    Bytes blocks(SHARED_CALL_BLOCKS * BLOCK_SIZE);
    cipher::encrypt_blocks(blocks.data(), blocks.data(), SHARED_CALL_BLOCKS);
    EXPECT_EQ(workers_running(), std::min(test_processors::available(), MOST_THREADS) - 1);
}

// The workers count their own time on a processor, and it is of the order of the caller's for the
// same share of the blocks: a choice of threads weighs the two together.
TEST_F(HandOver, WorkersCountTheirOwnTimeOnAProcessor) {
    if (thread_processor_time() == 0) {
        GTEST_SKIP() << "this system gives no thread's time on a processor";
    }
    set_call_threads(MOST_THREADS);
    Bytes blocks(4 * SHARED_CALL_BLOCKS * BLOCK_SIZE);
    cipher::encrypt_blocks(blocks.data(), blocks.data(), 4 * SHARED_CALL_BLOCKS);
    if (workers_running() == 0) {
        GTEST_SKIP() << "this process may run on one processor only: no workers";
    }
    const std::size_t workers = std::min(workers_running(), MOST_THREADS - 1);
    const std::uint64_t workers_before = workers_processor_time();
    const std::uint64_t own_before = thread_processor_time();
    constexpr int CALLS = 16;
    for (int i = 0; i < CALLS; ++i) {
        cipher::encrypt_blocks(blocks.data(), blocks.data(), 4 * SHARED_CALL_BLOCKS);
    }
    const std::uint64_t own = thread_processor_time() - own_before;
    const std::uint64_t theirs = workers_processor_time() - workers_before;
    // Each thread takes about the same share, so theirs is near workers x own; a processor may run
    // several times slower than another (a loaded or virtual machine), hence the wide bounds.
    constexpr std::uint64_t SLACK = 4;
    EXPECT_GT(theirs * SLACK, own * workers) << "own " << own << ", workers' " << theirs;
    EXPECT_LT(theirs, own * workers * SLACK) << "own " << own << ", workers' " << theirs;
}

// Windows sends a thread none of the process's signals: nothing to see there.
#ifndef _WIN32
// The blocked signals of a thread of this process, from /proc: bit n - 1 for signal n.
std::uint64_t blocked_signals(const std::filesystem::path& task) {
    std::ifstream status(task / "status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigBlk:", 0) == 0) {
            return std::stoull(line.substr(line.find_first_not_of(" \t", 7)), nullptr, 16);
        }
    }
    ADD_FAILURE() << "no SigBlk in " << task;
    return 0;
}

TEST_F(SharedCalls, WorkersRunAndLeaveTheProcesssSignalsToItsOwnThread) {
    if (!std::string_view(KALMO_EMULATOR).empty()) {
        GTEST_SKIP() << "under an emulator /proc/self/task lists the emulator's own threads, and "
                        "their masks are not the program's";
    }
    Bytes blocks(SHARED_CALL_BLOCKS * BLOCK_SIZE);
    cipher::encrypt_blocks(blocks.data(), blocks.data(), SHARED_CALL_BLOCKS);
    ASSERT_EQ(workers_running(), std::min(test_processors::available(), MOST_THREADS) - 1);
    if (workers_running() == 0) {
        GTEST_SKIP() << "this process may run on one processor only: no workers";
    }
    std::size_t workers = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (!std::getline(comm, name) || name != WORKER_NAME) {
            continue; // the program's own thread, or a tool's
        }
        ++workers;
        const std::uint64_t blocked = blocked_signals(task.path());
        SCOPED_TRACE(task.path().string());
        for (const int ending : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM, SIGPIPE}) {
            EXPECT_NE(blocked & (std::uint64_t{1} << (ending - 1)), 0U) << strsignal(ending);
        }
        for (const int own_fault : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) {
            EXPECT_EQ(blocked & (std::uint64_t{1} << (own_fault - 1)), 0U) << strsignal(own_fault);
        }
    }
    EXPECT_EQ(workers, workers_running());
}
#endif

} // namespace
