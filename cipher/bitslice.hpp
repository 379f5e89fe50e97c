#pragma once
// The engine's bitsliced paths: one batch is as many blocks as its word has bits, 64 in a 64-bit
// integer, 128 in a vector of two (SSE2 on x86-64, the compiler's generic vectors elsewhere),
// 256 in an AVX2 register, 512 in an AVX-512 register. Shared by the engine's own sources, its
// tests and its benchmark; nothing else includes this.
//
// The blocks are transposed so that word i holds one bit of every block. IP, E, P and FP are
// then a choice of words, a round key bit 1 inverts a word, and the S-boxes are the Boolean
// circuits of sbox_circuits.hpp (two-input gates) or, on the AVX-512 path,
// sbox_circuits_ternary.hpp (three-input gates); no index and no branch depends on the key or
// the data.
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

// Blocks in one batch of each path.
inline constexpr std::size_t BATCH_64 = 64;
inline constexpr std::size_t BATCH_128 = 128;
inline constexpr std::size_t BATCH_AVX2 = WIDEST_BATCH;
inline constexpr std::size_t BATCH_AVX512 = 2 * WIDEST_BATCH;

// [n][k]: all ones when bit k of round key n (PC-2 order) is 1, else zero. Either zero or the
// current key's: derived from round_keys by the first multi-block call after a set_key
// (make_bitslice_keys), zeroed by set_key once made and by wipe_key, so that a key that only
// ever meets single blocks costs no more than its round keys. 32 bits each, half the stores
// that whole words would take: a word's mask is one of them spread over it (splat_mask), a load
// alone on every path. A plain array, so that the AVX2 source reaches it without calling into
// the standard library.
using KeyMask = std::int32_t;
extern KeyMask bitslice_keys[ROUNDS][ROUND_KEY_BITS];
// Derives bitslice_keys from round_keys unless they are already the current key's. Called by the
// thread that calls set_key, before any batch runs.
void make_bitslice_keys();
// Zeroes bitslice_keys where they were made (they are zero otherwise); the next
// make_bitslice_keys derives them again.
void drop_bitslice_keys();

// The widest batch the multi-block calls take, one of the four: set at program start to the
// widest this processor runs (BATCH_AVX512 where it and the operating system give AVX-512F,
// else BATCH_AVX2 where it has AVX2, else BATCH_128); the tests and the benchmark lower it to
// hold each narrower path to the same answers.
extern std::size_t widest_batch;
bool processor_has_avx2();
// AVX-512F in the processor, and its registers saved by the operating system (XCR0).
bool processor_has_avx512();

// in, out: BATCH_64 (BATCH_128, BATCH_AVX2, BATCH_AVX512) blocks each, the same storage or not
// overlapping.
void encrypt_batch_64(const std::uint8_t* in, std::uint8_t* out);
void decrypt_batch_64(const std::uint8_t* in, std::uint8_t* out);
void encrypt_batch_128(const std::uint8_t* in, std::uint8_t* out);
void decrypt_batch_128(const std::uint8_t* in, std::uint8_t* out);
void encrypt_batch_avx2(const std::uint8_t* in, std::uint8_t* out);
void decrypt_batch_avx2(const std::uint8_t* in, std::uint8_t* out);
void encrypt_batch_avx512(const std::uint8_t* in, std::uint8_t* out);
void decrypt_batch_avx512(const std::uint8_t* in, std::uint8_t* out);

} // namespace cipher::detail
