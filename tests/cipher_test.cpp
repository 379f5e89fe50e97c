// The DES engine against published answers, an independent implementation (OpenSSL's), and the
// definitional, bit-by-bit forms of the steps its tables stand for.
#include "cipher/bitslice.hpp"
#include "cipher/des.hpp"
#include "cipher/des_tables.hpp"

#include "des_oracle.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace cipher::detail;
using Block = std::array<std::uint8_t, 8>;

// Reads sixteen hex digits two at a time, so "85E813540F0AB405" gives b[0] = 0x85 and b[7] = 0x05.
// Digits past the sixteenth are ignored; a string that runs out before the last pair ends in an
// exception from substr or stoul.
Block from_hex(const std::string& hex) {
    Block b{};
    for (std::size_t i = 0; i < 8; ++i) {
        b[i] = static_cast<std::uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    }
    return b;
}

// The key goes into the engine's shared state and stays there after the return, so a later direct
// call to a cipher function runs under this key until set_key is called again.
Block encrypt(const Block& key, const Block& plain) {
    Block out{};
    cipher::set_key(key.data());
    cipher::encrypt_block(plain.data(), out.data());
    return out;
}

// Sets the key anew and does not rely on an earlier encrypt, so the two helpers can be called in
// either order and under different keys.
Block decrypt(const Block& key, const Block& ciphertext) {
    Block out{};
    cipher::set_key(key.data());
    cipher::decrypt_block(ciphertext.data(), out.data());
    return out;
}

// Bit b (from 1) of a string held most significant bit first.
int get_bit(const std::uint8_t* bytes, int b) {
    // Bit 1 is the top bit of byte 0. For b = 10 the byte is 9 / 8 = 1 and the shift is 7 - 1 = 6,
    // which is the second bit from the top of byte 1.
    return (bytes[(b - 1) / 8] >> (7 - (b - 1) % 8)) & 1;
}

// Writes zeros as well as ones and leaves the other seven bits of the byte alone, so a caller may
// set bits in any order.
void set_bit(std::uint8_t* bytes, int b, int value) {
    const auto mask = static_cast<std::uint8_t>(0x80 >> ((b - 1) % 8));
    bytes[(b - 1) / 8] = static_cast<std::uint8_t>(value != 0 ? bytes[(b - 1) / 8] | mask
                                                              : bytes[(b - 1) / 8] & ~mask);
}

// The definitional form: output bit k is input bit table[k-1].
template <std::size_t N>
void permute_by_definition(const std::uint8_t* in, const std::array<std::uint8_t, N>& table,
                           std::uint8_t* out) {
    // The output is cleared before the input is read, so the two must not overlap. The size rounds
    // up to whole bytes: 48 bits take 6.
    std::memset(out, 0, (N + 7) / 8);
    for (std::size_t k = 1; k <= N; ++k) {
        set_bit(out, static_cast<int>(k), get_bit(in, table[k - 1]));
    }
}

// The standard's expansion table, kept here only as the reference for the engine's shifts.
constexpr std::array<std::uint8_t, 48> E = {
    32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11, 12, 13, 12, 13, 14, 15, 16, 17,
    16, 17, 18, 19, 20, 21, 20, 21, 22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1,
};

// Takes 48 bits in x and gives 32 in s: group g of six bits, counted from the front, goes through
// box g, and its four result bits become group g of the output.
void substitute_by_definition(const std::uint8_t* x, std::uint8_t* s) {
    std::memset(s, 0, 4);
    for (int g = 0; g < 8; ++g) {
        int six = 0;
        for (int b = 1; b <= 6; ++b) {
            six = (six << 1) | get_bit(x, 6 * g + b);
        }
        // The outer two bits choose the row and the inner four the column. For six = 27, binary
        // 011011, the row is 1 and the column 13, so box g is read at S[64 * g + 29].
        const int row = ((six >> 5) << 1) | (six & 1);
        const int column = (six >> 1) & 15;
        const int value = S[64 * g + 16 * row + column];
        for (int b = 0; b < 4; ++b) {
            // The value's top bit goes first: for g = 1 its four bits land in output bits 5 to 8.
            set_bit(s, 4 * g + b + 1, (value >> (3 - b)) & 1);
        }
    }
}

