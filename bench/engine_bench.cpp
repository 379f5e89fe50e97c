// The engine's throughput beside OpenSSL's DES_ecb_encrypt on the same data in the same run, and
// the cost of one set_key. Prints the ratios at the end, each from the best of the repetitions.
#include "cipher/des.hpp"

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/des.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr std::size_t BUFFER_BLOCKS = 512; // 4 KiB: stays in the first-level cache
constexpr std::size_t BUFFER_SIZE = BUFFER_BLOCKS * cipher::BLOCK_SIZE;
constexpr int DEFAULT_REPETITIONS = 5;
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

// The whole buffer in one call, as the file pass makes it.
template <BlocksOperation operation> void kalmo_multi(benchmark::State& state) {
    cipher::set_key(KEY.data());
    auto data = make_data();
    for ([[maybe_unused]] auto _ : state) {
        operation(data.data(), data.data(), BUFFER_BLOCKS);
        benchmark::DoNotOptimize(data.data());
        benchmark::ClobberMemory();
    }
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

// Keeps the best (lowest) time per iteration of every benchmark, beside the usual console output.
class BestTimes : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) {
                continue;
            }
            const double ns = run.GetAdjustedRealTime() *
                              benchmark::GetTimeUnitMultiplier(benchmark::kNanosecond) /
                              benchmark::GetTimeUnitMultiplier(run.time_unit);
            const std::string name = run.run_name.function_name;
            const auto found = best.find(name);
            best[name] = found == best.end() ? ns : std::min(found->second, ns);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> best;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("kalmo_encrypt_block", kalmo_single<cipher::encrypt_block>);
    benchmark::RegisterBenchmark("openssl_DES_ecb_encrypt", openssl_encrypt);
    benchmark::RegisterBenchmark("kalmo_decrypt_block", kalmo_single<cipher::decrypt_block>);
    benchmark::RegisterBenchmark("openssl_DES_ecb_decrypt", openssl_decrypt);
    benchmark::RegisterBenchmark("kalmo_encrypt_blocks", kalmo_multi<cipher::encrypt_blocks>);
    benchmark::RegisterBenchmark("kalmo_decrypt_blocks", kalmo_multi<cipher::decrypt_blocks>);
    benchmark::RegisterBenchmark("kalmo_set_key", kalmo_set_key)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("openssl_DES_set_key", openssl_set_key);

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
    BestTimes reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const auto& best = reporter.best;
    auto ratio = [&](const char* label, const char* kalmo, const char* openssl) {
        if (best.contains(kalmo) && best.contains(openssl)) {
            std::printf("%-34s %.2fx OpenSSL (%.1f vs %.1f MB/s)\n", label,
                        best.at(openssl) / best.at(kalmo), BUFFER_SIZE * 1e3 / best.at(kalmo),
                        BUFFER_SIZE * 1e3 / best.at(openssl));
        }
    };
    std::printf("\nBest of the repetitions, %zu-byte buffer, one thread:\n", BUFFER_SIZE);
    ratio("encrypt_block throughput", "kalmo_encrypt_block", "openssl_DES_ecb_encrypt");
    ratio("decrypt_block throughput", "kalmo_decrypt_block", "openssl_DES_ecb_decrypt");
    ratio("encrypt_blocks throughput", "kalmo_encrypt_blocks", "openssl_DES_ecb_encrypt");
    ratio("decrypt_blocks throughput", "kalmo_decrypt_blocks", "openssl_DES_ecb_decrypt");
    if (best.contains("kalmo_set_key")) {
        std::printf("%-34s %.2f us\n", "set_key", best.at("kalmo_set_key") / 1e3);
    }
    benchmark::Shutdown();
    return 0;
}
