// The engine's throughput beside OpenSSL's DES_ecb_encrypt on the same data in the same run, and
// the cost of one set_key, alone and followed by one block, beside OpenSSL's. The repetitions of
// all benchmarks run interleaved in a shuffled order; at the end it prints each ratio from the
// medians of the repetitions, with the target it is held to, met or not, and the cycles per byte
// at a clock rate it times itself.
#include "cipher/bitslice.hpp"
#include "cipher/des.hpp"

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/des.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr std::size_t BUFFER_BLOCKS = 512; // 4 KiB: stays in the first-level cache
constexpr std::size_t BUFFER_SIZE = BUFFER_BLOCKS * cipher::BLOCK_SIZE;
constexpr int DEFAULT_REPETITIONS = 9;
constexpr std::array<std::uint8_t, cipher::KEY_SIZE> KEY = {'k', 'a', 'l', 'm', 'o', 'p', 'w', 0};

std::array<std::uint8_t, BUFFER_SIZE> make_data() {
    std::array<std::uint8_t, BUFFER_SIZE> data{};
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<std::uint8_t>(i * 131 + 7);
    }
    return data;
}

void count_bytes(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * BUFFER_SIZE));
}

using BlockOperation = void (*)(const std::uint8_t*, std::uint8_t*);
using BlocksOperation = void (*)(const std::uint8_t*, std::uint8_t*, std::size_t);

// One call per block, as a caller holding one block at a time makes them.
template <BlockOperation operation> void kalmo_single(benchmark::State& state) {
    cipher::set_key(KEY.data());
    auto data = make_data();
    for ([[maybe_unused]] auto _ : state) {
        for (std::size_t offset = 0; offset < BUFFER_SIZE; offset += cipher::BLOCK_SIZE) {
            operation(data.data() + offset, data.data() + offset);
        }
        benchmark::DoNotOptimize(data.data());
        benchmark::ClobberMemory();
    }
    count_bytes(state);
}

// The whole buffer in one call, as the file pass makes it, on the path whose batch is widest.
template <BlocksOperation operation, std::size_t widest> void kalmo_multi(benchmark::State& state) {
    if (widest == cipher::detail::BATCH_AVX2 && !cipher::detail::processor_has_avx2()) {
        state.SkipWithError("no AVX2 on this processor");
        return;
    }
    if (widest == cipher::detail::BATCH_AVX512 && !cipher::detail::processor_has_avx512()) {
        state.SkipWithError("no AVX-512F on this processor (or its operating system)");
        return;
    }
    const std::size_t saved = cipher::detail::widest_batch;
    cipher::detail::widest_batch = widest;
    cipher::set_key(KEY.data());
    auto data = make_data();
    for ([[maybe_unused]] auto _ : state) {
        operation(data.data(), data.data(), BUFFER_BLOCKS);
        benchmark::DoNotOptimize(data.data());
        benchmark::ClobberMemory();
    }
    cipher::detail::widest_batch = saved;
    count_bytes(state);
}

void openssl_ecb(benchmark::State& state, int direction) {
    DES_cblock key;
    std::memcpy(key, KEY.data(), sizeof key);
    DES_key_schedule schedule;
    DES_set_key_unchecked(&key, &schedule);
    auto data = make_data();
    for ([[maybe_unused]] auto _ : state) {
        for (std::size_t offset = 0; offset < BUFFER_SIZE; offset += cipher::BLOCK_SIZE) {
            auto* block = reinterpret_cast<DES_cblock*>(data.data() + offset);
            DES_ecb_encrypt(block, block, &schedule, direction);
        }
        benchmark::DoNotOptimize(data.data());
        benchmark::ClobberMemory();
    }
    count_bytes(state);
}

void openssl_encrypt(benchmark::State& state) {
    openssl_ecb(state, DES_ENCRYPT);
}
void openssl_decrypt(benchmark::State& state) {
    openssl_ecb(state, DES_DECRYPT);
}

