#pragma once
// The engine's internals: the standard's constant tables, the lookup tables made from them with
// their builders, the key-dependent state, and the steps of the block transform. Shared by the
// engine's own sources and its tests; nothing else includes this.
//
// Bit strings are held most significant bit first: bit 1 of the standard is the top bit of
// byte 0, bit 9 the top bit of byte 1.
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace cipher::detail {

// clang-format off

// Initial permutation: output bit k (from 1) is input bit IP[k-1].
inline constexpr std::array<std::uint8_t, 64> IP = {
    58, 50, 42, 34, 26, 18, 10,  2,
    60, 52, 44, 36, 28, 20, 12,  4,
    62, 54, 46, 38, 30, 22, 14,  6,
    64, 56, 48, 40, 32, 24, 16,  8,
    57, 49, 41, 33, 25, 17,  9,  1,
    59, 51, 43, 35, 27, 19, 11,  3,
    61, 53, 45, 37, 29, 21, 13,  5,
    63, 55, 47, 39, 31, 23, 15,  7,
};

// Final permutation, the inverse of IP: output bit k is input bit FP[k-1].
inline constexpr std::array<std::uint8_t, 64> FP = {
    40,  8, 48, 16, 56, 24, 64, 32,
    39,  7, 47, 15, 55, 23, 63, 31,
    38,  6, 46, 14, 54, 22, 62, 30,
    37,  5, 45, 13, 53, 21, 61, 29,
    36,  4, 44, 12, 52, 20, 60, 28,
    35,  3, 43, 11, 51, 19, 59, 27,
    34,  2, 42, 10, 50, 18, 58, 26,
    33,  1, 41,  9, 49, 17, 57, 25,
};

// Permuted choice 1: key bit numbers (1-64); the first 28 select C0, the last 28 select D0.
// Bits 8, 16, ..., 64 (the parity bits) are never chosen.
inline constexpr std::array<std::uint8_t, 56> PC1 = {
    57, 49, 41, 33, 25, 17,  9,
     1, 58, 50, 42, 34, 26, 18,
    10,  2, 59, 51, 43, 35, 27,
    19, 11,  3, 60, 52, 44, 36,
    63, 55, 47, 39, 31, 23, 15,
     7, 62, 54, 46, 38, 30, 22,
    14,  6, 61, 53, 45, 37, 29,
    21, 13,  5, 28, 20, 12,  4,
};

// Permuted choice 2: bit numbers (1-56) of C followed by D; round key bit k is PC2[k-1].
inline constexpr std::array<std::uint8_t, 48> PC2 = {
    14, 17, 11, 24,  1,  5,
     3, 28, 15,  6, 21, 10,
    23, 19, 12,  4, 26,  8,
    16,  7, 27, 20, 13,  2,
    41, 52, 31, 37, 47, 55,
    30, 40, 51, 45, 33, 48,
    44, 49, 39, 56, 34, 53,
    46, 42, 50, 36, 29, 32,
};

// Permutation P of the round function: bit numbers (1-32) of the S-box output.
inline constexpr std::array<std::uint8_t, 32> P = {
    16,  7, 20, 21,
    29, 12, 28, 17,
     1, 15, 23, 26,
     5, 18, 31, 10,
     2,  8, 24, 14,
    32, 27,  3,  9,
    19, 13, 30,  6,
    22, 11,  4, 25,
};

// S-boxes S1-S8, box after box; within a box 4 rows of 16 columns: S[64*box + 16*row + column].
inline constexpr std::array<std::uint8_t, 512> S = {
    // S1
    14,  4, 13,  1,  2, 15, 11,  8,  3, 10,  6, 12,  5,  9,  0,  7,
     0, 15,  7,  4, 14,  2, 13,  1, 10,  6, 12, 11,  9,  5,  3,  8,
     4,  1, 14,  8, 13,  6,  2, 11, 15, 12,  9,  7,  3, 10,  5,  0,
    15, 12,  8,  2,  4,  9,  1,  7,  5, 11,  3, 14, 10,  0,  6, 13,
    // S2
    15,  1,  8, 14,  6, 11,  3,  4,  9,  7,  2, 13, 12,  0,  5, 10,
     3, 13,  4,  7, 15,  2,  8, 14, 12,  0,  1, 10,  6,  9, 11,  5,
     0, 14,  7, 11, 10,  4, 13,  1,  5,  8, 12,  6,  9,  3,  2, 15,
    13,  8, 10,  1,  3, 15,  4,  2, 11,  6,  7, 12,  0,  5, 14,  9,
    // S3
    10,  0,  9, 14,  6,  3, 15,  5,  1, 13, 12,  7, 11,  4,  2,  8,
    13,  7,  0,  9,  3,  4,  6, 10,  2,  8,  5, 14, 12, 11, 15,  1,
    13,  6,  4,  9,  8, 15,  3,  0, 11,  1,  2, 12,  5, 10, 14,  7,
     1, 10, 13,  0,  6,  9,  8,  7,  4, 15, 14,  3, 11,  5,  2, 12,
    // S4
     7, 13, 14,  3,  0,  6,  9, 10,  1,  2,  8,  5, 11, 12,  4, 15,
    13,  8, 11,  5,  6, 15,  0,  3,  4,  7,  2, 12,  1, 10, 14,  9,
    10,  6,  9,  0, 12, 11,  7, 13, 15,  1,  3, 14,  5,  2,  8,  4,
     3, 15,  0,  6, 10,  1, 13,  8,  9,  4,  5, 11, 12,  7,  2, 14,
    // S5
     2, 12,  4,  1,  7, 10, 11,  6,  8,  5,  3, 15, 13,  0, 14,  9,
    14, 11,  2, 12,  4,  7, 13,  1,  5,  0, 15, 10,  3,  9,  8,  6,
     4,  2,  1, 11, 10, 13,  7,  8, 15,  9, 12,  5,  6,  3,  0, 14,
    11,  8, 12,  7,  1, 14,  2, 13,  6, 15,  0,  9, 10,  4,  5,  3,
    // S6
    12,  1, 10, 15,  9,  2,  6,  8,  0, 13,  3,  4, 14,  7,  5, 11,
    10, 15,  4,  2,  7, 12,  9,  5,  6,  1, 13, 14,  0, 11,  3,  8,
     9, 14, 15,  5,  2,  8, 12,  3,  7,  0,  4, 10,  1, 13, 11,  6,
     4,  3,  2, 12,  9,  5, 15, 10, 11, 14,  1,  7,  6,  0,  8, 13,
    // S7
     4, 11,  2, 14, 15,  0,  8, 13,  3, 12,  9,  7,  5, 10,  6,  1,
    13,  0, 11,  7,  4,  9,  1, 10, 14,  3,  5, 12,  2, 15,  8,  6,
     1,  4, 11, 13, 12,  3,  7, 14, 10, 15,  6,  8,  0,  5,  9,  2,
     6, 11, 13,  8,  1,  4, 10,  7,  9,  5,  0, 15, 14,  2,  3, 12,
    // S8
    13,  2,  8,  4,  6, 15, 11,  1, 10,  9,  3, 14,  5,  0, 12,  7,
     1, 15, 13,  8, 10,  3,  7,  4, 12,  5,  6, 11,  0, 14,  9,  2,
     7, 11,  4,  1,  9, 12, 14,  2,  0,  6, 10, 13, 15,  3,  5,  8,
     2,  1, 14,  7,  4, 10,  8, 13, 15, 12,  9,  0,  3,  5,  6, 11,
};

// Total left rotation of C and D for round key n: running sums of 1,1,2,2,2,2,2,2,1,2,2,2,2,2,2,1.
// The last entry, 28, is a full turn.
inline constexpr std::array<std::uint8_t, 16> cumulative_shifts = {
     1,  2,  4,  6,  8, 10, 12, 14, 15, 17, 19, 21, 23, 25, 27, 28,
};

// bit_masks[i]: bit i of a byte, counted from the most significant; nibble_masks likewise.
inline constexpr std::array<std::uint16_t, 8> bit_masks    = {128, 64, 32, 16, 8, 4, 2, 1};
inline constexpr std::array<std::uint16_t, 4> nibble_masks = {8, 4, 2, 1};

// clang-format on

inline constexpr int ROUNDS = 16;

// The round key of round `round` (from 0): deciphering takes them in the reverse order.
constexpr int key_index(bool decrypt, int round) {
    return decrypt ? ROUNDS - 1 - round : round;
}
inline constexpr int ROUND_KEY_SIZE = 6;

// [p][v]: the 8-byte image of the block whose nibble p (bits 4p+1..4p+4) is v, all else zero.
using NibbleTable = std::array<std::array<std::array<std::uint8_t, 8>, 16>, 16>;
// [t][j]: S(2t+1) of the top six bits of j in the high nibble, S(2t+2) of its low six bits in
// the low nibble.
using SboxPairTables = std::array<std::array<std::uint8_t, 4096>, 4>;
// [i][v]: the 4-byte image under P of the 32-bit string whose byte i is v, all else zero.
using SpTables = std::array<std::array<std::array<std::uint8_t, 4>, 256>, 4>;
// Round key n is K(n+1) of the standard: 48 bits in PC-2 order, most significant bit first.
using RoundKeys = std::array<std::array<std::uint8_t, ROUND_KEY_SIZE>, ROUNDS>;

// The lookup tables depend on no key: each is made once, when the program is compiled, by its
// builder below, and never changes.
extern const NibbleTable ip_nibble_table;
extern const NibbleTable fp_nibble_table;
extern const SboxPairTables sbox_pair_tables;
extern const SpTables sp_tables;

// Word views of the byte tables for the block path, which holds a block as a 64-bit number
// (byte 0 on top) and each half as a 32-bit number rotated left by HALF_ROTATION, so that the
// pair-table indices come out of a half with shifts and masks alone. Entry [p][v] of a nibble
// view is entry [p][v] of its byte table as such a number; the IP view has each half rotated,
// the FP view none (its input and output are whole blocks). sp_words[i][v] is sp_tables[i][v]
// as a number, rotated; sp_spread_words[i][v] is that word spread (below). Made once, like the
// byte tables.
inline constexpr int HALF_ROTATION = 9;
using NibbleWords = std::array<std::array<std::uint64_t, 16>, 16>;
using SpWords = std::array<std::array<std::uint32_t, 256>, 4>;
using SpSpreadWords = std::array<std::array<std::uint64_t, 256>, 4>;
extern const NibbleWords ip_nibble_words;
extern const NibbleWords fp_nibble_words;
extern const SpWords sp_words;
extern const SpSpreadWords sp_spread_words;

// The key-dependent state: zero at program start, replaced in full by every set_key, zeroed by
// wipe_key. round_key_words[n] is round key n spread like a half: the XOR masks of the four
// pair-table indices, 0 and 2 in the low word, 1 and 3 in the high one (each word in the
// two-index form of the block path). The bitsliced form is bitslice_keys (bitslice.hpp).
extern RoundKeys round_keys;
using RoundKeyWords = std::array<std::uint64_t, ROUNDS>;
extern RoundKeyWords round_key_words;

// A rotated half holds the ten bits behind pair-table indices 0 and 2 at bits 9-0 and 25-16,
// and rotated left by 8 more those behind indices 1 and 3. Each ten become a 12-bit index by
// repeating their two middle bits: the top six shifted up by two, the low six kept.
inline constexpr int SECOND_PAIR_ROTATION = 8;
inline constexpr std::uint32_t TOP_SIX_MASK = 0x0FC00FC0;
inline constexpr std::uint32_t LOW_SIX_MASK = 0x003F003F;

// Indices 0 and 2 (or, from the half rotated by 8 more, 1 and 3) of a rotated half, before the
// key: in bits 11-0 and 27-16.
constexpr std::uint32_t index_pair(std::uint32_t half) {
    return ((half << 2) & TOP_SIX_MASK) | (half & LOW_SIX_MASK);
}

// E of a rotated half, as all four indices in one word: 0 and 2 in bits 11-0 and 27-16, 1 and
// 3 in bits 43-32 and 59-48. E is linear, so a half can be kept in this form throughout, with
// spread SP images XORed into it; every bit of the half is still in there.
constexpr std::uint64_t spread_half(std::uint32_t half) {
    return index_pair(half) |
           (std::uint64_t{index_pair(std::rotl(half, SECOND_PAIR_ROTATION))} << 32);
}

// The table builders, the definition of every table above: each writes its whole table. They
// run when the program is compiled; the tests run them again and compare.

constexpr void build_nibble_table(NibbleTable& table,
                                  const std::array<std::uint8_t, 64>& permutation) {
    table = {};
    for (int p = 0; p < 16; ++p) {
        for (int v = 0; v < 16; ++v) {
            for (int k = 0; k < 64; ++k) {
                const int a = permutation[k] - 1;
                if (a / 4 == p && (v & nibble_masks[a % 4]) != 0) {
                    table[p][v][k / 8] |= bit_masks[k % 8];
                }
            }
        }
    }
}

// box 0-7 stands for S1-S8; six is a 6-bit input; the result is 0-15.
constexpr int sbox_value(int box, int six) {
    // The first and last input bits choose the row, the four middle bits the column.
    const int row = ((six & 32) >> 4) | (six & 1);
    const int column = (six & 31) >> 1;
    return S[64 * box + 16 * row + column];
}

constexpr void build_sbox_pair_tables(SboxPairTables& tables) {
    for (int t = 0; t < 4; ++t) {
        for (int j = 0; j < 4096; ++j) {
            tables[t][j] = static_cast<std::uint8_t>((sbox_value(2 * t, j >> 6) << 4) |
                                                     (sbox_value(2 * t + 1, j & 63) & 15));
        }
    }
}

constexpr void build_sp_tables(SpTables& tables) {
    tables = {};
    for (int i = 0; i < 4; ++i) {
        for (int v = 0; v < 256; ++v) {
            for (int k = 0; k < 32; ++k) {
                const int a = P[k] - 1;
                if (a / 8 == i && (v & bit_masks[a % 8]) != 0) {
                    tables[i][v][k / 8] |= bit_masks[k % 8];
                }
            }
        }
    }
}

// Bytes as a number, the first byte on top.
template <std::size_t N>
constexpr std::uint64_t to_number(const std::array<std::uint8_t, N>& bytes) {
    std::uint64_t value = 0;
    for (const std::uint8_t b : bytes) {
        value = (value << 8) | b;
    }
    return value;
}

constexpr std::uint32_t rotate_half(std::uint64_t half) {
    return std::rotl(static_cast<std::uint32_t>(half), HALF_ROTATION);
}

// The word view of a nibble table: each half rotated (for IP), or the whole block as it is.
constexpr void build_nibble_words(NibbleWords& words, const NibbleTable& table,
                                  bool rotate_halves) {
    for (int p = 0; p < 16; ++p) {
        for (int v = 0; v < 16; ++v) {
            const std::uint64_t image = to_number(table[p][v]);
            words[p][v] = rotate_halves
                              ? (std::uint64_t{rotate_half(image >> 32)} << 32) | rotate_half(image)
                              : image;
        }
    }
}

constexpr void build_sp_words(SpWords& words, const SpTables& tables) {
    for (int i = 0; i < 4; ++i) {
        for (int v = 0; v < 256; ++v) {
            words[i][v] = rotate_half(to_number(tables[i][v]));
        }
    }
}

constexpr void build_sp_spread_words(SpSpreadWords& spread, const SpWords& words) {
    for (int i = 0; i < 4; ++i) {
        for (int v = 0; v < 256; ++v) {
            spread[i][v] = spread_half(words[i][v]);
        }
    }
}

// out is cleared before in is read, so out must be other storage than in.
void permute_by_nibbles(const std::uint8_t* in, const NibbleTable& table, std::uint8_t* out);

// The steps of the block transform, each from one storage into another (never the same), for the
// tests; the block path computes them fused (des_steps.cpp, linked only where they are called).
void initial_permutation(const std::uint8_t* in, std::uint8_t* out); // 8 -> 8 bytes
void final_permutation(const std::uint8_t* in, std::uint8_t* out);   // 8 -> 8 bytes
void expand_right_half(const std::uint8_t* r, std::uint8_t* e);      // 4 -> 6 bytes
void substitute(const std::uint8_t* x, std::uint8_t* s);             // 6 -> 4 bytes
void permute_p(const std::uint8_t* s, std::uint8_t* out);            // 4 -> 4 bytes

} // namespace cipher::detail
