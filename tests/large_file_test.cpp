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
#include <vector>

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

// Makes `file` `size` bytes long, a hole save for `bytes` at `at`; false on any failure.
bool write_sparse(const fs::path& file, off_t size, const std::string& bytes, off_t at) {
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    const bool written = ftruncate(fd, size) == 0 && pwrite(fd, bytes.data(), bytes.size(), at) ==
                                                         static_cast<ssize_t>(bytes.size());
    return close(fd) == 0 && written;
}

// `count` bytes of `file` at each of `offsets`; an empty string where the read fails or is short.
std::vector<std::string> read_at(const fs::path& file, const std::vector<off_t>& offsets,
                                 std::size_t count) {
    std::vector<std::string> found;
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    for (const off_t at : offsets) {
        std::string bytes(count, '\0');
        if (fd < 0 || pread(fd, bytes.data(), count, at) != static_cast<ssize_t>(count)) {
            bytes.clear();
        }
        found.push_back(bytes);
    }
    if (fd >= 0) {
        close(fd);
    }
    return found;
}

TEST(LargeFile, ContainerOverFourGibDecrypts) {
    static_assert(sizeof(off_t) == 8, "built without 64-bit file offsets");
    Scratch scratch;
    const fs::path file = scratch.root() / "big.kal";
    const oracle::Block key = oracle::key_of(PASSWORD);
    // The last whole block: its real bytes, then pad bytes that follow one another.
    const std::string sealed_tail = oracle::seal(LAST_REAL, PASSWORD);
    ASSERT_EQ(sealed_tail.size(), oracle::BLOCK + 1);
    ASSERT_TRUE(write_sparse(file, CONTAINER_SIZE, sealed_tail, FOUR_GIB - BLOCK));

    const Result r =
        run_piped(scratch.root(), {"big.kal"}, "d\n" + PASSWORD + "\n" + PASSWORD + "\n");
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(r.status, 0);

    struct stat after {};
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_size, FOUR_GIB - BLOCK + static_cast<off_t>(LAST_REAL.size()));
    const oracle::Block zero_plain = oracle::des_block(key, oracle::Block{}, false);
    const std::string zero_block(zero_plain.begin(), zero_plain.end());
    const std::vector<off_t> zeros_at = {0, (off_t{1} << 31) - BLOCK, off_t{1} << 31,
                                         FOUR_GIB - 2 * BLOCK};
    const std::vector<std::string> blocks = read_at(file, zeros_at, oracle::BLOCK);
    for (std::size_t i = 0; i < zeros_at.size(); ++i) {
        EXPECT_EQ(blocks[i], zero_block) << "at " << zeros_at[i];
    }
    EXPECT_EQ(read_at(file, {FOUR_GIB - BLOCK}, LAST_REAL.size()), std::vector{LAST_REAL});
}

} // namespace
