// Before any key is set, every table and round key is zero: a block comes out as zero bytes.
// A program of its own, so that no other test has set a key first.
#include "cipher/bitslice.hpp"
#include "cipher/des.hpp"

#include <gtest/gtest.h>

#include <array>
#include <vector>

TEST(DesUnkeyed, BlocksComeOutZeroBeforeTheFirstKey) {
    const std::array<std::uint8_t, 8> in = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    std::array<std::uint8_t, 8> out = {1, 1, 1, 1, 1, 1, 1, 1};
    cipher::encrypt_block(in.data(), out.data());
    EXPECT_EQ(out, (std::array<std::uint8_t, 8>{}));
    out.fill(0xFF);
    cipher::decrypt_block(in.data(), out.data());
    EXPECT_EQ(out, (std::array<std::uint8_t, 8>{}));

    // Five blocks: some side by side, one alone.
    std::array<std::uint8_t, 40> many{};
    many.fill(0x5A);
    cipher::encrypt_blocks(many.data(), many.data(), many.size() / 8);
    EXPECT_EQ(many, (std::array<std::uint8_t, 40>{}));
    many.fill(0x5A);
    cipher::decrypt_blocks(many.data(), many.data(), many.size() / 8);
    EXPECT_EQ(many, (std::array<std::uint8_t, 40>{}));
}

TEST(DesUnkeyed, FullBatchesComeOutZeroBeforeTheFirstKeyOnEveryPath) {
    // Enough blocks for a batch of any width, and some left over for the tables.
    constexpr std::size_t BLOCKS = 300;
    namespace d = cipher::detail;
    const std::size_t saved = d::widest_batch;
    for (const std::size_t widest : {d::BATCH_64, d::BATCH_128, d::BATCH_AVX2}) {
        if (widest == d::BATCH_AVX2 && !d::processor_has_avx2()) {
            continue;
        }
        d::widest_batch = widest;
        std::vector<std::uint8_t> many(BLOCKS * 8, 0x5A);
        cipher::encrypt_blocks(many.data(), many.data(), BLOCKS);
        EXPECT_EQ(many, std::vector<std::uint8_t>(BLOCKS * 8)) << "widest " << widest;
        many.assign(BLOCKS * 8, 0x5A);
        cipher::decrypt_blocks(many.data(), many.data(), BLOCKS);
        EXPECT_EQ(many, std::vector<std::uint8_t>(BLOCKS * 8)) << "widest " << widest;
    }
    d::widest_batch = saved;
}
