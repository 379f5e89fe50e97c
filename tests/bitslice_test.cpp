// The bitsliced paths of the multi-block calls: the S-box circuits of both kinds against S, the
// three-input circuits in a whole batch on any processor, and each width against the table
// engine's single-block calls and OpenSSL's DES.
#include "cipher/bitslice.hpp"
#include "cipher/bitslice_core.hpp"
#include "cipher/des.hpp"
#include "cipher/des_tables.hpp"
#include "cipher/sbox_circuits.hpp"
#include "cipher/sbox_circuits_ternary.hpp"

#include "des_oracle.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace cipher::detail;
using cipher::BLOCK_SIZE;
using Bytes = std::vector<std::uint8_t>;

constexpr int INPUT_VALUES = 64;

// The six input bits as truth tables: bit x of table i is input bit i (a0 first) of value x.
std::array<std::uint64_t, SBOX_INPUTS> input_tables() {
    std::array<std::uint64_t, SBOX_INPUTS> tables{};
    for (int x = 0; x < INPUT_VALUES; ++x) {
        for (int i = 0; i < SBOX_INPUTS; ++i) {
            if (((x >> (SBOX_INPUTS - 1 - i)) & 1) != 0) {
                tables[i] |= std::uint64_t{1} << x;
            }
        }
    }
    return tables;
}

using Circuit = void (*)(std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t,
                         std::uint64_t, std::uint64_t&, std::uint64_t&, std::uint64_t&,
                         std::uint64_t&);

// Each circuit of a set, its six inputs the truth tables of the input bits, gives its box's four
// output bits on every input value.
void expect_boxes(const std::array<Circuit, SBOXES>& circuits) {
    const auto a = input_tables();
    for (int box = 0; box < SBOXES; ++box) {
        // The outputs are XORed into what is there: start from a pattern, take it off after.
        constexpr std::uint64_t START = 0x0123456789ABCDEFULL;
        std::array<std::uint64_t, SBOX_OUTPUTS> o = {START, START, START, START};
        circuits[box](a[0], a[1], a[2], a[3], a[4], a[5], o[0], o[1], o[2], o[3]);
        for (int x = 0; x < INPUT_VALUES; ++x) {
            int value = 0;
            for (int k = 0; k < SBOX_OUTPUTS; ++k) {
                value = (value << 1) | static_cast<int>(((o[k] ^ START) >> x) & 1);
            }
            ASSERT_EQ(value, sbox_value(box, x)) << "S" << box + 1 << " input " << x;
        }
    }
}

TEST(SboxCircuits, EachGivesItsBoxOnAllSixtyFourInputs) {
    expect_boxes({s1<std::uint64_t>, s2<std::uint64_t>, s3<std::uint64_t>, s4<std::uint64_t>,
                  s5<std::uint64_t>, s6<std::uint64_t>, s7<std::uint64_t>, s8<std::uint64_t>});
}

// The circuits of the AVX-512 path, their gates evaluated on 64-bit words: the same gates, bit
// for bit, as VPTERNLOG's.
TEST(SboxCircuits, EachThreeInputCircuitGivesItsBoxOnAllSixtyFourInputs) {
    using W = std::uint64_t;
    expect_boxes({ternary::s1<W>, ternary::s2<W>, ternary::s3<W>, ternary::s4<W>, ternary::s5<W>,
                  ternary::s6<W>, ternary::s7<W>, ternary::s8<W>});
}

// A gate's table read as VPTERNLOG reads its immediate: bit (a << 2 | b << 1 | c) is the value
// for those operands. A few functions with their meaning written out, on random words.
TEST(SboxCircuits, ThreeInputGateTakesItsTableAsVpternlogDoes) {
    std::mt19937_64 rng(43);
    for (int trial = 0; trial < 16; ++trial) {
        const std::uint64_t a = rng();
        const std::uint64_t b = rng();
        const std::uint64_t c = rng();
        EXPECT_EQ(ternary_gate<0x00>(a, b, c), 0U);
        EXPECT_EQ(ternary_gate<0xFF>(a, b, c), ~std::uint64_t{0});
        EXPECT_EQ(ternary_gate<0xF0>(a, b, c), a);
        EXPECT_EQ(ternary_gate<0xCC>(a, b, c), b);
        EXPECT_EQ(ternary_gate<0xAA>(a, b, c), c);
        EXPECT_EQ(ternary_gate<0x96>(a, b, c), a ^ b ^ c);
        EXPECT_EQ(ternary_gate<0x80>(a, b, c), a & b & c);
        EXPECT_EQ(ternary_gate<0xCA>(a, b, c), (a & b) | (~a & c));
        EXPECT_EQ(ternary_gate<0xE8>(a, b, c), (a & b) | (a & c) | (b & c));
        EXPECT_EQ(ternary_gate<0x01>(a, b, c), ~(a | b | c));
        EXPECT_EQ(ternary_gate<0x6A>(a, b, c), c ^ (a & b));
    }
}