void kalmo_set_key(benchmark::State& state) {
    auto key = KEY;
    for ([[maybe_unused]] auto _ : state) {
        cipher::set_key(key.data());
        ++key[0];
        benchmark::ClobberMemory();
    }
}

void openssl_set_key(benchmark::State& state) {
    DES_cblock key;
    std::memcpy(key, KEY.data(), sizeof key);
    DES_key_schedule schedule;
    for ([[maybe_unused]] auto _ : state) {
        DES_set_key_unchecked(&key, &schedule);
        ++key[0];
        benchmark::DoNotOptimize(&schedule);
    }
}

// What every file costs the engine before its pass: a key set, then a block, the next key made
// from that block, so that each step waits for the one before as in a run.
void kalmo_key_and_block(benchmark::State& state) {
    std::array<std::uint8_t, cipher::KEY_SIZE> block = KEY;
    for ([[maybe_unused]] auto _ : state) {
        cipher::set_key(block.data());
        cipher::encrypt_block(block.data(), block.data());
        benchmark::DoNotOptimize(block.data());
        benchmark::ClobberMemory();
    }
}

void openssl_key_and_block(benchmark::State& state) {
    DES_cblock block;
    std::memcpy(block, KEY.data(), sizeof block);
    DES_key_schedule schedule;
    for ([[maybe_unused]] auto _ : state) {
        DES_set_key_unchecked(&block, &schedule);
        DES_ecb_encrypt(&block, &block, &schedule, DES_ENCRYPT);
        benchmark::DoNotOptimize(&block);
        benchmark::ClobberMemory();
    }
}

