// The lookup tables through which the block path computes IP, FP, the S-boxes and P, so that a
// block costs only table look-ups, ORs, XORs and byte moves.
#include "cipher/des_tables.hpp"

#include <bit>

namespace cipher::detail {

alignas(64) NibbleTable ip_nibble_table{};
alignas(64) NibbleTable fp_nibble_table{};
alignas(64) SboxPairTables sbox_pair_tables{};
alignas(64) SpTables sp_tables{};
alignas(64) NibbleWords ip_nibble_words{};
alignas(64) NibbleWords fp_nibble_words{};
alignas(64) SpWords sp_words{};
alignas(64) SpSpreadWords sp_spread_words{};

namespace {

// Bytes as a number, the first byte on top.
template <std::size_t N> std::uint64_t to_number(const std::array<std::uint8_t, N>& bytes) {
    std::uint64_t value = 0;
    for (const std::uint8_t b : bytes) {
        value = (value << 8) | b;
    }
    return value;
}

std::uint32_t rotate_half(std::uint64_t half) {
    return std::rotl(static_cast<std::uint32_t>(half), HALF_ROTATION);
}

} // namespace

void build_nibble_table(NibbleTable& table, const std::array<std::uint8_t, 64>& permutation) {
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

void permute_by_nibbles(const std::uint8_t* in, const NibbleTable& table, std::uint8_t* out) {
    for (int b = 0; b < 8; ++b) {
        out[b] = 0;
    }
    for (std::size_t i = 0; i < 8; ++i) {
        const auto& high = table[2 * i][in[i] >> 4];
        const auto& low = table[2 * i + 1][in[i] & 15];
        for (int b = 0; b < 8; ++b) {
            out[b] |= high[b] | low[b];
        }
    }
}

int sbox_value(int box, int six) {
    // The first and last input bits choose the row, the four middle bits the column.
    const int row = ((six & 32) >> 4) | (six & 1);
    const int column = (six & 31) >> 1;
    return S[64 * box + 16 * row + column];
}

void build_sbox_pair_tables() {
    for (int t = 0; t < 4; ++t) {
        for (int j = 0; j < 4096; ++j) {
            sbox_pair_tables[t][j] = static_cast<std::uint8_t>(
                (sbox_value(2 * t, j >> 6) << 4) | (sbox_value(2 * t + 1, j & 63) & 15));
        }
    }
}

void build_sp_tables() {
    sp_tables = {};
    for (int i = 0; i < 4; ++i) {
        for (int v = 0; v < 256; ++v) {
            for (int k = 0; k < 32; ++k) {
                const int a = P[k] - 1;
                if (a / 8 == i && (v & bit_masks[a % 8]) != 0) {
                    sp_tables[i][v][k / 8] |= bit_masks[k % 8];
                }
            }
        }
    }
}

void build_word_views() {
    for (int p = 0; p < 16; ++p) {
        for (int v = 0; v < 16; ++v) {
            const std::uint64_t ip = to_number(ip_nibble_table[p][v]);
            ip_nibble_words[p][v] = (std::uint64_t{rotate_half(ip >> 32)} << 32) | rotate_half(ip);
            fp_nibble_words[p][v] = to_number(fp_nibble_table[p][v]);
        }
    }
    for (int i = 0; i < 4; ++i) {
        for (int v = 0; v < 256; ++v) {
            sp_words[i][v] = rotate_half(to_number(sp_tables[i][v]));
            sp_spread_words[i][v] = spread_half(sp_words[i][v]);
        }
    }
}

void initial_permutation(const std::uint8_t* in, std::uint8_t* out) {
    permute_by_nibbles(in, ip_nibble_table, out);
}

void final_permutation(const std::uint8_t* in, std::uint8_t* out) {
    permute_by_nibbles(in, fp_nibble_table, out);
}

void substitute(const std::uint8_t* x, std::uint8_t* s) {
    // Each 12-bit index holds two neighbouring 6-bit groups, the earlier one on top.
    s[0] = sbox_pair_tables[0][((x[0] << 4) | (x[1] >> 4)) & 4095];
    s[1] = sbox_pair_tables[1][((x[1] << 8) | x[2]) & 4095];
    s[2] = sbox_pair_tables[2][((x[3] << 4) | (x[4] >> 4)) & 4095];
    s[3] = sbox_pair_tables[3][((x[4] << 8) | x[5]) & 4095];
}

void permute_p(const std::uint8_t* s, std::uint8_t* out) {
    for (int b = 0; b < 4; ++b) {
        out[b] = 0;
    }
    for (int i = 0; i < 4; ++i) {
        for (int b = 0; b < 4; ++b) {
            out[b] |= sp_tables[i][s[i]][b];
        }
    }
}

} // namespace cipher::detail
