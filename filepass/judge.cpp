#include "filepass/judge.hpp"

#include "cipher/des.hpp"
#include "cipher/system.hpp"
#include "filepass/filepass.hpp"

#include <array>
#include <cerrno>
#include <cstddef>
#include <sys/stat.h>
#include <unistd.h>

namespace filepass {

namespace {

using cipher::BLOCK_SIZE;

// Sizes and offsets of the file are off_t throughout, so that a build whose std::size_t is
// narrower than its file offsets judges a big file by its true length.
constexpr off_t BLOCK = static_cast<off_t>(BLOCK_SIZE);

// The last whole block and the trailer byte after it.
constexpr std::size_t TAIL_SIZE = BLOCK_SIZE + 1;

// The container of an empty file: the trailer byte alone, 8 real bytes of no block.
constexpr std::uint8_t EMPTY_FILE_TRAILER = BLOCK_SIZE;

// Reads at most `count` bytes at `offset`, leaving the descriptor's position where it was: the
// stream reads on from it. Windows has no pread, and its read at an offset moves the position,
// so there the position is taken first and put back after.
ssize_t read_some_at(int fd, std::uint8_t* bytes, std::size_t count, off_t offset) {
#ifdef _WIN32
    const off_t was = lseek(fd, 0, SEEK_CUR);
    const ssize_t got = was >= 0 && lseek(fd, offset, SEEK_SET) == offset
                            ? read(fd, bytes, static_cast<unsigned>(count))
                            : -1;
    return lseek(fd, was, SEEK_SET) == was ? got : -1;
#else
    return pread(fd, bytes, count, offset);
#endif
}

// Reads `count` bytes at `offset`; false on a failed or short read.
bool read_at(int fd, std::uint8_t* bytes, std::size_t count, off_t offset) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t got =
            read_some_at(fd, bytes + done, count - done, offset + static_cast<off_t>(done));
        if (got <= 0) {
            note_failure(got < 0 ? errno : 0, false);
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
    forget_failure();
    const int fd = fileno(job.input);
    struct stat status {};
    if (fd < 0 || fstat(fd, &status) != 0) {
        note_failure(errno, false);
        return -1;
    }
    const off_t size = status.st_size;
    if (size == 0) {
        return CONTAINER_ACCEPTED;
    }
    // Whole blocks and one trailer byte: any other length was never written by the pass, and
    // the pass would drop bytes of it.
    if (size % BLOCK != 1) {
        return CONTAINER_REFUSED;
    }
    const off_t trailer_at = size - 1;
    if (trailer_at == 0) {
        // No block: only the empty file's container, whose trailer byte is 8.
        std::uint8_t trailer = 0;
        if (!read_at(fd, &trailer, 1, 0)) {
            return -1;
        }
        return trailer == EMPTY_FILE_TRAILER ? CONTAINER_ACCEPTED : CONTAINER_REFUSED;
    }
    std::array<std::uint8_t, TAIL_SIZE> tail{};
    if (!read_at(fd, tail.data(), tail.size(), trailer_at - BLOCK)) {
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

} // namespace filepass
