// The 64-bit and 128-bit bitsliced paths, the bitsliced form of the round keys, and the widest
// path this processor runs.
#include "cipher/bitslice.hpp"

#include "cipher/bitslice_core.hpp"
#include "cipher/system.hpp"

#include <array>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace cipher::detail {

KeyMask bitslice_keys[ROUNDS][ROUND_KEY_BITS]{};

namespace {

constexpr int BYTE_BITS = 8;

// The masks are made four at a time, each lane of a vector testing one bit of the round key:
// group g is round key bits 4g to 4g+3. Bits 0-15 are tested in the first two bytes, the high
// part; bits 16-47 in the other four, the low part.
constexpr int GROUP = 4;
constexpr int GROUPS = ROUND_KEY_BITS / GROUP;
constexpr int HIGH_BITS = 16;
constexpr int HIGH_GROUPS = HIGH_BITS / GROUP;
using Masks = KeyMask __attribute__((vector_size(GROUP * sizeof(KeyMask))));
using GroupBits = std::array<std::array<KeyMask, GROUP>, GROUPS>;
// [g][i]: the bit of its part that round key bit 4g+i is.
alignas(64) constexpr GroupBits group_bits = [] {
    GroupBits bits{};
    for (int g = 0; g < GROUPS; ++g) {
        for (int i = 0; i < GROUP; ++i) {
            const int k = GROUP * g + i;
            const int place = g < HIGH_GROUPS ? HIGH_BITS - 1 - k : ROUND_KEY_BITS - 1 - k;
            bits[g][i] = static_cast<KeyMask>(std::uint32_t{1} << place);
        }
    }
    return bits;
}();

// Two 64-bit lanes in one 128-bit vector: SSE2 registers on x86-64, which every such processor
// has, so this source needs no flag for them.
using Lanes128 = std::uint64_t __attribute__((vector_size(16)));

bool bitslice_keys_made = false;

} // namespace

void make_bitslice_keys() {
    if (bitslice_keys_made) {
        return;
    }
    bitslice_keys_made = true;
    for (int n = 0; n < ROUNDS; ++n) {
        const auto& k = round_keys[n];
        const auto high = static_cast<KeyMask>((k[0] << BYTE_BITS) | k[1]);
        const auto low = static_cast<KeyMask>((std::uint32_t{k[2]} << 3 * BYTE_BITS) |
                                              (std::uint32_t{k[3]} << 2 * BYTE_BITS) |
                                              (std::uint32_t{k[4]} << BYTE_BITS) | k[5]);
        const Masks high_lanes = Masks{} + high;
        const Masks low_lanes = Masks{} + low;
#pragma GCC unroll 12
        for (int g = 0; g < GROUPS; ++g) {
            Masks bits;
            std::memcpy(&bits, group_bits[g].data(), sizeof bits);
            const Masks set = ((g < HIGH_GROUPS ? high_lanes : low_lanes) & bits) == bits;
            std::memcpy(bitslice_keys[n] + static_cast<std::size_t>(GROUP * g), &set, sizeof set);
        }
    }
}

void drop_bitslice_keys() {
    if (bitslice_keys_made) {
        wipe(bitslice_keys, sizeof bitslice_keys);
        bitslice_keys_made = false;
    }
}

bool processor_has_avx2() {
#if defined(__x86_64__) || defined(__i386__)
    return __builtin_cpu_supports("avx2") != 0;
#else
    return false;
#endif
}

bool processor_has_avx512() {
#if defined(__x86_64__) || defined(__i386__)
    // The state XGETBV(0) must show saved for AVX-512 code: SSE and AVX (bits 1 and 2), the
    // opmask registers and both upper parts of the ZMM registers (bits 5 to 7).
    constexpr unsigned XCR0_AVX512_STATE = 0xE6;
    constexpr unsigned FEATURES_LEAF = 1;
    constexpr unsigned EXTENDED_FEATURES_LEAF = 7;
    unsigned eax = 0;
    unsigned ebx = 0;
    unsigned ecx = 0;
    unsigned edx = 0;
    if (__get_cpuid(FEATURES_LEAF, &eax, &ebx, &ecx, &edx) == 0 || (ecx & bit_OSXSAVE) == 0) {
        return false;
    }
    if (__get_cpuid_count(EXTENDED_FEATURES_LEAF, 0, &eax, &ebx, &ecx, &edx) == 0 ||
        (ebx & bit_AVX512F) == 0) {
        return false;
    }
    unsigned xcr0_low = 0;
    unsigned xcr0_high = 0;
    asm volatile("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
    return (xcr0_low & XCR0_AVX512_STATE) == XCR0_AVX512_STATE &&
           __builtin_cpu_supports("avx512f") != 0;
#else
    return false;
#endif
}

std::size_t widest_batch = processor_has_avx512() ? BATCH_AVX512
                           : processor_has_avx2() ? BATCH_AVX2
                                                  : BATCH_128;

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
// No AVX2 or AVX-512 source on this processor: those batches are narrower ones in turn (never
// chosen at run time, since processor_has_avx2 and processor_has_avx512 are false).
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

void encrypt_batch_avx512(const std::uint8_t* in, std::uint8_t* out) {
    for (std::size_t i = 0; i < BATCH_AVX512; i += BATCH_128) {
        encrypt_batch_128(in + BLOCK_SIZE * i, out + BLOCK_SIZE * i);
    }
}

void decrypt_batch_avx512(const std::uint8_t* in, std::uint8_t* out) {
    for (std::size_t i = 0; i < BATCH_AVX512; i += BATCH_128) {
        decrypt_batch_128(in + BLOCK_SIZE * i, out + BLOCK_SIZE * i);
    }
}
#endif

} // namespace cipher::detail
