// The steps of the block transform one at a time, byte form in, byte form out: the form in which
// the tests check the lookup tables against the standard's own steps. The block path computes
// them fused, so nothing in the program calls these; in their own file, they are linked only into
// what does.
#include "cipher/des_tables.hpp"

namespace cipher::detail {

namespace {

// Three bytes of E from the half's bytes prev, a, b, next (indices m-1, m, m+1, m+2 mod 4).
void expand_three(std::uint8_t prev, std::uint8_t a, std::uint8_t b, std::uint8_t next,
                  std::uint8_t* e) {
    e[0] = static_cast<std::uint8_t>(((prev & 1) << 7) | ((a >> 1) & 0x7C) | ((a >> 3) & 0x03));
    e[1] = static_cast<std::uint8_t>(((a << 5) & 0xE0) | ((b >> 3) & 0x10) | ((a << 3) & 0x08) |
                                     ((b >> 5) & 0x07));
    e[2] = static_cast<std::uint8_t>(((b << 3) & 0xC0) | ((b << 1) & 0x3E) | ((next >> 7) & 1));
}

} // namespace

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

void expand_right_half(const std::uint8_t* r, std::uint8_t* e) {
    expand_three(r[3], r[0], r[1], r[2], e);
    expand_three(r[1], r[2], r[3], r[0], e + 3);
}

} // namespace cipher::detail
