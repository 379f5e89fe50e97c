// The 64-bit and 128-bit bitsliced paths, the bitsliced form of the round keys, and the widest
// path this processor runs.
#include "cipher/bitslice.hpp"

#include "cipher/bitslice_core.hpp"

#include <array>
#include <cstring>

namespace cipher::detail {

std::uint64_t bitslice_keys[ROUNDS][ROUND_KEY_BITS]{};

namespace {

constexpr int BYTE_BITS = 8;
constexpr int NIBBLE_BITS = 4;
constexpr unsigned NIBBLE_MASK = 15;
constexpr std::uint64_t ALL_ONES = ~std::uint64_t{0};

// [v]: the masks of the four key bits of nibble value v, its top bit first.
using NibbleMasks = std::array<std::uint64_t, NIBBLE_BITS>;
alignas(64) constexpr std::array<NibbleMasks, 1 << NIBBLE_BITS> nibble_masks_of = [] {
    std::array<NibbleMasks, 1 << NIBBLE_BITS> masks{};
    for (unsigned v = 0; v < masks.size(); ++v) {
        for (int j = 0; j < NIBBLE_BITS; ++j) {
            masks[v][j] = (v & nibble_masks[j]) != 0 ? ALL_ONES : 0;
        }
    }
    return masks;
}();

// Two 64-bit lanes in one 128-bit vector: SSE2 registers on x86-64, which every such processor
// has, so this source needs no flag for them.
using Lanes128 = std::uint64_t __attribute__((vector_size(16)));

} // namespace

void derive_bitslice_keys() {
    for (int n = 0; n < ROUNDS; ++n) {
        for (int b = 0; b < ROUND_KEY_SIZE; ++b) {
            const std::uint8_t byte = round_keys[n][b];
            std::uint64_t* const masks = bitslice_keys[n] + BYTE_BITS * b;
            std::memcpy(masks, nibble_masks_of[byte >> NIBBLE_BITS].data(), sizeof(NibbleMasks));
            std::memcpy(masks + NIBBLE_BITS, nibble_masks_of[byte & NIBBLE_MASK].data(),
                        sizeof(NibbleMasks));
        }
    }
}

bool processor_has_avx2() {
#if defined(__x86_64__) || defined(__i386__)
    return __builtin_cpu_supports("avx2") != 0;
#else
    return false;
#endif
}

std::size_t widest_batch = processor_has_avx2() ? BATCH_AVX2 : BATCH_128;

void encrypt_batch_64(const std::uint8_t* in, std::uint8_t* out) {
    transform_batch<std::uint64_t, false>(in, out);
}

void decrypt_batch_64(const std::uint8_t* in, std::uint8_t* out) {
    transform_batch<std::uint64_t, true>(in, out);
}

void encrypt_batch_128(const std::uint8_t* in, std::uint8_t* out) {
    transform_batch<Lanes128, false>(in, out);
}

void decrypt_batch_128(const std::uint8_t* in, std::uint8_t* out) {
    transform_batch<Lanes128, true>(in, out);
}

#if !(defined(__x86_64__) || defined(__i386__))
// No AVX2 source on this processor: the widest batch is two narrower ones (never chosen at run
// time, since processor_has_avx2 is false).
void encrypt_batch_avx2(const std::uint8_t* in, std::uint8_t* out) {
    for (std::size_t i = 0; i < BATCH_AVX2; i += BATCH_128) {
        encrypt_batch_128(in + BLOCK_SIZE * i, out + BLOCK_SIZE * i);
    }
}

void decrypt_batch_avx2(const std::uint8_t* in, std::uint8_t* out) {
    for (std::size_t i = 0; i < BATCH_AVX2; i += BATCH_128) {
        decrypt_batch_128(in + BLOCK_SIZE * i, out + BLOCK_SIZE * i);
    }
}
#endif

} // namespace cipher::detail
