// The lookup tables through which the block path computes IP, FP, the S-boxes and P, so that a
// block costs only table look-ups, ORs, XORs and byte moves; made by their builders when the
// program is compiled.
#include "cipher/des_tables.hpp"

namespace cipher::detail {

namespace {

// A table as its builder makes it.
template <typename Table, typename Builder> constexpr Table built(Builder build) {
    Table table{};
    build(table);
    return table;
}

} // namespace

alignas(64) constexpr NibbleTable ip_nibble_table = built<NibbleTable>([](NibbleTable& t) {
    build_nibble_table(t, IP);
});
alignas(64) constexpr NibbleTable fp_nibble_table = built<NibbleTable>([](NibbleTable& t) {
    build_nibble_table(t, FP);
});
alignas(64) constexpr SboxPairTables sbox_pair_tables =
    built<SboxPairTables>([](SboxPairTables& t) { build_sbox_pair_tables(t); });
alignas(64) constexpr SpTables sp_tables = built<SpTables>([](SpTables& t) { build_sp_tables(t); });
alignas(64) constexpr NibbleWords ip_nibble_words = built<NibbleWords>([](NibbleWords& w) {
    build_nibble_words(w, ip_nibble_table, true);
});
alignas(64) constexpr NibbleWords fp_nibble_words = built<NibbleWords>([](NibbleWords& w) {
    build_nibble_words(w, fp_nibble_table, false);
});
alignas(64) constexpr SpWords sp_words = built<SpWords>([](SpWords& w) {
    build_sp_words(w, sp_tables);
});
alignas(64) constexpr SpSpreadWords sp_spread_words = built<SpSpreadWords>([](SpSpreadWords& w) {
    build_sp_spread_words(w, sp_words);
});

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

} // namespace cipher::detail