// The key schedule as the standard states it: C and D rotated step by step.
RoundKeys schedule_by_definition(const Block& key) {
    // The steps add up to 28, the length of each half, so C and D are back where they started
    // after the last round.
    constexpr std::array<int, 16> shifts = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
    std::array<int, 56> cd{};
    for (int j = 0; j < 56; ++j) {
        // PC1 counts key bits from 1, as get_bit does, while cd counts from 0. That is why the PC2
        // lookup below takes one off and this one does not.
        cd[j] = get_bit(key.data(), PC1[j]);
    }
    RoundKeys keys{};
    for (int n = 0; n < 16; ++n) {
        for (int step = 0; step < shifts[n]; ++step) {
            // Both leading bits are saved first, since the loop's first pass overwrites them. They
            // come back at the end of their own half, places 27 and 55, so no bit crosses between
            // C and D.
            const int c0 = cd[0];
            const int d0 = cd[28];
            for (int j = 0; j < 27; ++j) {
                cd[j] = cd[j + 1];
                cd[28 + j] = cd[29 + j];
            }
            cd[27] = c0;
            cd[55] = d0;
        }
        // The halves are not reset between rounds, so key n is picked after the sum of all shifts
        // so far: for n = 2 that is 1 + 1 + 2 = 4 places.
        for (int k = 1; k <= 48; ++k) {
            set_bit(keys[n].data(), k, cd[PC2[k - 1] - 1]);
        }
    }
    return keys;
}

// Each byte takes one draw and keeps its low eight bits. The generator is passed by reference, so
// successive calls go on in one sequence, and a fixed seed gives the same data in every run.
template <std::size_t N> std::array<std::uint8_t, N> random_bytes(std::mt19937_64& rng) {
    std::array<std::uint8_t, N> bytes{};
    for (auto& b : bytes) {
        b = static_cast<std::uint8_t>(rng());
    }
    return bytes;
}

// Each member is sixteen hex digits for from_hex; cipher is what plain becomes under key.
struct KnownAnswer {
    const char* key;
    const char* plain;
    const char* cipher;
};