Bytes random_bytes(std::size_t n, std::mt19937_64& rng) {
    Bytes b(n);
    for (auto& x : b) {
        x = static_cast<std::uint8_t>(rng());
    }
    return b;
}

// The AVX-512 path's transform, its three-input circuits and all, on 64-bit words: 64 blocks,
// against OpenSSL's DES, under keys that include the weak all-zero and all-one keys.
TEST(ThreeInputCircuits, WholeBatchOnSixtyFourBitWordsEqualsOpenSsl) {
    std::mt19937_64 rng(53);
    std::vector<Bytes> keys = {Bytes(cipher::KEY_SIZE, 0x00), Bytes(cipher::KEY_SIZE, 0xFF)};
    for (int k = 0; k < 4; ++k) {
        keys.push_back(random_bytes(cipher::KEY_SIZE, rng));
    }
    for (const Bytes& key : keys) {
        const Bytes in = random_bytes(BATCH_64 * BLOCK_SIZE, rng);
        cipher::set_key(key.data());
        make_bitslice_keys();
        for (const bool enc : {true, false}) {
            Bytes got(in.size());
            if (enc) {
                transform_batch<std::uint64_t, false, Gates::three_input>(in.data(), got.data());
            } else {
                transform_batch<std::uint64_t, true, Gates::three_input>(in.data(), got.data());
            }
            for (std::size_t i = 0; i < BATCH_64; ++i) {
                std::array<std::uint8_t, BLOCK_SIZE> theirs{};
                oracle::des_block(key.data(), in.data() + BLOCK_SIZE * i, theirs.data(), enc);
                ASSERT_EQ(0, std::memcmp(theirs.data(), got.data() + BLOCK_SIZE * i, BLOCK_SIZE))
                    << (enc ? "encrypt" : "decrypt") << " block " << i;
            }
        }
    }
}

using Batch = void (*)(const std::uint8_t*, std::uint8_t*);
struct Path {
    std::size_t blocks;
    Batch encrypt;
    Batch decrypt;
    const char* name;
};
const std::array<Path, 4> PATHS = {{
    {BATCH_64, encrypt_batch_64, decrypt_batch_64, "Words64"},
    {BATCH_128, encrypt_batch_128, decrypt_batch_128, "Vectors128"},
    {BATCH_AVX2, encrypt_batch_avx2, decrypt_batch_avx2, "Avx2"},
    {BATCH_AVX512, encrypt_batch_avx512, decrypt_batch_avx512, "Avx512"},
}};

const Path& path_of(std::size_t blocks) {
    return *std::find_if(PATHS.begin(), PATHS.end(),
                         [&](const Path& p) { return p.blocks == blocks; });
}

// Runs every test of the suite with the multi-block calls held to one path at most as wide as
// the parameter, the widest batch: 64-bit words, 128-bit vectors, AVX2 or AVX-512 where the
// processor has it.
class Bitsliced : public testing::TestWithParam<std::size_t> {
  protected:
    void SetUp() override {
        if (GetParam() == BATCH_AVX2 && !processor_has_avx2()) {
            GTEST_SKIP() << "this processor has no AVX2";
        }
        if (GetParam() == BATCH_AVX512 && !processor_has_avx512()) {
            GTEST_SKIP() << "this processor (or its operating system) gives no AVX-512F; the "
                            "AVX-512 path's circuits are held to S and OpenSSL on 64-bit words "
                            "by the ThreeInputCircuits and SboxCircuits tests";
        }
        saved_ = widest_batch;
        widest_batch = GetParam();
    }
    void TearDown() override { widest_batch = saved_; }

