// Key setting and the block transform. The table path never handles a single bit: E is a fixed
// set of shifts and masks, and everything else goes through the tables of des_tables.cpp. Full
// batches of a multi-block call take the bitsliced path of bitslice.cpp instead.
#include "cipher/des.hpp"

#include "cipher/bitslice.hpp"
#include "cipher/des_tables.hpp"

#include <bit>

namespace cipher {

namespace detail {
RoundKeys round_keys{};
}

namespace {

using namespace detail;

constexpr int HALF_BITS = 28; // bits in each of C and D
constexpr int KEY_BITS = 2 * HALF_BITS;

// Two pair-table indices travel in one 32-bit word, in bits 11-0 and 27-16.
constexpr std::uint32_t INDEX_MASK = 0xFFF;
constexpr int SECOND_INDEX_SHIFT = 16;
// Where bits 9-6 and 25-22 of the half sit in its index word once it is shifted down by two.
constexpr std::uint32_t MIDDLE_FOUR_MASK = 0x03C003C0;

// Multi-block calls encipher this many independent blocks side by side.
constexpr std::size_t LANES = 4;

// One byte per key bit: C0 then D0 as PC-1 selects them, and C, D rotated for one round key.
std::array<std::uint8_t, KEY_BITS> key_bits{};
std::array<std::uint8_t, KEY_BITS> shifted_bits{};

// Round key n spread like a half: the XOR masks of the four pair-table indices, 0 and 2 in the
// low word, 1 and 3 in the high one (each word in the two-index form above). Derived from
// round_keys by set_key.
alignas(64) std::array<std::uint64_t, ROUNDS> round_key_words{};

// Until the first set_key every block comes out as zero bytes, which only the table path gives
// (its tables are all zero then); the bitsliced path waits for a key.
bool key_is_set = false;

void schedule_round_keys(const std::uint8_t* key) {
    for (int j = 0; j < KEY_BITS; ++j) {
        const int b = PC1[j] - 1;
        key_bits[j] = (key[b / 8] & (128 >> (b % 8))) != 0 ? 1 : 0;
    }
    round_keys = {};
    for (int n = 0; n < ROUNDS; ++n) {
        // Every round key rotates from C0 and D0, never from the previous round's halves.
        const int s = cumulative_shifts[n];
        for (int j = 0; j < KEY_BITS; ++j) {
            const int a = j + s;
            const int limit = j < HALF_BITS ? HALF_BITS : KEY_BITS;
            shifted_bits[j] = a < limit ? key_bits[a] : key_bits[a - HALF_BITS];
        }
        for (int k = 0; k < ROUND_KEY_SIZE * 8; ++k) {
            if (shifted_bits[PC2[k] - 1] != 0) {
                round_keys[n][k / 8] |= static_cast<std::uint8_t>(128 >> (k % 8));
            }
        }
    }
    // The bit arrays are the key itself, minus its parity bits: leave none of it behind.
    key_bits = {};
    shifted_bits = {};
}

void derive_round_key_words() {
    for (int n = 0; n < ROUNDS; ++n) {
        const auto& k = round_keys[n];
        // The same 12-bit cuts of the 48 bits as the pair-table indices of E.
        const std::uint32_t index0 = static_cast<std::uint32_t>((k[0] << 4) | (k[1] >> 4));
        const std::uint32_t index1 = static_cast<std::uint32_t>(((k[1] & 15) << 8) | k[2]);
        const std::uint32_t index2 = static_cast<std::uint32_t>((k[3] << 4) | (k[4] >> 4));
        const std::uint32_t index3 = static_cast<std::uint32_t>(((k[4] & 15) << 8) | k[5]);
        const std::uint32_t even = index0 | (index2 << SECOND_INDEX_SHIFT);
        const std::uint32_t odd = index1 | (index3 << SECOND_INDEX_SHIFT);
        round_key_words[n] = even | (std::uint64_t{odd} << 32);
    }
}

// Three bytes of E from the half's bytes prev, a, b, next (indices m-1, m, m+1, m+2 mod 4).
void expand_three(std::uint8_t prev, std::uint8_t a, std::uint8_t b, std::uint8_t next,
                  std::uint8_t* e) {
    e[0] = static_cast<std::uint8_t>(((prev & 1) << 7) | ((a >> 1) & 0x7C) | ((a >> 3) & 0x03));
    e[1] = static_cast<std::uint8_t>(((a << 5) & 0xE0) | ((b >> 3) & 0x10) | ((a << 3) & 0x08) |
                                     ((b >> 5) & 0x07));
    e[2] = static_cast<std::uint8_t>(((b << 3) & 0xC0) | ((b << 1) & 0x3E) | ((next >> 7) & 1));
}

// The block as a number, byte 0 on top, and back.
[[gnu::always_inline]] inline std::uint64_t load_block(const std::uint8_t* b) {
    return (std::uint64_t{b[0]} << 56) | (std::uint64_t{b[1]} << 48) | (std::uint64_t{b[2]} << 40) |
           (std::uint64_t{b[3]} << 32) | (std::uint64_t{b[4]} << 24) | (std::uint64_t{b[5]} << 16) |
           (std::uint64_t{b[6]} << 8) | std::uint64_t{b[7]};
}

[[gnu::always_inline]] inline void store_block(std::uint64_t value, std::uint8_t* b) {
    b[0] = static_cast<std::uint8_t>(value >> 56);
    b[1] = static_cast<std::uint8_t>(value >> 48);
    b[2] = static_cast<std::uint8_t>(value >> 40);
    b[3] = static_cast<std::uint8_t>(value >> 32);
    b[4] = static_cast<std::uint8_t>(value >> 24);
    b[5] = static_cast<std::uint8_t>(value >> 16);
    b[6] = static_cast<std::uint8_t>(value >> 8);
    b[7] = static_cast<std::uint8_t>(value);
}

// The OR of the 16 entries picked by the nibbles of x, nibble 0 on top. The entries have no bit
// in common, so | and ^ join them alike: alternating the two per level keeps the compiler from
// turning the tree back into one long chain.
[[gnu::always_inline]] inline std::uint64_t permute_by_nibble_words(std::uint64_t x,
                                                                    const NibbleWords& table) {
    const auto entry = [&](int p) { return table[p][(x >> (60 - 4 * p)) & 15]; };
    const auto quad = [&](int p) {
        return (entry(p) | entry(p + 1)) ^ (entry(p + 2) | entry(p + 3));
    };
    return (quad(0) | quad(4)) ^ (quad(8) | quad(12));
}

// The half L ^ f(R, K), from the rotated halves L and R under one round key. The four SP images
// have no bit in common, so | joins them as ^ would.
[[gnu::always_inline]] inline std::uint32_t round_step(std::uint32_t left, std::uint32_t right,
                                                       std::uint64_t key) {
    const std::uint32_t even = index_pair(right) ^ static_cast<std::uint32_t>(key);
    const std::uint32_t odd =
        index_pair(std::rotl(right, SECOND_PAIR_ROTATION)) ^ static_cast<std::uint32_t>(key >> 32);
    return (left ^ (sp_words[0][sbox_pair_tables[0][even & INDEX_MASK]] |
                    sp_words[2][sbox_pair_tables[2][even >> SECOND_INDEX_SHIFT]])) ^
           (sp_words[1][sbox_pair_tables[1][odd & INDEX_MASK]] |
            sp_words[3][sbox_pair_tables[3][odd >> SECOND_INDEX_SHIFT]]);
}

// f(R, K) spread, from the spread R ^ K. The top four bits of every 16-bit field are clear,
// so the top index and the one in bits 27-16 need no mask once shifted down their word.
[[gnu::always_inline]] inline std::uint64_t spread_f(std::uint64_t keyed) {
    const auto low = static_cast<std::uint32_t>(keyed);
    const auto high = static_cast<std::uint32_t>(keyed >> 32);
    const std::uint64_t image0 = sp_spread_words[0][sbox_pair_tables[0][low & INDEX_MASK]];
    const std::uint64_t image1 = sp_spread_words[1][sbox_pair_tables[1][high & INDEX_MASK]];
    const std::uint64_t image2 = sp_spread_words[2][sbox_pair_tables[2][low >> SECOND_INDEX_SHIFT]];
    const std::uint64_t image3 =
        sp_spread_words[3][sbox_pair_tables[3][high >> SECOND_INDEX_SHIFT]];
    return (image0 | image2) ^ (image1 | image3);
}

// The rotated half back from its spread form: indices 0 and 2 hold its bits 9-0 and 25-16,
// indices 1 and 3 (rotated by 8) the rest.
[[gnu::always_inline]] inline std::uint32_t gather_half(std::uint64_t spread) {
    const auto bits = [](std::uint32_t w) {
        return (w & LOW_SIX_MASK) | ((w >> 2) & MIDDLE_FOUR_MASK);
    };
    return bits(static_cast<std::uint32_t>(spread)) |
           std::rotr(bits(static_cast<std::uint32_t>(spread >> 32)), SECOND_PAIR_ROTATION);
}

// Enciphers or deciphers LANES blocks side by side; every input block is read before any
// output is written.
template <bool Decrypt> void transform_lanes(const std::uint8_t* in, std::uint8_t* out) {
    std::uint32_t left[LANES];
    std::uint32_t right[LANES];
    for (std::size_t b = 0; b < LANES; ++b) {
        const std::uint64_t w =
            permute_by_nibble_words(load_block(in + BLOCK_SIZE * b), ip_nibble_words);
        left[b] = static_cast<std::uint32_t>(w >> 32);
        right[b] = static_cast<std::uint32_t>(w);
    }
    // Two rounds a step, without moving the halves: after it left holds L and right R again.
    // Kept a loop: unrolled, the four lanes make some 10 KiB of code, whose speed then swings by
    // a third with where it lands in memory.
#pragma GCC unroll 1
    for (int i = 0; i < ROUNDS; i += 2) {
        const std::uint64_t first = round_key_words[key_index(Decrypt, i)];
        const std::uint64_t second = round_key_words[key_index(Decrypt, i + 1)];
        for (std::size_t b = 0; b < LANES; ++b) {
            left[b] = round_step(left[b], right[b], first);
        }
        for (std::size_t b = 0; b < LANES; ++b) {
            right[b] = round_step(right[b], left[b], second);
        }
    }
    for (std::size_t b = 0; b < LANES; ++b) {
        // The final exchange of halves, R16 then L16, back in place for FP.
        const std::uint64_t pre = (std::uint64_t{std::rotr(right[b], HALF_ROTATION)} << 32) |
                                  std::rotr(left[b], HALF_ROTATION);
        store_block(permute_by_nibble_words(pre, fp_nibble_words), out + BLOCK_SIZE * b);
    }
}

// One block alone. Nothing else is in flight to hide the wait of each round, so this path
// keeps both halves spread and the round short: key in, look-ups, XOR into the other half, with
// no expansion in between. The four-lane path is bound by throughput instead, and measured
// faster with 32-bit halves and the smaller view.
template <bool Decrypt> void transform_one(const std::uint8_t* in, std::uint8_t* out) {
    const std::uint64_t w = permute_by_nibble_words(load_block(in), ip_nibble_words);
    // keyed is R ^ K for the coming round; R itself is not kept. The next key goes into L
    // before f(R, K) is known, so that f's arrival is the last step before the next round's
    // look-ups. After the last round (next key 0) keyed is R16 and left L16.
    std::uint64_t left = spread_half(static_cast<std::uint32_t>(w >> 32));
    std::uint64_t keyed =
        spread_half(static_cast<std::uint32_t>(w)) ^ round_key_words[key_index(Decrypt, 0)];
#pragma GCC unroll 16
    for (int i = 0; i < ROUNDS; ++i) {
        const std::uint64_t key = round_key_words[key_index(Decrypt, i)];
        const std::uint64_t next = i + 1 < ROUNDS ? round_key_words[key_index(Decrypt, i + 1)] : 0;
        const std::uint64_t f = spread_f(keyed);
        const std::uint64_t right = keyed ^ key;
        keyed = (left ^ next) ^ f;
        left = right;
    }
    // The final exchange of halves, R16 then L16, back in place for FP.
    const std::uint64_t pre = (std::uint64_t{std::rotr(gather_half(keyed), HALF_ROTATION)} << 32) |
                              std::rotr(gather_half(left), HALF_ROTATION);
    store_block(permute_by_nibble_words(pre, fp_nibble_words), out);
}

// The bitsliced batches at the front of count blocks, each path as wide as widest_batch allows
// taking what the wider ones leave; returns the blocks done. None before the first set_key.
template <bool Decrypt>
std::size_t transform_batches(const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
    std::size_t i = 0;
    if (!key_is_set) {
        return i;
    }
    const auto run = [&](std::size_t batch, void (*encrypt)(const std::uint8_t*, std::uint8_t*),
                         void (*decrypt)(const std::uint8_t*, std::uint8_t*)) {
        if (widest_batch >= batch) {
            for (; i + batch <= count; i += batch) {
                (Decrypt ? decrypt : encrypt)(in + BLOCK_SIZE * i, out + BLOCK_SIZE * i);
            }
        }
    };
    run(BATCH_AVX2, encrypt_batch_avx2, decrypt_batch_avx2);
    run(BATCH_128, encrypt_batch_128, decrypt_batch_128);
    run(BATCH_64, encrypt_batch_64, decrypt_batch_64);
    return i;
}

template <bool Decrypt>
void transform_blocks(const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
    std::size_t i = transform_batches<Decrypt>(in, out, count);
    for (; i + LANES <= count; i += LANES) {
        transform_lanes<Decrypt>(in + BLOCK_SIZE * i, out + BLOCK_SIZE * i);
    }
    for (; i < count; ++i) {
        transform_one<Decrypt>(in + BLOCK_SIZE * i, out + BLOCK_SIZE * i);
    }
}

} // namespace

void detail::expand_right_half(const std::uint8_t* r, std::uint8_t* e) {
    expand_three(r[3], r[0], r[1], r[2], e);
    expand_three(r[1], r[2], r[3], r[0], e + 3);
}

void set_key(const std::uint8_t* key) {
    build_nibble_table(ip_nibble_table, IP);
    build_nibble_table(fp_nibble_table, FP);
    schedule_round_keys(key);
    build_sbox_pair_tables();
    build_sp_tables();
    build_word_views();
    derive_round_key_words();
    derive_bitslice_keys();
    key_is_set = true;
}

void encrypt_block(const std::uint8_t* in, std::uint8_t* out) {
    transform_one<false>(in, out);
}

void decrypt_block(const std::uint8_t* in, std::uint8_t* out) {
    transform_one<true>(in, out);
}

void encrypt_blocks(const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
    transform_blocks<false>(in, out, count);
}

void decrypt_blocks(const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
    transform_blocks<true>(in, out, count);
}

} // namespace cipher