TEST(Des, KnownAnswersBothWays) {
    const KnownAnswer vectors[] = {
        {"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
        {"0123456789ABCDEF", "4E6F772069732074", "3FA40E8A984D4815"},
        {"0E329232EA6D0D73", "8787878787878787", "0000000000000000"},
        {"0101010101010101", "95F8A5E5DD31D900", "8000000000000000"},
        {"8001010101010101", "0000000000000000", "95A8D72813DAA94D"},
    };
    for (const auto& v : vectors) {
        SCOPED_TRACE(v.key);
        // The plain text and the ciphertext are each compared with the written answer, so an error
        // that encrypting and decrypting share, and that a round trip would cancel out, still
        // shows. The trace names the row by its key.
        EXPECT_EQ(encrypt(from_hex(v.key), from_hex(v.plain)), from_hex(v.cipher));
        EXPECT_EQ(decrypt(from_hex(v.key), from_hex(v.cipher)), from_hex(v.plain));
    }
}

TEST(Des, IteratedKnownAnswer) {
    // Each value is enciphered (even steps) or deciphered (odd steps) under itself as the key.
    Block x = from_hex("9474B8E8C73BCA7D");
    for (int i = 0; i < 16; ++i) {
        // Passing x as key and block at once is sound because the helpers fill a local block and x
        // is assigned only after they return. A wrong step feeds the next as both key and data, so
        // one comparison at the end covers the whole chain.
        x = i % 2 == 0 ? encrypt(x, x) : decrypt(x, x);
    }
    EXPECT_EQ(x, from_hex("1B1A2DDB4C642438"));
}

TEST(Des, AgreesWithOpenSslOnRandomKeysAndBlocks) {
    // 100,000 (key, block) pairs: 10,000 random keys, each with 10 random blocks.
    std::mt19937_64 rng(20261222);
    for (int i = 0; i < 10000; ++i) {
        const Block key = random_bytes<8>(rng);
        // One set_key serves all ten blocks, so this also checks that the block calls leave the
        // key as it was.
        cipher::set_key(key.data());
        for (int j = 0; j < 10; ++j) {
            const Block block = random_bytes<8>(rng);
            Block enc{};
            Block dec{};
            cipher::encrypt_block(block.data(), enc.data());
            // The random block itself is deciphered, not enc, so decryption is held to OpenSSL
            // independently of encryption.
            cipher::decrypt_block(block.data(), dec.data());
            ASSERT_EQ(enc, oracle::des_block(key, block, true)) << "key " << i << " block " << j;
            ASSERT_EQ(dec, oracle::des_block(key, block, false)) << "key " << i << " block " << j;
        }
    }
}

TEST(Des, DecryptUndoesEncrypt) {
    std::mt19937_64 rng(7);
    for (int i = 0; i < 2000; ++i) {
        const Block key = random_bytes<8>(rng);
        const Block block = random_bytes<8>(rng);
        // A round trip says only that the two directions are inverse to each other; that they are
        // DES rests on the known answers and the comparison with OpenSSL.
        ASSERT_EQ(decrypt(key, encrypt(key, block)), block);
    }
}

TEST(Des, InPlaceEqualsSeparateBuffers) {
    std::mt19937_64 rng(11);
    for (int i = 0; i < 1000; ++i) {
        const Block key = random_bytes<8>(rng);
        const Block block = random_bytes<8>(rng);
        cipher::set_key(key.data());
        Block separate{};
        Block same = block;
        cipher::encrypt_block(block.data(), separate.data());
        cipher::encrypt_block(same.data(), same.data());
        ASSERT_EQ(same, separate);
        cipher::decrypt_block(block.data(), separate.data());
        // The encryption above overwrote same, so the original block must be put back before
        // decryption is tried in place.
        same = block;
        cipher::decrypt_block(same.data(), same.data());
        ASSERT_EQ(same, separate);
    }
}

TEST(Des, LowKeyBitsDoNotMatter) {
    std::mt19937_64 rng(13);
    for (int i = 0; i < 200; ++i) {
        Block key = random_bytes<8>(rng);
        const Block block = random_bytes<8>(rng);
        Block flipped = key;
        for (auto& b : flipped) {
            // Flips the lowest bit of a byte about half the time. These are DES's parity bits,
            // which its key schedule does not use.
            b ^= static_cast<std::uint8_t>(rng() & 1);
        }
        cipher::set_key(key.data());
        // A copy, because the next set_key overwrites the shared round_keys.
        const RoundKeys keys = round_keys;
        const Block enc = encrypt(key, block);
        cipher::set_key(flipped.data());
        EXPECT_EQ(round_keys, keys);
        EXPECT_EQ(encrypt(flipped, block), enc);
    }
}

TEST(Des, ZeroKeyHasZeroRoundKeysAndIsAnInvolution) {
    const Block zero{};
    cipher::set_key(zero.data());
    EXPECT_EQ(round_keys, RoundKeys{});
    const Block block = from_hex("0123456789ABCDEF");
    // DES deciphers by running the same rounds with the round keys in reverse order, so when all
    // round keys are equal the two directions are one function.
    EXPECT_EQ(encrypt(zero, block), decrypt(zero, block));
}

TEST(Des, RoundKeysMatchTheStepwiseSchedule) {
    std::mt19937_64 rng(17);
    for (int i = 0; i < 500; ++i) {
        const Block key = random_bytes<8>(rng);
        cipher::set_key(key.data());
        ASSERT_EQ(round_keys, schedule_by_definition(key));
    }
}

TEST(Des, SecondKeyLeavesNothingOfTheFirst) {
    // Under this key every bit of the schedule is one, so a set_key that merged new bits into the
    // old round keys would leave ones where the second key needs zeros.
    const Block all_ones = from_hex("FFFFFFFFFFFFFFFF");
    const Block other = from_hex("0123456789ABCDEF");
    cipher::set_key(all_ones.data());
    cipher::set_key(other.data());
    EXPECT_EQ(round_keys, schedule_by_definition(other));
}

TEST(DesBlocks, EqualSingleBlocksForEveryCountSeparateAndInPlace) {
    // Counts past a few groups of side-by-side blocks, so every remainder is met; the guard
    // bytes after the last block must stay as they were.
    constexpr std::size_t MAX_COUNT = 21;
    constexpr std::size_t GUARD = 8;
    constexpr std::uint8_t GUARD_BYTE = 0xA5;
    std::mt19937_64 rng(29);
    const Block key = random_bytes<8>(rng);
    cipher::set_key(key.data());
    for (const bool enc : {true, false}) {
        const auto single = enc ? cipher::encrypt_block : cipher::decrypt_block;
        const auto multi = enc ? cipher::encrypt_blocks : cipher::decrypt_blocks;
        // Starts at zero blocks, where a call must write nothing at all: the outputs are then
        // guard bytes only.
        for (std::size_t count = 0; count <= MAX_COUNT; ++count) {
            SCOPED_TRACE(testing::Message() << (enc ? "encrypt" : "decrypt") << " count " << count);
            std::vector<std::uint8_t> in(8 * count);
            for (auto& b : in) {
                b = static_cast<std::uint8_t>(rng());
            }
            std::vector<std::uint8_t> want(in.size());
            for (std::size_t i = 0; i < count; ++i) {
                // The reference is made block by block from the untouched input, before any
                // multi-block call runs.
                single(in.data() + 8 * i, want.data() + 8 * i);
            }
            std::vector<std::uint8_t> separate(in.size() + GUARD, GUARD_BYTE);
            multi(in.data(), separate.data(), count);
            std::vector<std::uint8_t> same = in;
            same.resize(in.size() + GUARD, GUARD_BYTE);
            multi(same.data(), same.data(), count);
            // With the guard added to the expected bytes, one comparison covers blocks and guard
            // together. For count 3 that is 24 bytes of output, then 8 that must still be 0xA5.
            want.resize(in.size() + GUARD, GUARD_BYTE);
            ASSERT_EQ(separate, want);
            ASSERT_EQ(same, want);
        }
    }
}

TEST(DesBlocks, AgreeWithOpenSslOnRandomKeysAndBuffers) {
    // An odd count, so batches of any even width leave a remainder and the buffer cannot be done
    // in full batches alone.
    constexpr std::size_t COUNT = 1003;
    std::mt19937_64 rng(31);
    for (int i = 0; i < 20; ++i) {
        const Block key = random_bytes<8>(rng);
        std::vector<std::uint8_t> data(8 * COUNT);
        for (auto& b : data) {
            b = static_cast<std::uint8_t>(rng());
        }
        std::vector<std::uint8_t> enc(data.size());
        std::vector<std::uint8_t> dec(data.size());
        cipher::set_key(key.data());
        cipher::encrypt_blocks(data.data(), enc.data(), COUNT);
        cipher::decrypt_blocks(data.data(), dec.data(), COUNT);
        for (std::size_t j = 0; j < COUNT; ++j) {
            Block block{};
            Block got_enc{};
            Block got_dec{};
            std::memcpy(block.data(), data.data() + 8 * j, 8);
            std::memcpy(got_enc.data(), enc.data() + 8 * j, 8);
            std::memcpy(got_dec.data(), dec.data() + 8 * j, 8);
            ASSERT_EQ(got_enc, oracle::des_block(key, block, true))
                << "key " << i << " block " << j;
            ASSERT_EQ(got_dec, oracle::des_block(key, block, false))
                << "key " << i << " block " << j;
        }
    }
}

TEST(DesTables, PermutationsEqualTheirDefinitions) {
    std::mt19937_64 rng(19);
    for (int i = 0; i < 5000; ++i) {
        const Block in = random_bytes<8>(rng);
        Block got{};
        Block want{};
        initial_permutation(in.data(), got.data());
        permute_by_definition(in.data(), IP, want.data());
        ASSERT_EQ(got, want);
        // Takes the raw input, not the result of the initial permutation, so each table is checked
        // by itself and two matching errors cannot cancel.
        final_permutation(in.data(), got.data());
        permute_by_definition(in.data(), FP, want.data());
        ASSERT_EQ(got, want);

        const auto half = random_bytes<4>(rng);
        std::array<std::uint8_t, 4> p_got{};
        std::array<std::uint8_t, 4> p_want{};
        permute_p(half.data(), p_got.data());
        permute_by_definition(half.data(), P, p_want.data());
        ASSERT_EQ(p_got, p_want);

        std::array<std::uint8_t, 6> e_got{};
        std::array<std::uint8_t, 6> e_want{};
        expand_right_half(half.data(), e_got.data());
        permute_by_definition(half.data(), E, e_want.data());
        ASSERT_EQ(e_got, e_want);
    }
}

// The block path's word form of E: a half, rotated, spread to its four 12-bit pair-table
// indices (0 and 2 in the low word, 1 and 3 in the high one) and nothing else.
TEST(DesTables, SpreadHalfHoldsTheIndicesOfE) {
    // Where each index starts in the 64-bit word: index 1 begins at bit 32, index 2 at bit 16.
    constexpr std::array<int, 4> field_shift = {0, 32, 16, 48};
    std::mt19937_64 rng(29);
    for (int i = 0; i < 5000; ++i) {
        const auto half = random_bytes<4>(rng);
        std::array<std::uint8_t, 6> e{};
        permute_by_definition(half.data(), E, e.data());
        std::uint64_t e_bits = 0;
        for (const std::uint8_t b : e) {
            // Packs the six bytes into a 48-bit number with the first byte highest, so that E's
            // output bit 1 is bit 47.
            e_bits = (e_bits << 8) | b;
        }
        std::uint64_t want = 0;
        for (int k = 0; k < 4; ++k) {
            // Index 0 is the top twelve bits. With only the last bit of the half set, E puts it at
            // places 1 and 47, so index 0 is 0x800, index 3 is 0x002 and the whole word is
            // 0x0002000000000800.
            want |= ((e_bits >> (36 - 12 * k)) & 0xFFF) << field_shift[k];
        }
        // The first byte is widened to unsigned before its shift, since a large value shifted by
        // 24 would not fit an int; the other bytes stay in range.
        const std::uint32_t number =
            (std::uint32_t{half[0]} << 24) | (half[1] << 16) | (half[2] << 8) | half[3];
        ASSERT_EQ(spread_half(std::rotl(number, HALF_ROTATION)), want);
    }
}

TEST(DesTables, SubstitutionEqualsItsDefinition) {
    std::mt19937_64 rng(23);
    for (int i = 0; i < 20000; ++i) {
        const auto x = random_bytes<6>(rng);
        std::array<std::uint8_t, 4> got{};
        std::array<std::uint8_t, 4> want{};
        substitute(x.data(), got.data());
        substitute_by_definition(x.data(), want.data());
        ASSERT_EQ(got, want);
    }
}

TEST(DesTables, EntriesCarryExactlyTheBitsOfTheirIndex) {
    // Counts the set bits over all elements of an entry, so the same check serves each table
    // whatever its entry length.
    auto bits = [](const auto& entry) {
        int count = 0;
        for (auto b : entry) {
            count += std::popcount(static_cast<unsigned>(b));
        }
        return count;
    };
    for (const NibbleTable* table : {&ip_nibble_table, &fp_nibble_table}) {
        for (int p = 0; p < 16; ++p) {
            for (int v = 0; v < 16; ++v) {
                // A permutation neither drops nor merges bits, so an entry for v = 11, binary
                // 1011, must have exactly three. The count does not tell where they went; the
                // comparison with the definitions does.
                ASSERT_EQ(bits((*table)[p][v]), std::popcount(static_cast<unsigned>(v)));
            }
        }
    }
    for (int i = 0; i < 4; ++i) {
        for (int v = 0; v < 256; ++v) {
            ASSERT_EQ(bits(sp_tables[i][v]), std::popcount(static_cast<unsigned>(v)));
        }
    }
}

TEST(DesTables, PairTableCornersHoldTheStandardsValues) {
    // S1 and S2 at row 0, column 0 are 14 and 15; S7 and S8 at row 3, column 15 are 12 and 11.
    EXPECT_EQ(sbox_pair_tables[0][0], 0xEF);
    // Index 4095 is two six-bit groups of all ones, each meaning row 3, column 15. The first box's
    // 12 is the high nibble and the second's 11 the low one, hence 0xCB.
    EXPECT_EQ(sbox_pair_tables[3][4095], 0xCB);
}

TEST(DesTables, EqualWhatTheirBuildersMakeEntryForEntry) {
    NibbleTable ip{};
    NibbleTable fp{};
    SboxPairTables pairs{};
    SpTables sp{};
    build_nibble_table(ip, IP);
    build_nibble_table(fp, FP);
    build_sbox_pair_tables(pairs);
    build_sp_tables(sp);
    EXPECT_EQ(ip_nibble_table, ip);
    EXPECT_EQ(fp_nibble_table, fp);
    EXPECT_EQ(sbox_pair_tables, pairs);
    EXPECT_EQ(sp_tables, sp);
    NibbleWords ip_words{};
    NibbleWords fp_words{};
    SpWords words{};
    SpSpreadWords spread{};
    // The word forms are made from the byte tables built above, and the spread words from words,
    // so these calls must come after the ones that fill their inputs.
    build_nibble_words(ip_words, ip, true);
    build_nibble_words(fp_words, fp, false);
    build_sp_words(words, sp);
    build_sp_spread_words(spread, words);
    EXPECT_EQ(ip_nibble_words, ip_words);
    EXPECT_EQ(fp_nibble_words, fp_words);
    EXPECT_EQ(sp_words, words);
    EXPECT_EQ(sp_spread_words, spread);
}

// Looks at raw bytes, so it serves key forms of any element type; the size must be that of the
// whole object.
bool all_zero(const void* bytes, std::size_t size) {
    const auto* b = static_cast<const std::uint8_t*>(bytes);
    return std::all_of(b, b + size, [](std::uint8_t x) { return x == 0; });
}

TEST(DesWipe, LeavesNoFormOfTheKeyAndBlocksAsUnderTheZeroKey) {
    std::mt19937_64 rng(37);
    const Block key = random_bytes<8>(rng);
    cipher::set_key(key.data());
    // A key's bitsliced form is made by its first multi-block call, and dropped by the next key.
    ASSERT_TRUE(all_zero(bitslice_keys, sizeof bitslice_keys));
    // A full batch of the widest path, so that the call needs the bitsliced keys; a shorter one
    // might be done without them. The contents do not matter here.
    std::vector<std::uint8_t> batch(8 * widest_batch);
    cipher::encrypt_blocks(batch.data(), batch.data(), widest_batch);
    ASSERT_FALSE(all_zero(bitslice_keys, sizeof bitslice_keys));
    const Block other = random_bytes<8>(rng);
    cipher::set_key(other.data());
    ASSERT_TRUE(all_zero(bitslice_keys, sizeof bitslice_keys));
    cipher::set_key(key.data());
    // The key change dropped the bitsliced form again, so a second batch is needed for all three
    // forms to be filled before the wipe.
    cipher::encrypt_blocks(batch.data(), batch.data(), widest_batch);
    // Each form of the key holds something before the wipe, so that its zero after means it.
    ASSERT_FALSE(all_zero(round_keys.data(), sizeof round_keys));
    ASSERT_FALSE(all_zero(round_key_words.data(), sizeof round_key_words));
    ASSERT_FALSE(all_zero(bitslice_keys, sizeof bitslice_keys));
    cipher::wipe_key();
    EXPECT_TRUE(all_zero(round_keys.data(), sizeof round_keys));
    EXPECT_TRUE(all_zero(round_key_words.data(), sizeof round_key_words));
    EXPECT_TRUE(all_zero(bitslice_keys, sizeof bitslice_keys));

    // One block alone, four side by side and a batch for the widest path, as under key zero.
    const Block zero{};
    // Were widest_batch 64, the 69 blocks would be 64, then 4, then 1.
    const std::size_t count = widest_batch + 5;
    std::vector<std::uint8_t> data(8 * count);
    for (auto& b : data) {
        b = static_cast<std::uint8_t>(rng());
    }
    std::vector<std::uint8_t> enc(data.size());
    // No set_key comes between the wipe and this call, so it runs on whatever the wipe left
    // behind.
    cipher::encrypt_blocks(data.data(), enc.data(), count);
    for (std::size_t j = 0; j < count; ++j) {
        Block block{};
        Block got{};
        std::memcpy(block.data(), data.data() + 8 * j, 8);
        std::memcpy(got.data(), enc.data() + 8 * j, 8);
        ASSERT_EQ(got, oracle::des_block(zero, block, true)) << "block " << j;
    }

    // The next key is whole again.
    cipher::set_key(key.data());
    // Checks the schedule first and then a block, since the block calls may use another form of
    // the key than round_keys.
    EXPECT_EQ(round_keys, schedule_by_definition(key));
    const Block block = random_bytes<8>(rng);
    Block out{};
    cipher::encrypt_block(block.data(), out.data());
    EXPECT_EQ(out, oracle::des_block(key, block, true));
}

} // namespace
