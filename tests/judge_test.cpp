// The judgement of a file offered for decryption: every container the pass writes, or that
// OpenSSL makes with pad bytes that follow the generator's rule, is accepted under its key; a
// file with no trailer byte, an impossible trailer byte, or pad bytes that a wrong key garbles
// is refused.
#include "cipher/des.hpp"
#include "filepass/filepass.hpp"
#include "filepass/judge.hpp"

#include "des_oracle.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

using cipher::BLOCK_SIZE;
using filepass::CONTAINER_ACCEPTED;
using filepass::CONTAINER_REFUSED;

constexpr std::size_t LARGE_SIZES[] = {4096 + 3, 65536 + 5, 300001};

// A real file holding `bytes`, at its start: the judge reads by position on the descriptor.
std::FILE* file_of(const std::string& bytes) {
    std::FILE* file = std::tmpfile();
    EXPECT_NE(file, nullptr);
    EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    EXPECT_EQ(std::fflush(file), 0);
    std::rewind(file);
    return file;
}

int judge(const std::string& bytes, const std::string& password) {
    filepass::job.input = file_of(bytes);
    const oracle::Block key = oracle::key_of(password);
    cipher::set_key(key.data());
    const int verdict = filepass::judge_container();
    EXPECT_EQ(std::ftell(filepass::job.input), 0) << "the judge moved the stream";
    (void)std::fclose(filepass::job.input);
    filepass::job.input = nullptr;
    return verdict;
}

// The container the pass itself writes of `plain` under `password`.
std::string encrypted_by_the_pass(const std::string& plain, const std::string& password) {
    filepass::job.input = file_of(plain);
    filepass::job.output = std::tmpfile();
    filepass::job.encrypt = 1;
    const oracle::Block key = oracle::key_of(password);
    cipher::set_key(key.data());
    EXPECT_EQ(filepass::cipher_file(), 0);
    const long size = std::ftell(filepass::job.output);
    std::string container(static_cast<std::size_t>(size), '\0');
    std::rewind(filepass::job.output);
    EXPECT_EQ(std::fread(container.data(), 1, container.size(), filepass::job.output),
              container.size());
    (void)std::fclose(filepass::job.input);
    (void)std::fclose(filepass::job.output);
    filepass::job.input = filepass::job.output = nullptr;
    return container;
}

std::string text(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) {
        c = static_cast<char>(rng());
    }
    return s;
}

// Every length from 0 to 1100 and a few large ones, one after another, so that the pad
// generator runs on from file to file as in a run over many names.
TEST(Judge, AcceptsEveryContainerThePassWrites) {
    std::vector<std::size_t> sizes;
    for (std::size_t n = 0; n <= 1100; ++n) {
        sizes.push_back(n);
    }
    sizes.insert(sizes.end(), std::begin(LARGE_SIZES), std::end(LARGE_SIZES));
    for (const std::size_t n : sizes) {
        const std::string password = "pw" + std::to_string(n % 17);
        const std::string container =
            encrypted_by_the_pass(text(n, static_cast<std::uint32_t>(n)), password);
        ASSERT_EQ(judge(container, password), CONTAINER_ACCEPTED) << "plain length " << n;
    }
}

// OpenSSL's blocks, the pad bytes starting anywhere: the rule holds from any start.
TEST(Judge, AcceptsOpenSslContainersWithPadsFromAnyStart) {
    std::mt19937 rng(7);
    for (std::size_t real = 1; real <= BLOCK_SIZE; ++real) {
        for (int start = 0; start < 256; ++start) {
            const std::string password = text(rng() % 12, rng());
            const std::string plain = text(BLOCK_SIZE * (rng() % 4) + real, rng());
            const std::string container =
                oracle::seal(plain, password, static_cast<std::uint8_t>(start));
            ASSERT_EQ(judge(container, password), CONTAINER_ACCEPTED)
                << "trailer " << real << ", first pad " << start;
        }
    }
}

// Fixtures: "right" seals, "wrong" garbles at least one pair of pad bytes for each trailer.
TEST(Judge, RefusesAWrongPasswordForTrailersOneToSix) {
    for (std::size_t real = 1; real + 1 < BLOCK_SIZE; ++real) {
        for (const std::size_t blocks : {1, 3}) {
            const std::string container =
                oracle::seal(text(BLOCK_SIZE * (blocks - 1) + real, 11), "right");
            ASSERT_EQ(judge(container, "right"), CONTAINER_ACCEPTED) << "trailer " << real;
            EXPECT_EQ(judge(container, "wrong"), CONTAINER_REFUSED)
                << "trailer " << real << ", " << blocks << " blocks";
        }
    }
}

TEST(Judge, WhatItRefusesAndWhatItCannotTell) {
    const std::string block16 = oracle::seal(text(13, 3), "right"); // 16 bytes and trailer 5
    const std::string blocks = block16.substr(0, 2 * BLOCK_SIZE);
    struct Case {
        const char* what;
        std::string bytes;
        const char* password;
        int verdict;
    };
    const Case cases[] = {
        {"a whole block, no trailer byte", blocks.substr(0, BLOCK_SIZE), "right",
         CONTAINER_REFUSED},
        {"two whole blocks, no trailer byte", blocks, "right", CONTAINER_REFUSED},
        {"trailer 0", blocks + '\0', "right", CONTAINER_REFUSED},
        {"trailer 9", blocks + '\x09', "right", CONTAINER_REFUSED},
        {"trailer 255", blocks + '\xff', "right", CONTAINER_REFUSED},
        {"trailer 0 alone", std::string(1, '\0'), "right", CONTAINER_REFUSED},
        {"trailer 9 alone", "\x09", "right", CONTAINER_REFUSED},
        {"plain text", "Dear diary, today I learnt DES.\n!", "right", CONTAINER_REFUSED},
        {"the empty file", "", "right", CONTAINER_ACCEPTED},
        {"the trailer byte alone", "\x08", "wrong", CONTAINER_ACCEPTED},
        {"a short trailer alone", "\x03", "wrong", CONTAINER_ACCEPTED},
        {"trailer 7 under a wrong key", oracle::seal(text(15, 4), "right"), "wrong",
         CONTAINER_ACCEPTED},
        {"trailer 8 under a wrong key", oracle::seal(text(16, 5), "right"), "wrong",
         CONTAINER_ACCEPTED},
        {"bytes after the trailer", block16 + "xyz", "right", CONTAINER_ACCEPTED},
        {"bytes after the trailer, wrong key", block16 + "xyz", "wrong", CONTAINER_REFUSED},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(judge(c.bytes, c.password), c.verdict) << c.what;
    }
}

// The judge's rule is the generator's: each pad byte the pass makes follows the one before.
TEST(Judge, PadRuleIsTheGeneratorsLowByte) {
    int previous = filepass::random_pad_byte();
    for (int i = 0; i < 10000; ++i) {
        const int next = filepass::random_pad_byte();
        ASSERT_EQ(next, filepass::next_pad_byte(previous)) << "step " << i;
        previous = next;
    }
}

} // namespace
