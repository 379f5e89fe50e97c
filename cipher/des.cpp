// Key setting and the block transform. The block path never handles a single bit: E is a fixed
// set of byte shifts and everything else goes through the tables of des_tables.cpp.
#include "cipher/des.hpp"

#include "cipher/des_tables.hpp"

#include <cstring>

namespace cipher {

namespace detail {
RoundKeys round_keys{};
}

namespace {

using namespace detail;

constexpr int HALF_BITS = 28; // bits in each of C and D
constexpr int KEY_BITS = 2 * HALF_BITS;

// One byte per key bit: C0 then D0 as PC-1 selects them, and C, D rotated for one round key.
std::array<std::uint8_t, KEY_BITS> key_bits{};
std::array<std::uint8_t, KEY_BITS> shifted_bits{};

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

// Three bytes of E from the half's bytes prev, a, b, next (indices m-1, m, m+1, m+2 mod 4).
void expand_three(std::uint8_t prev, std::uint8_t a, std::uint8_t b, std::uint8_t next,
                  std::uint8_t* e) {
    e[0] = static_cast<std::uint8_t>(((prev & 1) << 7) | ((a >> 1) & 0x7C) | ((a >> 3) & 0x03));
    e[1] = static_cast<std::uint8_t>(((a << 5) & 0xE0) | ((b >> 3) & 0x10) | ((a << 3) & 0x08) |
                                     ((b >> 5) & 0x07));
    e[2] = static_cast<std::uint8_t>(((b << 3) & 0xC0) | ((b << 1) & 0x3E) | ((next >> 7) & 1));
}

void round_function(const std::uint8_t* r, int n, std::uint8_t* out) {
    std::uint8_t x[ROUND_KEY_SIZE];
    std::uint8_t s[4];
    expand_right_half(r, x);
    for (int i = 0; i < ROUND_KEY_SIZE; ++i) {
        x[i] ^= round_keys[n][i];
    }
    substitute(x, s);
    permute_p(s, out);
}

void cipher_round(int n, const std::uint8_t* in, std::uint8_t* out) {
    std::uint8_t t[4];
    round_function(in + 4, n, t);
    for (int i = 0; i < 4; ++i) {
        out[i] = in[i + 4];
        out[i + 4] = in[i] ^ t[i];
    }
}

void transform(const std::uint8_t* in, std::uint8_t* out, bool decrypt) {
    std::uint8_t work[ROUNDS + 1][BLOCK_SIZE];
    std::uint8_t pre_output[BLOCK_SIZE];
    initial_permutation(in, work[0]);
    for (int i = 0; i < ROUNDS; ++i) {
        cipher_round(decrypt ? ROUNDS - 1 - i : i, work[i], work[i + 1]);
    }
    // The final exchange of halves: R16 then L16.
    std::memcpy(pre_output, work[ROUNDS] + 4, 4);
    std::memcpy(pre_output + 4, work[ROUNDS], 4);
    final_permutation(pre_output, out);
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
}

void encrypt_block(const std::uint8_t* in, std::uint8_t* out) { transform(in, out, false); }

void decrypt_block(const std::uint8_t* in, std::uint8_t* out) { transform(in, out, true); }

} // namespace cipher
