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

} // namespace cipher::detail
