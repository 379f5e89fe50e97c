// The encrypted bytes of a fixed set of files, every length from empty to 3 MiB, under several
// passwords in one run (so that the pad generator runs on from file to file), must be the same
// on every architecture. This suite writes their SHA-256 digests to KALMO_DIGESTS_OUT; a build
// given KALMO_REFERENCE_DIGESTS (a cross build, given the native build's file) must match them
// line for line. Every container must also give its file back under OpenSSL's DES.
#include "des_oracle.hpp"
#include "program_run.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using program_run::read_file;
using program_run::Result;
using program_run::run_piped;
using program_run::Scratch;

struct Case {
    std::size_t size;
    const char* password;
};

constexpr std::size_t KIB = 1024;
constexpr std::size_t MIB = KIB * KIB;
// Empty, part blocks, whole blocks, around a read of the pass and of the stream buffers, and
// large ones; passwords from empty to past 8 bytes, with UTF-8.
const std::vector<Case> CASES = {
    {0, "k"},
    {1, ""},
    {7, "secret"},
    {8, "8chars!!"},
    {9, "longer than eight bytes"},
    {511, "m\xc3\xb6t\xc3\xb6rhead"},
    {512, "k"},
    {513, "secret"},
    {8 * KIB - 3, "8chars!!"},
    {64 * KIB + 5, ""},
    {MIB + 1, "longer than eight bytes"},
    {3 * MIB, "m\xc3\xb6t\xc3\xb6rhead"},
};

// File `index`'s bytes: a 32-bit xorshift from a seed of its own, taken a byte at a time by
// shifts, so that no byte order of the machine shows in them.
std::string plain_of(std::size_t index, std::size_t size) {
    constexpr std::uint32_t SEED_STEP = 0x9E3779B9U;
    constexpr int SHIFT_A = 13;
    constexpr int SHIFT_B = 17;
    constexpr int SHIFT_C = 5;
    constexpr int BYTE_BITS = 8;
    std::uint32_t x = SEED_STEP * static_cast<std::uint32_t>(index + 1);
    std::string bytes(size, '\0');
    for (char& byte : bytes) {
        x ^= x << SHIFT_A;
        x ^= x >> SHIFT_B;
        x ^= x << SHIFT_C;
        byte = static_cast<char>(static_cast<std::uint8_t>(x >> (3 * BYTE_BITS)));
    }
    return bytes;
}

std::string sha256_hex(const std::string& bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr),
              1);
    constexpr char HEX[] = "0123456789abcdef";
    constexpr int NIBBLE_BITS = 4;
    constexpr unsigned NIBBLE_MASK = 0xF;
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex += HEX[digest[i] >> NIBBLE_BITS];
        hex += HEX[digest[i] & NIBBLE_MASK];
    }
    return hex;
}

std::vector<std::string> lines_of(const fs::path& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

TEST(PortableBytes, EncryptedFilesAreTheSameOnEveryArchitecture) {
    Scratch scratch;
    std::vector<std::string> names;
    std::string typed;
    for (std::size_t i = 0; i < CASES.size(); ++i) {
        names.push_back("file" + std::to_string(i));
        std::ofstream(scratch.root() / names.back(), std::ios::binary)
            << plain_of(i, CASES[i].size);
        typed += std::string("e\n") + CASES[i].password + "\n" + CASES[i].password + "\n";
    }
    const Result r = run_piped(scratch.root(), names, typed);
    ASSERT_EQ(r.err, "");
    ASSERT_EQ(r.status, 0);

    std::vector<std::string> digests;
    for (std::size_t i = 0; i < CASES.size(); ++i) {
        SCOPED_TRACE(names[i]);
        const std::string sealed = read_file(scratch.root() / names[i]);
        EXPECT_EQ(oracle::unseal(sealed, CASES[i].password), plain_of(i, CASES[i].size));
        digests.push_back(names[i] + " " + std::to_string(CASES[i].size) + " " +
                          sha256_hex(sealed));
    }
    {
        std::ofstream out(KALMO_DIGESTS_OUT);
        for (const std::string& line : digests) {
            out << line << "\n";
        }
        ASSERT_TRUE(out.good()) << "cannot write " << KALMO_DIGESTS_OUT;
    }
    const fs::path reference = KALMO_REFERENCE_DIGESTS;
    if (!reference.empty()) {
        ASSERT_TRUE(fs::exists(reference)) << reference << " is missing: run the native build's "
                                           << "PortableBytes suite first";
        EXPECT_EQ(digests, lines_of(reference)) << "against " << reference;
    }
}

} // namespace
