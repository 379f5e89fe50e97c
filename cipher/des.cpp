// Key setting and the block transform. The table path never handles a single bit: E is a fixed
// set of shifts and masks, and everything else goes through the tables of des_tables.cpp. Full
// batches of a multi-block call take the bitsliced path of bitslice.cpp instead.
#include "cipher/des.hpp"

#include "cipher/bitslice.hpp"
#include "cipher/des_tables.hpp"
#include "cipher/system.hpp"
#include "cipher/workers.hpp"

#include <bit>

namespace cipher {

namespace detail {
RoundKeys round_keys{};
alignas(64) RoundKeyWords round_key_words{};
} // namespace detail

namespace {

using namespace detail;

constexpr int HALF_BITS = 28; // bits in each of C and D
constexpr int KEY_BITS = 2 * HALF_BITS;
constexpr std::uint32_t HALF_MASK = (std::uint32_t{1} << HALF_BITS) - 1;
constexpr int BYTE_BITS = 8;

// Two pair-table indices travel in one 32-bit word, in bits 11-0 and 27-16.
constexpr std::uint32_t INDEX_MASK = 0xFFF;
constexpr int INDEX_BITS = 12;
constexpr int SECOND_INDEX_SHIFT = 16;
// Where bits 9-6 and 25-22 of the half sit in its index word once it is shifted down by two.
constexpr std::uint32_t MIDDLE_FOUR_MASK = 0x03C003C0;

// Multi-block calls encipher this many independent blocks side by side.
constexpr std::size_t LANES = 4;

// The key schedule works on numbers: C and D as one 56-bit number, C on top, bit 1 of C0 its
// top bit; a round key as a 48-bit number, its first bit on top.
//
// PC-1 a byte at a time: [i][v] is C0 D0 of the key whose byte i is 2v (the seven bits PC-1
// can choose) and whose other bytes are zero.
constexpr int PC1_INDICES = 128;
using Pc1Table = std::array<std::array<std::uint64_t, PC1_INDICES>, KEY_SIZE>;
// PC-2 seven bits at a time: [c][v] is the round key of the C D whose bits 7c+1..7c+7 are v and
// whose other bits are zero. C is chunks 0-3, D chunks 4-7.
constexpr int PC2_CHUNK_BITS = 7;
constexpr int PC2_CHUNKS = KEY_BITS / PC2_CHUNK_BITS;
using Pc2Table = std::array<std::array<std::uint64_t, 1 << PC2_CHUNK_BITS>, PC2_CHUNKS>;

alignas(64) constexpr Pc1Table pc1_table = [] {
    Pc1Table table{};
    for (std::size_t i = 0; i < KEY_SIZE; ++i) {
        for (int v = 0; v < PC1_INDICES; ++v) {
            for (int j = 0; j < KEY_BITS; ++j) {
                const int b = PC1[j] - 1;
                if (static_cast<std::size_t>(b / BYTE_BITS) == i &&
                    ((v << 1) & bit_masks[b % BYTE_BITS]) != 0) {
                    table[i][v] |= std::uint64_t{1} << (KEY_BITS - 1 - j);
                }
            }
        }
    }
    return table;
}();

alignas(64) constexpr Pc2Table pc2_table = [] {
    Pc2Table table{};
    for (int c = 0; c < PC2_CHUNKS; ++c) {
        for (int v = 0; v < 1 << PC2_CHUNK_BITS; ++v) {
            for (int k = 0; k < ROUND_KEY_BITS; ++k) {
                const int a = PC2[k] - 1;
                if (a / PC2_CHUNK_BITS == c &&
                    (v & (1 << (PC2_CHUNK_BITS - 1 - a % PC2_CHUNK_BITS))) != 0) {
                    table[c][v] |= std::uint64_t{1} << (ROUND_KEY_BITS - 1 - k);
                }
            }
        }
    }
    return table;
}();

// C or D, 28 bits, rotated left by s places (0 < s <= 28).
constexpr std::uint32_t rotate_half_key(std::uint32_t half, int s) {
    return ((half << s) | (half >> (HALF_BITS - s))) & HALF_MASK;
}

// Round key n from C D rotated for it.
std::uint64_t choose_round_key(std::uint64_t cd) {
    std::uint64_t round_key = 0;
    for (int c = 0; c < PC2_CHUNKS; ++c) {
        const int shift = KEY_BITS - PC2_CHUNK_BITS * (c + 1);
        round_key |= pc2_table[c][(cd >> shift) & ((1U << PC2_CHUNK_BITS) - 1)];
    }
    return round_key;
}

// Fills round_keys and round_key_words from the key. Every round key rotates from C0 and D0,
// never from the previous round's halves.
void schedule_round_keys(const std::uint8_t* key) {
    std::uint64_t cd = 0;
    for (std::size_t i = 0; i < KEY_SIZE; ++i) {
        cd |= pc1_table[i][key[i] >> 1];
    }
    const auto c0 = static_cast<std::uint32_t>(cd >> HALF_BITS);
    const auto d0 = static_cast<std::uint32_t>(cd) & HALF_MASK;
    // Unrolled, every rotation is by a constant.
#pragma GCC unroll 16
    for (int n = 0; n < ROUNDS; ++n) {
        const int s = cumulative_shifts[n];
        const std::uint64_t rotated =
            (std::uint64_t{rotate_half_key(c0, s)} << HALF_BITS) | rotate_half_key(d0, s);
        const std::uint64_t k = choose_round_key(rotated);
        for (int b = 0; b < ROUND_KEY_SIZE; ++b) {
            round_keys[n][b] =
                static_cast<std::uint8_t>(k >> (ROUND_KEY_BITS - BYTE_BITS * (b + 1)));
        }
        // The same 12-bit cuts of the 48 bits as the pair-table indices of E.
        const auto index = [&](int i) {
            return static_cast<std::uint32_t>(k >> (ROUND_KEY_BITS - INDEX_BITS * (i + 1))) &
                   INDEX_MASK;
        };
        const std::uint32_t even = index(0) | (index(2) << SECOND_INDEX_SHIFT);
        const std::uint32_t odd = index(1) | (index(3) << SECOND_INDEX_SHIFT);
        round_key_words[n] = even | (std::uint64_t{odd} << 32);
    }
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
// taking what the wider ones leave; returns the blocks done.
template <bool Decrypt>
std::size_t transform_batches(const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
    std::size_t i = 0;
    const auto run = [&](std::size_t batch, void (*encrypt)(const std::uint8_t*, std::uint8_t*),
                         void (*decrypt)(const std::uint8_t*, std::uint8_t*)) {
        if (widest_batch >= batch) {
            for (; i + batch <= count; i += batch) {
                (Decrypt ? decrypt : encrypt)(in + BLOCK_SIZE * i, out + BLOCK_SIZE * i);
            }
        }
    };
    run(BATCH_AVX512, encrypt_batch_avx512, decrypt_batch_avx512);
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

// A multi-block call: the key's bitsliced form made for the first call long enough for a batch,
// then the blocks, shared among the workers where there are enough of them.
template <bool Decrypt>
void transform_many(const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
    if (count >= BATCH_64) {
        make_bitslice_keys();
    }
    share_blocks(transform_blocks<Decrypt>, in, out, count);
}

} // namespace

void set_key(const std::uint8_t* key) {
    schedule_round_keys(key);
    drop_bitslice_keys();
}

void wipe_key() {
    wipe(round_keys.data(), sizeof round_keys);
    wipe(round_key_words.data(), sizeof round_key_words);
    drop_bitslice_keys();
}

void encrypt_block(const std::uint8_t* in, std::uint8_t* out) {
    transform_one<false>(in, out);
}

void decrypt_block(const std::uint8_t* in, std::uint8_t* out) {
    transform_one<true>(in, out);
}

void encrypt_blocks(const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
    transform_many<false>(in, out, count);
}

void decrypt_blocks(const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
    transform_many<true>(in, out, count);
}

} // namespace cipher
