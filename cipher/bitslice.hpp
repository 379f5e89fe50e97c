#pragma once
// The engine's bitsliced path: one batch is as many blocks as its word has bits, 64 in a 64-bit
// integer, 256 in an AVX2 register. Shared by the engine's own sources and its tests; nothing
// else includes this.
//
// The blocks are transposed so that word i holds one bit of every block. IP, E, P and FP are
// then a choice of words, a round key bit 1 inverts a word, and the S-boxes are the Boolean
// circuits of sbox_circuits.hpp; no index and no branch depends on the key or the data.
#include "cipher/des.hpp"
#include "cipher/des_tables.hpp"

#include <cstddef>
#include <cstdint>

namespace cipher::detail {

inline constexpr int BLOCK_BITS = 64;
inline constexpr int HALF_BITS_OF_BLOCK = 32;
inline constexpr int ROUND_KEY_BITS = 48;
inline constexpr int SBOXES = 8;
inline constexpr int SBOX_INPUTS = 6;
inline constexpr int SBOX_OUTPUTS = 4;
inline constexpr int TRANSPOSE_GROUP = 8;

// Blocks in one batch of the 64-bit path and of the AVX2 path.
inline constexpr std::size_t PORTABLE_BATCH = 64;
inline constexpr std::size_t AVX2_BATCH = WIDEST_BATCH;

// [n][k]: all ones when bit k of round key n (PC-2 order) is 1, else zero. Zero at program
// start; derived from round_keys by every set_key (derive_bitslice_keys). A plain array, so
// that the AVX2 source reaches it without calling into the standard library.
extern std::uint64_t bitslice_keys[ROUNDS][ROUND_KEY_BITS];
void derive_bitslice_keys();

// Whether the AVX2 path runs: set at program start from what the processor has; the tests clear
// it to hold the 64-bit path to the same answers on a machine that has AVX2.
extern bool avx2_path_enabled;
bool processor_has_avx2();

// in, out: PORTABLE_BATCH (AVX2_BATCH) blocks each, the same storage or not overlapping.
void encrypt_batch_portable(const std::uint8_t* in, std::uint8_t* out);
void decrypt_batch_portable(const std::uint8_t* in, std::uint8_t* out);
void encrypt_batch_avx2(const std::uint8_t* in, std::uint8_t* out);
void decrypt_batch_avx2(const std::uint8_t* in, std::uint8_t* out);

} // namespace cipher::detail
