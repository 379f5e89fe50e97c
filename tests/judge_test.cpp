// The judgement of a file offered for decryption: every container the pass writes, or that
// OpenSSL makes with pad bytes that follow the generator's rule, is accepted under its key; a
// file of any other length, a lone byte other than 8, an impossible trailer byte, or pad bytes
// that a wrong key garbles is refused, also past 4 GiB.
#include "cipher/des.hpp"
#include "filepass/filepass.hpp"
#include "filepass/judge.hpp"

#include "des_oracle.hpp"
#include "scratch_file.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#endif

namespace {

// The job context of the pass or the judgement being run.
filepass::Job job;

using cipher::BLOCK_SIZE;
using filepass::CONTAINER_ACCEPTED;
using filepass::CONTAINER_REFUSED;

constexpr std::size_t LARGE_SIZES[] = {4096 + 3, 65536 + 5, 300001};

// The bytes of disk the file system holds for the file fd, or -1 where it does not say.
off_t allocated_bytes(int fd) {
#ifdef _WIN32
    FILE_STANDARD_INFO info{};
    const auto file = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    return GetFileInformationByHandleEx(file, FileStandardInfo, &info, sizeof info) != 0
               ? static_cast<off_t>(info.AllocationSize.QuadPart)
               : -1;
#else
    struct stat status {};
    return fstat(fd, &status) == 0 ? static_cast<off_t>(status.st_blocks) * 512 : -1;
#endif
}

// Writes count bytes at offset, all or none; Windows has no pwrite, and the file position moved
// there is not read after.
bool write_at(int fd, const void* bytes, std::size_t count, off_t offset) {
#ifdef _WIN32
    return lseek(fd, offset, SEEK_SET) == offset &&
           write(fd, bytes, static_cast<unsigned>(count)) == static_cast<int>(count);
#else
    return pwrite(fd, bytes, count, offset) == static_cast<ssize_t>(count);
#endif
}

// A real file holding `bytes`, at its start: the judge reads by position on the descriptor.
std::FILE* file_of(const std::string& bytes) {
    std::FILE* file = scratch::file();
    EXPECT_NE(file, nullptr);
    EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    EXPECT_EQ(std::fflush(file), 0);
    std::rewind(file);
    return file;
}

int judge(const std::string& bytes, const std::string& password) {
    job.input = file_of(bytes);
    const oracle::Block key = oracle::key_of(password);
    cipher::set_key(key.data());
    const int verdict = filepass::judge_container(job.input).status;
    EXPECT_EQ(std::ftell(job.input), 0) << "the judge moved the stream";
    (void)std::fclose(job.input);
    job.input = nullptr;
    return verdict;
}

// The container the pass itself writes of `plain` under `password`.
std::string encrypted_by_the_pass(const std::string& plain, const std::string& password) {
    job.input = file_of(plain);
    job.output = scratch::file();
    job.encrypt = 1;
    const oracle::Block key = oracle::key_of(password);
    cipher::set_key(key.data());
    EXPECT_EQ(filepass::cipher_file(job).status, 0);
    const long size = std::ftell(job.output);
    std::string container(static_cast<std::size_t>(size), '\0');
    std::rewind(job.output);
    EXPECT_EQ(std::fread(container.data(), 1, container.size(), job.output), container.size());
    (void)std::fclose(job.input);
    (void)std::fclose(job.output);
    job.input = job.output = nullptr;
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
        {"the empty file's container", "\x08", "wrong", CONTAINER_ACCEPTED},
        {"a short trailer alone", "\x03", "right", CONTAINER_REFUSED},
        {"trailer 7 under a wrong key", oracle::seal(text(15, 4), "right"), "wrong",
         CONTAINER_ACCEPTED},
        {"trailer 8 under a wrong key", oracle::seal(text(16, 5), "right"), "wrong",
         CONTAINER_ACCEPTED},
        {"bytes after the trailer", block16 + "xyz", "right", CONTAINER_REFUSED},
        {"bytes after the trailer, wrong key", block16 + "xyz", "wrong", CONTAINER_REFUSED},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(judge(c.bytes, c.password), c.verdict) << c.what;
    }
}