// Keeps every repetition's time per iteration of every benchmark, beside the usual console output.
class Times : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) {
                continue;
            }
            const double ns = run.GetAdjustedRealTime() *
                              benchmark::GetTimeUnitMultiplier(benchmark::kNanosecond) /
                              benchmark::GetTimeUnitMultiplier(run.time_unit);
            all[run.run_name.function_name].push_back(ns);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, std::vector<double>> all;
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The processor's clock rate in Hz, from the time a long chain of dependent additions takes:
// each waits for the one before, one cycle each. 0 where there is no such chain for the processor.
double clock_rate() {
#if defined(__x86_64__)
    constexpr long CHAIN = 400000000;
    constexpr long PER_LOOP = 8;
    std::uint64_t x = 0;
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < CHAIN; i += PER_LOOP) {
        asm volatile("add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\t"
                     "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0"
                     : "+r"(x));
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    benchmark::DoNotOptimize(x);
    return static_cast<double>(CHAIN) / took.count();
#else
    return 0;
#endif
}

} // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("kalmo_encrypt_block", kalmo_single<cipher::encrypt_block>);
    benchmark::RegisterBenchmark("openssl_DES_ecb_encrypt", openssl_encrypt);
    benchmark::RegisterBenchmark("kalmo_decrypt_block", kalmo_single<cipher::decrypt_block>);
    benchmark::RegisterBenchmark("openssl_DES_ecb_decrypt", openssl_decrypt);
    using cipher::detail::BATCH_128;
    using cipher::detail::BATCH_64;
    using cipher::detail::BATCH_AVX2;
    using cipher::detail::BATCH_AVX512;
    benchmark::RegisterBenchmark("kalmo_encrypt_blocks_64bit",
                                 kalmo_multi<cipher::encrypt_blocks, BATCH_64>);
    benchmark::RegisterBenchmark("kalmo_decrypt_blocks_64bit",
                                 kalmo_multi<cipher::decrypt_blocks, BATCH_64>);
    benchmark::RegisterBenchmark("kalmo_encrypt_blocks_128bit",
                                 kalmo_multi<cipher::encrypt_blocks, BATCH_128>);
    benchmark::RegisterBenchmark("kalmo_decrypt_blocks_128bit",
                                 kalmo_multi<cipher::decrypt_blocks, BATCH_128>);
    benchmark::RegisterBenchmark("kalmo_encrypt_blocks_avx2",
                                 kalmo_multi<cipher::encrypt_blocks, BATCH_AVX2>);
    benchmark::RegisterBenchmark("kalmo_decrypt_blocks_avx2",
                                 kalmo_multi<cipher::decrypt_blocks, BATCH_AVX2>);
    benchmark::RegisterBenchmark("kalmo_encrypt_blocks_avx512",
                                 kalmo_multi<cipher::encrypt_blocks, BATCH_AVX512>);
    benchmark::RegisterBenchmark("kalmo_decrypt_blocks_avx512",
                                 kalmo_multi<cipher::decrypt_blocks, BATCH_AVX512>);
    benchmark::RegisterBenchmark("kalmo_set_key", kalmo_set_key);
    benchmark::RegisterBenchmark("openssl_DES_set_key", openssl_set_key);
    benchmark::RegisterBenchmark("kalmo_set_key_encrypt_block", kalmo_key_and_block);
    benchmark::RegisterBenchmark("openssl_DES_set_key_ecb_encrypt", openssl_key_and_block);

    // Unless told otherwise: several repetitions, run in a shuffled order, so that a slow
    // moment of the machine does not fall on one side of a ratio only.
    const auto given = [&](const char* flag) {
        return std::any_of(argv + 1, argv + argc, [&](const char* a) {
            return std::strncmp(a, flag, std::strlen(flag)) == 0;
        });
    };
    std::vector<std::string> defaults;
    if (!given("--benchmark_repetitions")) {
        defaults.push_back("--benchmark_repetitions=" + std::to_string(DEFAULT_REPETITIONS));
    }
    if (!given("--benchmark_enable_random_interleaving")) {
        defaults.emplace_back("--benchmark_enable_random_interleaving=true");
    }
    std::vector<char*> args(argv, argv + argc);
    for (auto& flag : defaults) {
        args.push_back(flag.data());
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    Times reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::map<std::string, double> med;
    for (const auto& [name, times] : reporter.all) {
        med[name] = median(times);
    }
    const double hz = clock_rate();
    std::printf("\nMedians of the repetitions, %zu-byte buffer, one thread", BUFFER_SIZE);
    // cppcheck-suppress knownConditionTrueFalse ; clock_rate is 0 only off x86-64
    if (hz > 0) {
        std::printf("; clock %.2f GHz (timed chain of dependent additions)", hz / 1e9);
    }
    std::printf(":\n");
    auto ratio = [&](const char* label, const char* kalmo, const char* openssl, double target) {
        if (!med.contains(kalmo) || !med.contains(openssl)) {
            std::printf("%-34s not measured: %s did not run\n", label, kalmo);
            return;
        }
        const double r = med.at(openssl) / med.at(kalmo);
        std::printf("%-34s %6.2fx OpenSSL (%7.1f vs %5.1f MB/s", label, r,
                    BUFFER_SIZE * 1e3 / med.at(kalmo), BUFFER_SIZE * 1e3 / med.at(openssl));
        // cppcheck-suppress knownConditionTrueFalse ; clock_rate is 0 only off x86-64
        if (hz > 0) {
            std::printf(", %5.2f vs %5.2f cycles/byte", med.at(kalmo) * 1e-9 * hz / BUFFER_SIZE,
                        med.at(openssl) * 1e-9 * hz / BUFFER_SIZE);
        }
        std::printf(")  target >= %.1fx: %s\n", target, r >= target ? "met" : "NOT met");
    };
    constexpr double SINGLE_TARGET = 1.0;
    constexpr double PORTABLE_TARGET = 6.0;
    constexpr double AVX2_TARGET = 15.0;
    constexpr double AVX512_OVER_AVX2_TARGET = 2.0;
    ratio("encrypt_block", "kalmo_encrypt_block", "openssl_DES_ecb_encrypt", SINGLE_TARGET);
    ratio("decrypt_block", "kalmo_decrypt_block", "openssl_DES_ecb_decrypt", SINGLE_TARGET);
    ratio("encrypt_blocks, 64-bit path", "kalmo_encrypt_blocks_64bit", "openssl_DES_ecb_encrypt",
          PORTABLE_TARGET);
    ratio("decrypt_blocks, 64-bit path", "kalmo_decrypt_blocks_64bit", "openssl_DES_ecb_decrypt",
          PORTABLE_TARGET);
    ratio("encrypt_blocks, 128-bit path", "kalmo_encrypt_blocks_128bit", "openssl_DES_ecb_encrypt",
          PORTABLE_TARGET);
    ratio("decrypt_blocks, 128-bit path", "kalmo_decrypt_blocks_128bit", "openssl_DES_ecb_decrypt",
          PORTABLE_TARGET);
    ratio("encrypt_blocks, AVX2 path", "kalmo_encrypt_blocks_avx2", "openssl_DES_ecb_encrypt",
          AVX2_TARGET);
    ratio("decrypt_blocks, AVX2 path", "kalmo_decrypt_blocks_avx2", "openssl_DES_ecb_decrypt",
          AVX2_TARGET);
    ratio("encrypt_blocks, AVX-512 path", "kalmo_encrypt_blocks_avx512", "openssl_DES_ecb_encrypt",
          AVX2_TARGET * AVX512_OVER_AVX2_TARGET);
    ratio("decrypt_blocks, AVX-512 path", "kalmo_decrypt_blocks_avx512", "openssl_DES_ecb_decrypt",
          AVX2_TARGET * AVX512_OVER_AVX2_TARGET);
    // The AVX-512 path against the AVX2 path on the same processor, the same run.
    auto path_ratio = [&](const char* label, const char* wide, const char* narrow, double target) {
        if (!med.contains(wide) || !med.contains(narrow)) {
            std::printf("%-34s not measured: %s did not run\n", label, wide);
            return;
        }
        const double r = med.at(narrow) / med.at(wide);
        std::printf("%-34s %6.2fx the AVX2 path  target >= %.1fx: %s\n", label, r, target,
                    r >= target ? "met" : "NOT met");
    };
    path_ratio("encrypt_blocks, AVX-512 vs AVX2", "kalmo_encrypt_blocks_avx512",
               "kalmo_encrypt_blocks_avx2", AVX512_OVER_AVX2_TARGET);
    path_ratio("decrypt_blocks, AVX-512 vs AVX2", "kalmo_decrypt_blocks_avx512",
               "kalmo_decrypt_blocks_avx2", AVX512_OVER_AVX2_TARGET);
    // Times of one call each, kalmo's against OpenSSL's.
    auto time_ratio = [&](const char* label, const char* kalmo, const char* openssl,
                          double target) {
        if (!med.contains(kalmo) || !med.contains(openssl)) {
            std::printf("%-34s not measured: %s did not run\n", label, kalmo);
            return;
        }
        const double r = med.at(kalmo) / med.at(openssl);
        std::printf("%-34s %6.2fx OpenSSL's time (%7.1f vs %5.1f ns)", label, r, med.at(kalmo),
                    med.at(openssl));
        if (target > 0) {
            std::printf("  target <= %.1fx: %s", target, r <= target ? "met" : "NOT met");
        }
        std::printf("\n");
    };
    constexpr double KEY_AND_BLOCK_TARGET = 1.5;
    time_ratio("set_key", "kalmo_set_key", "openssl_DES_set_key", 0);
    time_ratio("set_key + encrypt_block", "kalmo_set_key_encrypt_block",
               "openssl_DES_set_key_ecb_encrypt", KEY_AND_BLOCK_TARGET);
    benchmark::Shutdown();
    return 0;
}
