// Before any key is set, every table and round key is zero: a block comes out as zero bytes.
// A program of its own, so that no other test has set a key first.
#include "cipher/des.hpp"

#include <gtest/gtest.h>

#include <array>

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
