#pragma once
// The bitsliced transform itself, for the engine's bitsliced sources (and the tests of the
// three-input circuits). It is constant data and templates over the word type and the kind of
// gate, so that what the AVX2 and AVX-512 sources compile for their processors is made for their
// own word types, not also for the paths that run anywhere.
#include "cipher/bitslice.hpp"
#include "cipher/sbox_circuits.hpp"
#include "cipher/sbox_circuits_ternary.hpp"

#include <array>
#include <bit>
#include <cstring>

namespace cipher::detail {

// clang-format off

// Expansion E: bit k (from 1) of E(R) is bit E[k-1] of R.
inline constexpr std::array<std::uint8_t, ROUND_KEY_BITS> E = {
    32,  1,  2,  3,  4,  5,
     4,  5,  6,  7,  8,  9,
     8,  9, 10, 11, 12, 13,
    12, 13, 14, 15, 16, 17,
    16, 17, 18, 19, 20, 21,
    20, 21, 22, 23, 24, 25,
    24, 25, 26, 27, 28, 29,
    28, 29, 30, 31, 32,  1,
};

// clang-format on

// [k]: the word of the transposed batch that holds bit k + 1 (the standard's numbering) of
// each block. A word's lanes are loaded from memory as they lie, so on a little-endian machine
// byte 0 of a block is its low byte and the bits of each byte run upwards from its last.
inline constexpr std::array<std::uint8_t, BLOCK_BITS> PLANES = [] {
    std::array<std::uint8_t, BLOCK_BITS> planes{};
    for (int b = 0; b < BLOCK_BITS; ++b) {
        const int plane =
            std::endian::native == std::endian::little ? 8 * (b / 8) + 7 - b % 8 : 63 - b;
        planes[b] = static_cast<std::uint8_t>(plane);
    }
    return planes;
}();

// [p]: where word p of the transposed batch goes in the halves after IP (0-31 L, 32-63 R).
inline constexpr std::array<std::uint8_t, BLOCK_BITS> IP_DESTINATION = [] {
    std::array<std::uint8_t, BLOCK_BITS> destination{};
    for (int k = 0; k < BLOCK_BITS; ++k) {
        destination[PLANES[IP[k] - 1]] = static_cast<std::uint8_t>(k);
    }
    return destination;
}();

// [p]: which word of the halves after the last round (0-31 L16, 32-63 R16) is word p of the
// batch to transpose back: FP applied to R16 then L16.
inline constexpr std::array<std::uint8_t, BLOCK_BITS> FP_SOURCE = [] {
    std::array<std::uint8_t, BLOCK_BITS> source{};
    for (int k = 0; k < BLOCK_BITS; ++k) {
        const int from = FP[k] - 1; // in R16 L16
        source[PLANES[k]] = static_cast<std::uint8_t>(from ^ HALF_BITS_OF_BLOCK);
    }
    return source;
}();

// P_INVERSE[m]: the bit (from 0) of f that S-box output bit m (from 0) becomes under P.
inline constexpr std::array<std::uint8_t, HALF_BITS_OF_BLOCK> P_INVERSE = [] {
    std::array<std::uint8_t, HALF_BITS_OF_BLOCK> inverse{};
    for (int k = 0; k < HALF_BITS_OF_BLOCK; ++k) {
        inverse[P[k] - 1] = static_cast<std::uint8_t>(k);
    }
    return inverse;
}();

// The word with every 64-bit lane equal to v.
template <typename W> [[gnu::always_inline]] inline W splat(std::uint64_t v) {
    if constexpr (sizeof(W) == sizeof(std::uint64_t)) {
        return v;
    } else {
        return W{} + v;
    }
}

// The word whose every bit is the mask's (all ones or zero), from one 32-bit mask: sign-extended
// for a 64-bit word, in each 32-bit lane of a vector.
template <typename W> [[gnu::always_inline]] inline W splat_mask(KeyMask mask) {
    if constexpr (sizeof(W) == sizeof(std::uint64_t)) {
        return static_cast<std::uint64_t>(static_cast<std::int64_t>(mask));
    } else {
        // A typedef: GCC drops the vector attribute from an alias whose size depends on W.
        typedef KeyMask Lanes32 // NOLINT(modernize-use-using)
            __attribute__((vector_size(sizeof(W))));
        return std::bit_cast<W>(Lanes32{} + mask);
    }
}

// The bits of a 64-bit lane whose position has bit Width clear.
template <int Width> constexpr std::uint64_t low_side_mask() {
    std::uint64_t mask = 0;
    for (int p = 0; p < BLOCK_BITS; ++p) {
        if ((p & Width) == 0) {
            mask |= std::uint64_t{1} << p;
        }
    }
    return mask;
}

// Swaps the blocks of Width bits across the diagonal between rows v[i] and v[i + Step] for
// every i of the eight with bit Step clear: the high side of v[i] with the low side of
// v[i + Step].
template <int Width, int Step, typename W> [[gnu::always_inline]] inline void transpose_step(W* v) {
    constexpr std::uint64_t side = low_side_mask<Width>();
    const W mask = splat<W>(side);
#pragma GCC unroll 8
    for (int i = 0; i < TRANSPOSE_GROUP; ++i) {
        if ((i & Step) == 0) {
            const W t = ((v[i] >> Width) ^ v[i + Step]) & mask;
            v[i] ^= t << Width;
            v[i + Step] ^= t;
        }
    }
}

// Transposes the 64 x 64 bit matrix held in each lane of the rows: afterwards bit b of lane q of
// row p is what bit p of lane q of row b was. load(r) gives row r, store(p, w) takes row p; both
// run with constant arguments. Six steps, each swapping blocks of half the size across the
// diagonal; they commute, so the three that pair rows 32, 16 and 8 apart are done first on each
// group of eight such rows, and the other three on each run of eight rows, in registers.
template <typename W, typename Load, typename Store>
[[gnu::always_inline]] inline void transpose(Load load, Store store) {
    W middle[BLOCK_BITS];
#pragma GCC unroll 8
    for (int c = 0; c < TRANSPOSE_GROUP; ++c) {
        W v[TRANSPOSE_GROUP];
#pragma GCC unroll 8
        for (int j = 0; j < TRANSPOSE_GROUP; ++j) {
            v[j] = load(c + TRANSPOSE_GROUP * j);
        }
        transpose_step<32, 4>(v);
        transpose_step<16, 2>(v);
        transpose_step<8, 1>(v);
#pragma GCC unroll 8
        for (int j = 0; j < TRANSPOSE_GROUP; ++j) {
            middle[c + TRANSPOSE_GROUP * j] = v[j];
        }
    }
#pragma GCC unroll 8
    for (int g = 0; g < TRANSPOSE_GROUP; ++g) {
        W v[TRANSPOSE_GROUP];
#pragma GCC unroll 8
        for (int i = 0; i < TRANSPOSE_GROUP; ++i) {
            v[i] = middle[TRANSPOSE_GROUP * g + i];
        }
        transpose_step<4, 4>(v);
        transpose_step<2, 2>(v);
        transpose_step<1, 1>(v);
#pragma GCC unroll 8
        for (int i = 0; i < TRANSPOSE_GROUP; ++i) {
            store(TRANSPOSE_GROUP * g + i, v[i]);
        }
    }
}

// The S-box circuits a path takes: those of two-input gates (& | ^ ~, sbox_circuits.hpp) or of
// three-input gates (sbox_circuits_ternary.hpp), one instruction each where AVX-512 gives them.
enum class Gates { two_input, three_input };

// Box N + 1's circuit of three-input gates.
template <std::size_t Box, typename W>
[[gnu::always_inline]] inline void ternary_sbox(W a0, W a1, W a2, W a3, W a4, W a5, W& o0, W& o1,
                                                W& o2, W& o3) {
    if constexpr (Box == 0) {
        ternary::s1(a0, a1, a2, a3, a4, a5, o0, o1, o2, o3);
    } else if constexpr (Box == 1) {
        ternary::s2(a0, a1, a2, a3, a4, a5, o0, o1, o2, o3);
    } else if constexpr (Box == 2) {
        ternary::s3(a0, a1, a2, a3, a4, a5, o0, o1, o2, o3);
    } else if constexpr (Box == 3) {
        ternary::s4(a0, a1, a2, a3, a4, a5, o0, o1, o2, o3);
    } else if constexpr (Box == 4) {
        ternary::s5(a0, a1, a2, a3, a4, a5, o0, o1, o2, o3);
    } else if constexpr (Box == 5) {
        ternary::s6(a0, a1, a2, a3, a4, a5, o0, o1, o2, o3);
    } else if constexpr (Box == 6) {
        ternary::s7(a0, a1, a2, a3, a4, a5, o0, o1, o2, o3);
    } else {
        ternary::s8(a0, a1, a2, a3, a4, a5, o0, o1, o2, o3);
    }
}

// S-box `box` of the round: its six inputs are bits of `right` picked by E and inverted where
// the round key says so; its outputs go through P into `left`.
template <std::size_t Box, Gates G, typename W>
[[gnu::always_inline]] inline void sbox_step(W* left, const W* right, const KeyMask* key) {
    constexpr std::size_t first_in = SBOX_INPUTS * Box;
    constexpr std::size_t first_out = SBOX_OUTPUTS * Box;
    const auto in = [&](std::size_t j) {
        if constexpr (G == Gates::three_input && sizeof(W) > sizeof(std::uint64_t)) {
            // In 32-bit lanes, the mask's own: AVX-512 then takes the mask from memory and
            // spreads it within the XOR itself.
            typedef KeyMask Lanes32 // NOLINT(modernize-use-using)
                __attribute__((vector_size(sizeof(W))));
            return std::bit_cast<W>(std::bit_cast<Lanes32>(right[E[first_in + j] - 1]) ^
                                    (Lanes32{} + key[first_in + j]));
        } else {
            return right[E[first_in + j] - 1] ^ splat_mask<W>(key[first_in + j]);
        }
    };
    W& o0 = left[P_INVERSE[first_out]];
    W& o1 = left[P_INVERSE[first_out + 1]];
    W& o2 = left[P_INVERSE[first_out + 2]];
    W& o3 = left[P_INVERSE[first_out + 3]];
    const W a0 = in(0);
    const W a1 = in(1);
    const W a2 = in(2);
    const W a3 = in(3);
    const W a4 = in(4);
    const W a5 = in(5);
    // The two-input boxes called here, not through a helper like the others: so the 64-bit
    // path compiles as it did before the three-input circuits came.
    if constexpr (G == Gates::three_input) {
        ternary_sbox<Box>(a0, a1, a2, a3, a4, a5, o0, o1, o2, o3);
    } else if constexpr (Box == 0) {
        s1(a0, a1, a2, a3, a4, a5, o0, o1, o2, o3);
    } else if constexpr (Box == 1) {
        s2(a0, a1, a2, a3, a4, a5, o0, o1, o2, o3);
    } else if constexpr (Box == 2) {
        s3(a0, a1, a2, a3, a4, a5, o0, o1, o2, o3);
    } else if constexpr (Box == 3) {
        s4(a0, a1, a2, a3, a4, a5, o0, o1, o2, o3);
    } else if constexpr (Box == 4) {
        s5(a0, a1, a2, a3, a4, a5, o0, o1, o2, o3);
    } else if constexpr (Box == 5) {
        s6(a0, a1, a2, a3, a4, a5, o0, o1, o2, o3);
    } else if constexpr (Box == 6) {
        s7(a0, a1, a2, a3, a4, a5, o0, o1, o2, o3);
    } else {
        s8(a0, a1, a2, a3, a4, a5, o0, o1, o2, o3);
    }
}

// left ^= f(right, K), K given by its words to invert (one row of bitslice_keys).
template <Gates G, typename W>
[[gnu::always_inline]] inline void bitslice_round(W* left, const W* right, const KeyMask* key) {
    sbox_step<0, G>(left, right, key);
    sbox_step<1, G>(left, right, key);
    sbox_step<2, G>(left, right, key);
    sbox_step<3, G>(left, right, key);
    sbox_step<4, G>(left, right, key);
    sbox_step<5, G>(left, right, key);
    sbox_step<6, G>(left, right, key);
    sbox_step<7, G>(left, right, key);
}

// Enciphers or deciphers one batch of 64 * (sizeof(W) / 8) blocks; every input byte is read
// before any output byte is written.
template <typename W, bool Decrypt, Gates G = Gates::two_input>
[[gnu::always_inline]] inline void transform_batch(const std::uint8_t* in, std::uint8_t* out) {
    // half[0..31] is L, half[32..63] is R. Row r of the batch holds blocks r * lanes to
    // r * lanes + lanes - 1, one a lane, as they lie in memory.
    W half[BLOCK_BITS];
    transpose<W>(
        [&](int r) {
            W w;
            std::memcpy(&w, in + sizeof(W) * r, sizeof(W));
            return w;
        },
        [&](int p, W w) { half[IP_DESTINATION[p]] = w; });
    W* const left = half;
    W* const right = half + HALF_BITS_OF_BLOCK;
    // Two rounds a step, without moving the halves: after it left holds L and right R again.
#pragma GCC unroll 1
    for (int i = 0; i < ROUNDS; i += 2) {
        bitslice_round<G>(left, right, bitslice_keys[key_index(Decrypt, i)]);
        bitslice_round<G>(right, left, bitslice_keys[key_index(Decrypt, i + 1)]);
    }
    transpose<W>([&](int p) { return half[FP_SOURCE[p]]; },
                 [&](int r, W w) { std::memcpy(out + sizeof(W) * r, &w, sizeof(W)); });
}

} // namespace cipher::detail
