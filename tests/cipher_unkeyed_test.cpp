// Before any key is set, every round key and every form of it is zero, and the lookup tables are
// already whole: on every path a block comes out as under the all-zero key. A program of its
// own, so that no other test has set a key first.
#include "cipher/bitslice.hpp"
#include "cipher/des.hpp"
#include "cipher/des_tables.hpp"

#include "des_oracle.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace {

namespace d = cipher::detail;

bool all_zero(const void* bytes, std::size_t size) {
    const auto* b = static_cast<const std::uint8_t*>(bytes);
    return std::all_of(b, b + size, [](std::uint8_t x) { return x == 0; });
}

TEST(DesUnkeyed, EveryFormOfTheKeyIsZeroBeforeTheFirstKey) {
    EXPECT_TRUE(all_zero(d::round_keys.data(), sizeof d::round_keys));
    EXPECT_TRUE(all_zero(d::round_key_words.data(), sizeof d::round_key_words));
    EXPECT_TRUE(all_zero(d::bitslice_keys, sizeof d::bitslice_keys));
}

TEST(DesUnkeyed, BlocksComeOutAsUnderTheZeroKeyOnEveryPath) {
    // Enough blocks for a batch of any width, and some left over for the tables.
    constexpr std::size_t BLOCKS = 300;
    const oracle::Block zero{};
    const std::size_t saved = d::widest_batch;
    for (const std::size_t widest : {d::BATCH_64, d::BATCH_128, d::BATCH_AVX2}) {
        if (widest == d::BATCH_AVX2 && !d::processor_has_avx2()) {
            continue;
        }
        d::widest_batch = widest;
        for (const bool enc : {true, false}) {
            std::vector<std::uint8_t> data(BLOCKS * 8);
            for (std::size_t i = 0; i < data.size(); ++i) {
                data[i] = static_cast<std::uint8_t>(i * 37 + 11);
            }
            std::vector<std::uint8_t> many = data;
            (enc ? cipher::encrypt_blocks : cipher::decrypt_blocks)(many.data(), many.data(),
                                                                    BLOCKS);
            for (std::size_t j = 0; j < BLOCKS; ++j) {
                oracle::Block in{};
                oracle::Block want{};
                oracle::Block one{};
                std::memcpy(in.data(), data.data() + 8 * j, 8);
                oracle::des_block(zero.data(), in.data(), want.data(), enc);
                (enc ? cipher::encrypt_block : cipher::decrypt_block)(in.data(), one.data());
                ASSERT_EQ(one, want) << (enc ? "encrypt" : "decrypt") << " block " << j;
                ASSERT_EQ(0, std::memcmp(many.data() + 8 * j, want.data(), 8))
                    << (enc ? "encrypt" : "decrypt") << " widest " << widest << " block " << j;
            }
        }
    }
    d::widest_batch = saved;
}

} // namespace
