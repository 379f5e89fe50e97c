// The 64-bit bitsliced path, the bitsliced form of the round keys, and the choice of path.
#include "cipher/bitslice.hpp"

#include "cipher/bitslice_core.hpp"

namespace cipher::detail {

std::uint64_t bitslice_keys[ROUNDS][ROUND_KEY_BITS]{};

namespace {

constexpr int BYTE_BITS = 8;
constexpr std::uint64_t ALL_ONES = ~std::uint64_t{0};

} // namespace

void derive_bitslice_keys() {
    for (int n = 0; n < ROUNDS; ++n) {
        for (int k = 0; k < ROUND_KEY_BITS; ++k) {
            const bool set = (round_keys[n][k / BYTE_BITS] & bit_masks[k % BYTE_BITS]) != 0;
            bitslice_keys[n][k] = set ? ALL_ONES : 0;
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

bool avx2_path_enabled = processor_has_avx2();

void encrypt_batch_portable(const std::uint8_t* in, std::uint8_t* out) {
    transform_batch<std::uint64_t, false>(in, out);
}

void decrypt_batch_portable(const std::uint8_t* in, std::uint8_t* out) {
    transform_batch<std::uint64_t, true>(in, out);
}

#if !(defined(__x86_64__) || defined(__i386__))
// No AVX2 source on this processor: the wide batch is four narrow ones (never chosen at run time).
void encrypt_batch_avx2(const std::uint8_t* in, std::uint8_t* out) {
    for (std::size_t i = 0; i < AVX2_BATCH; i += PORTABLE_BATCH) {
        encrypt_batch_portable(in + BLOCK_SIZE * i, out + BLOCK_SIZE * i);
    }
}

void decrypt_batch_avx2(const std::uint8_t* in, std::uint8_t* out) {
    for (std::size_t i = 0; i < AVX2_BATCH; i += PORTABLE_BATCH) {
        decrypt_batch_portable(in + BLOCK_SIZE * i, out + BLOCK_SIZE * i);
    }
}
#endif

} // namespace cipher::detail
