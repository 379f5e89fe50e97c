// A container over 4 GiB, decrypted through the program: its length must be handled as a 64-bit
// number on every architecture, a 32-bit one among them. The container is sparse, 4 GiB and 1
// byte long: zeros, save for its last whole block, a real encryption of 3 bytes and their pad
// bytes, and the trailer byte after it at 4 GiB, where a length cut to 32 bits would find the
// file's first byte instead. The zeros decrypt to the zero block's decryption, which is checked
// at a few places. The output is not sparse: this takes about 8 GiB of the temporary
// directory's disk for a moment.
#include "des_oracle.hpp"
#include "program_run.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

using program_run::Result;
using program_run::run_piped;
using program_run::Scratch;

constexpr off_t FOUR_GIB = off_t{1} << 32;
constexpr off_t CONTAINER_SIZE = FOUR_GIB + 1;
constexpr off_t BLOCK = static_cast<off_t>(oracle::BLOCK);
const std::string PASSWORD = "large";
const std::string LAST_REAL = "end"; // the real bytes of the last block

oracle::Block read_block_at(int fd, off_t offset) {
    oracle::Block block{};
    EXPECT_EQ(pread(fd, block.data(), block.size(), offset), static_cast<ssize_t>(block.size()))
        << "at " << offset;
    return block;
}

TEST(LargeFile, ContainerOverFourGibDecrypts) {
    static_assert(sizeof(off_t) == 8, "built without 64-bit file offsets");
    Scratch scratch;
    const fs::path file = scratch.root() / "big.kal";
    const oracle::Block key = oracle::key_of(PASSWORD);
    // The last whole block: its real bytes, then pad bytes that follow one another.
    const std::string sealed_tail = oracle::seal(LAST_REAL, PASSWORD);
    ASSERT_EQ(sealed_tail.size(), oracle::BLOCK + 1);
    {
        const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, CONTAINER_SIZE), 0);
        ASSERT_EQ(pwrite(fd, sealed_tail.data(), sealed_tail.size(), FOUR_GIB - BLOCK),
                  static_cast<ssize_t>(sealed_tail.size()));
        ASSERT_EQ(close(fd), 0);
    }
    const Result r =
        run_piped(scratch.root(), {"big.kal"}, "d\n" + PASSWORD + "\n" + PASSWORD + "\n");
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(r.status, 0);

    struct stat after {};
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    const off_t real = static_cast<off_t>(LAST_REAL.size());
    EXPECT_EQ(after.st_size, FOUR_GIB - BLOCK + real);
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const oracle::Block zero_plain = oracle::des_block(key, oracle::Block{}, false);
    for (const off_t at :
         {off_t{0}, (off_t{1} << 31) - BLOCK, off_t{1} << 31, FOUR_GIB - 2 * BLOCK}) {
        EXPECT_EQ(read_block_at(fd, at), zero_plain) << "at " << at;
    }
    std::string last(LAST_REAL.size(), '\0');
    EXPECT_EQ(pread(fd, last.data(), last.size(), FOUR_GIB - BLOCK),
              static_cast<ssize_t>(last.size()));
    EXPECT_EQ(last, LAST_REAL);
    close(fd);
}

} // namespace