// Whole blocks and one trailer byte, nothing after it: a container the key accepts is refused
// with 1 to 6 more bytes after its trailer, near the start and past a read of the pass; so are
// 2 to 7 bytes that hold no block, whatever their first byte.
TEST(Judge, RefusesBytesAfterATrailer) {
    for (const std::size_t blocks : {0, 1, 2, 65, 1025}) {
        for (std::size_t real = 1; real <= BLOCK_SIZE; ++real) {
            const auto seed = static_cast<std::uint32_t>(blocks * BLOCK_SIZE + real);
            const std::string container =
                blocks == 0
                    ? std::string(1, static_cast<char>(real))
                    : encrypted_by_the_pass(text(BLOCK_SIZE * (blocks - 1) + real, seed), "right");
            if (blocks > 0 || real == BLOCK_SIZE) {
                ASSERT_EQ(judge(container, "right"), CONTAINER_ACCEPTED)
                    << blocks << " blocks, trailer " << real;
            }
            for (std::size_t extra = 1; extra + 1 < BLOCK_SIZE; ++extra) {
                EXPECT_EQ(judge(container + text(extra, seed), "right"), CONTAINER_REFUSED)
                    << blocks << " blocks, trailer " << real << ", " << extra << " bytes after";
            }
        }
    }
}

// A file of one byte is the empty file's container only when that byte is 8.
TEST(Judge, LoneByteIsAcceptedOnlyAsEight) {
    for (int byte = 0; byte < 256; ++byte) {
        EXPECT_EQ(judge(std::string(1, static_cast<char>(byte)), "k"),
                  byte == BLOCK_SIZE ? CONTAINER_ACCEPTED : CONTAINER_REFUSED)
            << "byte " << byte;
    }
}

// A sparse container just over 4 GiB, its last block and trailer written at their places: the
// length and the offsets must not wrap where std::size_t is 32 bits wide.
TEST(Judge, JudgesAContainerPastFourGiBByItsTrueLength) {
    ASSERT_GE(sizeof(off_t), 8U) << "off_t cannot hold 4 GiB: build with _FILE_OFFSET_BITS=64";
    constexpr off_t FOUR_GIB = off_t{1} << 32;
    constexpr off_t TAIL = BLOCK_SIZE + 1;
    constexpr off_t SIZE = FOUR_GIB + TAIL; // 2^29 + 1 whole blocks and the trailer byte
    constexpr off_t MOST_ALLOCATED = off_t{1} << 20;
    // Its last block holds 3 real bytes, so that a wrong key garbles 4 pairs of pad bytes.
    const std::string tail = oracle::seal(text(3, 12), "right");
    ASSERT_EQ(tail.size(), static_cast<std::size_t>(TAIL));

    std::FILE* file = scratch::file();
    ASSERT_NE(file, nullptr);
    const int fd = fileno(file);
    if (ftruncate(fd, SIZE - TAIL) != 0) {
        const int error = errno;
        (void)std::fclose(file);
        GTEST_SKIP() << "the temporary directory's file system takes no file of " << SIZE
                     << " bytes: " << std::strerror(error);
    }
    const off_t allocated = allocated_bytes(fd);
    ASSERT_GE(allocated, 0);
    if (allocated > MOST_ALLOCATED) {
        (void)std::fclose(file);
        GTEST_SKIP() << "the temporary directory's file system keeps no sparse files";
    }
    ASSERT_TRUE(write_at(fd, tail.data(), tail.size(), SIZE - TAIL));

    struct Case {
        off_t size;
        const char* password;
        int verdict;
    };
    const Case cases[] = {
        {SIZE, "right", CONTAINER_ACCEPTED},
        {SIZE, "wrong", CONTAINER_REFUSED},
        {SIZE + 1, "right", CONTAINER_REFUSED}, // a byte after the trailer
    };
    for (const Case& c : cases) {
        ASSERT_EQ(ftruncate(fd, c.size), 0);
        const oracle::Block key = oracle::key_of(c.password);
        cipher::set_key(key.data());
        job.input = file;
        EXPECT_EQ(filepass::judge_container(job.input).status, c.verdict)
            << c.size << " bytes under \"" << c.password << "\"";
    }
    job.input = nullptr;
    (void)std::fclose(file);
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
