#include "filepass/judge.hpp"

#include "cipher/des.hpp"
#include "filepass/filepass.hpp"

#include <array>
#include <cstddef>
#include <string.h> // NOLINT(modernize-deprecated-headers): explicit_bzero
#include <sys/stat.h>
#include <unistd.h>

namespace filepass {

namespace {

using cipher::BLOCK_SIZE;

// The last whole block and the trailer byte after it.
constexpr std::size_t TAIL_SIZE = BLOCK_SIZE + 1;

// Reads `count` bytes at `offset`; false on a failed or short read.
bool read_at(int fd, std::uint8_t* bytes, std::size_t count, off_t offset) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t got =
            pread(fd, bytes + done, count - done, offset + static_cast<off_t>(done));
        if (got <= 0) {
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

int judge_container() {
    const int fd = fileno(job.input);
    struct stat status {};
    if (fd < 0 || fstat(fd, &status) != 0) {
        return -1;
    }
    const auto size = static_cast<std::uint64_t>(status.st_size);
    if (size == 0) {
        return CONTAINER_ACCEPTED;
    }
    const std::uint64_t whole_blocks = size / BLOCK_SIZE;
    if (size % BLOCK_SIZE == 0) {
        return CONTAINER_REFUSED;
    }
    // The trailer byte sits right after the whole blocks; any bytes after it are never read.
    const std::uint64_t trailer_at = whole_blocks * BLOCK_SIZE;
    const std::uint64_t tail_at = whole_blocks > 0 ? trailer_at - BLOCK_SIZE : trailer_at;
    std::array<std::uint8_t, TAIL_SIZE> tail{};
    const auto tail_size = static_cast<std::size_t>(trailer_at + 1 - tail_at);
    if (!read_at(fd, tail.data(), tail_size, static_cast<off_t>(tail_at))) {
        return -1;
    }
    const std::size_t real = tail[tail_size - 1];
    if (real == 0 || real > BLOCK_SIZE) {
        return CONTAINER_REFUSED;
    }
    int verdict = CONTAINER_ACCEPTED;
    // With 7 or 8 real bytes there is no pair of pad bytes to check.
    if (whole_blocks > 0 && real + 1 < BLOCK_SIZE) {
        cipher::decrypt_block(tail.data(), tail.data());
        if (!pads_follow_the_rule(tail.data(), real)) {
            verdict = CONTAINER_REFUSED;
        }
    }
    explicit_bzero(tail.data(), tail.size()); // the real bytes of the last block
    return verdict;
}

} // namespace filepass
