#include "filepass/judge.hpp"

#include "cipher/des.hpp"
#include "cipher/system.hpp"
#include "filepass/filepass.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

namespace filepass {

namespace {

using cipher::BLOCK_SIZE;

// Sizes and offsets of the file are 64-bit throughout, so that a build whose std::size_t is
// narrower than its file offsets judges a big file by its true length.
constexpr std::uint64_t BLOCK = BLOCK_SIZE;

// The last whole block and the trailer byte after it.
constexpr std::size_t TAIL_SIZE = BLOCK_SIZE + 1;

// The container of an empty file: the trailer byte alone, 8 real bytes of no block.
constexpr std::uint8_t EMPTY_FILE_TRAILER = BLOCK_SIZE;

// Reads `count` bytes at `offset`, leaving the descriptor's position where it was, for the
// stream reads on from it; false on a failed or short read, with its error in `failure`.
bool read_whole_at(int fd, std::uint8_t* bytes, std::size_t count, std::uint64_t offset,
                   Failure& failure) {
    std::size_t done = 0;
    while (done < count) {
        int error = 0;
        const long got =
            cipher::detail::read_at(fd, bytes + done, count - done, offset + done, error);
        if (got <= 0) {
            failure = {error, false};
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

// Whether the bytes of `block` from `first` to its end follow one another as pad bytes.
bool pads_follow_the_rule(const std::uint8_t* block, std::size_t first) {
    for (std::size_t i = first; i + 1 < BLOCK_SIZE; ++i) {
        if (block[i + 1] != next_pad_byte(block[i])) {
            return false;
        }
    }
    return true;
}

} // namespace

namespace {

// The judgement itself; its verdict, or -1 with the failed read's reason in `failure`.
int verdict_on(std::FILE* input, Failure& failure) {
    int error = 0;
    const int fd = cipher::detail::stream_descriptor(input, error);
    std::uint64_t size = 0;
    if (fd < 0) {
        failure = {error, false};
        return -1;
    }
    error = cipher::detail::file_size(fd, size);
    if (error != 0) {
        failure = {error, false};
        return -1;
    }
    if (size == 0) {
        return CONTAINER_ACCEPTED;
    }
    // Whole blocks and one trailer byte: any other length was never written by the pass, and
    // the pass would drop bytes of it.
    if (size % BLOCK != 1) {
        return CONTAINER_REFUSED;
    }
    const std::uint64_t trailer_at = size - 1;
    if (trailer_at == 0) {
        // No block: only the empty file's container, whose trailer byte is 8.
        std::uint8_t trailer = 0;
        if (!read_whole_at(fd, &trailer, 1, 0, failure)) {
            return -1;
        }
        return trailer == EMPTY_FILE_TRAILER ? CONTAINER_ACCEPTED : CONTAINER_REFUSED;
    }
    std::array<std::uint8_t, TAIL_SIZE> tail{};
    if (!read_whole_at(fd, tail.data(), tail.size(), trailer_at - BLOCK, failure)) {
        return -1;
    }
    const std::size_t real = tail[BLOCK_SIZE];
    if (real == 0 || real > BLOCK_SIZE) {
        return CONTAINER_REFUSED;
    }
    int verdict = CONTAINER_ACCEPTED;
    // With 7 or 8 real bytes there is no pair of pad bytes to check.
    if (real + 1 < BLOCK_SIZE) {
        cipher::decrypt_block(tail.data(), tail.data());
        if (!pads_follow_the_rule(tail.data(), real)) {
            verdict = CONTAINER_REFUSED;
        }
    }
    cipher::detail::wipe(tail.data(), tail.size()); // the real bytes of the last block
    return verdict;
}

} // namespace

Result judge_container(std::FILE* input) {
    Failure failure;
    const int verdict = verdict_on(input, failure);
    return {verdict, failure};
}

} // namespace filepass