  private:
    std::size_t saved_ = 0;
};

TEST_P(Bitsliced, AgreeWithTheTablesAndOpenSslForEveryCountInPlaceAndApart) {
    constexpr std::size_t MAX_COUNT = 600;
    constexpr int KEYS = 3;
    constexpr std::size_t GUARD = 8;
    constexpr std::uint8_t GUARD_BYTE = 0xA5;
    std::mt19937_64 rng(41 + GetParam());
    for (int key_number = 0; key_number < KEYS; ++key_number) {
        const Bytes key = random_bytes(cipher::KEY_SIZE, rng);
        const Bytes in = random_bytes(MAX_COUNT * BLOCK_SIZE, rng);
        cipher::set_key(key.data());
        for (const bool enc : {true, false}) {
            SCOPED_TRACE(testing::Message()
                         << (enc ? "encrypt" : "decrypt") << " key " << key_number);
            const auto single = enc ? cipher::encrypt_block : cipher::decrypt_block;
            const auto multi = enc ? cipher::encrypt_blocks : cipher::decrypt_blocks;
            // The reference: the table engine block by block, itself checked against OpenSSL.
            Bytes want(in.size());
            for (std::size_t i = 0; i < MAX_COUNT; ++i) {
                single(in.data() + BLOCK_SIZE * i, want.data() + BLOCK_SIZE * i);
                std::array<std::uint8_t, BLOCK_SIZE> theirs{};
                oracle::des_block(key.data(), in.data() + BLOCK_SIZE * i, theirs.data(), enc);
                ASSERT_EQ(0, std::memcmp(theirs.data(), want.data() + BLOCK_SIZE * i, BLOCK_SIZE))
                    << "block " << i;
            }
            for (std::size_t count = 0; count <= MAX_COUNT; ++count) {
                const std::size_t size = count * BLOCK_SIZE;
                Bytes expected(want.begin(), want.begin() + static_cast<long>(size));
                expected.resize(size + GUARD, GUARD_BYTE);
                // Apart, from an input that starts off any word boundary.
                Bytes shifted(size + 1);
                std::memcpy(shifted.data() + 1, in.data(), size);
                Bytes apart(size + GUARD, GUARD_BYTE);
                multi(shifted.data() + 1, apart.data(), count);
                ASSERT_EQ(apart, expected) << "apart, count " << count;
                Bytes same(in.begin(), in.begin() + static_cast<long>(size));
                same.resize(size + GUARD, GUARD_BYTE);
                multi(same.data(), same.data(), count);
                ASSERT_EQ(same, expected) << "in place, count " << count;
            }
        }
    }
}

// The batch functions themselves, so that each width is seen to run, not only the choice.
TEST_P(Bitsliced, OneBatchEqualsTheTableEngine) {
    const std::size_t blocks = GetParam();
    const Path& path = path_of(blocks);
    const auto encrypt_batch = path.encrypt;
    const auto decrypt_batch = path.decrypt;
    std::mt19937_64 rng(47 + blocks);
    const Bytes key = random_bytes(cipher::KEY_SIZE, rng);
    const Bytes in = random_bytes(blocks * BLOCK_SIZE, rng);
    cipher::set_key(key.data());
    make_bitslice_keys(); // as a multi-block call does before its batches
    Bytes want_enc(in.size());
    Bytes want_dec(in.size());
    for (std::size_t i = 0; i < blocks; ++i) {
        cipher::encrypt_block(in.data() + BLOCK_SIZE * i, want_enc.data() + BLOCK_SIZE * i);
        cipher::decrypt_block(in.data() + BLOCK_SIZE * i, want_dec.data() + BLOCK_SIZE * i);
    }
    Bytes got(in.size());
    encrypt_batch(in.data(), got.data());
    EXPECT_EQ(got, want_enc);
    decrypt_batch(in.data(), got.data());
    EXPECT_EQ(got, want_dec);
}

INSTANTIATE_TEST_SUITE_P(Paths, Bitsliced,
                         testing::Values(BATCH_64, BATCH_128, BATCH_AVX2, BATCH_AVX512),
                         [](const testing::TestParamInfo<std::size_t>& info) {
                             return std::string(path_of(info.param).name);
                         });

} // namespace
