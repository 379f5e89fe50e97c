#include "filepass/filepass.hpp"

#include "cipher/des.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <fcntl.h>

namespace filepass {

Job job;

namespace {

using cipher::BLOCK_SIZE;

// The pad generator: x <- (PAD_MULTIPLIER * x + PAD_ADDEND) mod 2^48, from a fixed start.
constexpr std::uint64_t PAD_MULTIPLIER = 0x5DEECE66DULL;
constexpr std::uint64_t PAD_ADDEND = 0xBULL;
constexpr std::uint64_t PAD_STATE_MASK = (1ULL << 48) - 1;
constexpr std::uint64_t PAD_INITIAL_STATE = 0x1234ABCD330EULL;
constexpr std::uint64_t PAD_BYTE_MASK = 0xFF; // a pad byte is the state's low 8 bits

// An empty input has no block to set the pad count, so its trailer byte is 8 - 0.
constexpr int EMPTY_PAD_COUNT = 0;

std::uint64_t pad_state = PAD_INITIAL_STATE;

// A read of several chunks behaves as that many reads of one chunk each: the chunks it delivers
// whole before a failure are treated as reads that succeeded, and it ends short only where the
// input ends. So the output is what reading one chunk at a time gives.
static_assert(READ_SIZE % (cipher::WIDEST_BATCH * BLOCK_SIZE) == 0);

std::array<std::uint8_t, READ_SIZE> chunk{};
std::array<std::uint8_t, BLOCK_SIZE> held_block{};
bool held_block_valid = false;

// Reads up to READ_CHUNKS chunks; returns the bytes delivered, or -1 when the read failed
// before the first whole chunk. failed tells whether this read is the failing one.
long read_chunks(bool& failed) {
    const std::size_t n = std::fread(chunk.data(), 1, READ_SIZE, job.input);
    failed = std::ferror(job.input) != 0;
    if (!failed) {
        return static_cast<long>(n);
    }
    const std::size_t whole = n / CHUNK_SIZE * CHUNK_SIZE;
    return whole == 0 ? -1 : static_cast<long>(whole);
}

// Bytes written since the kernel was last asked to start writing them out.
std::size_t unsent = 0;

bool write_all(const std::uint8_t* bytes, std::size_t count) {
    if (std::fwrite(bytes, 1, count, job.output) != count) {
        return false;
    }
    unsent += count;
    if (unsent >= WRITEBACK_STEP) {
        // The kernel starts on the output now, so that the driver's fsync finds little left.
        unsent = 0;
        if (std::fflush(job.output) != 0) {
            return false;
        }
        start_writeback(fileno(job.output));
    }
    return true;
}

int encrypt_pass() {
    int pad_count = EMPTY_PAD_COUNT;
    for (;;) {
        bool failed = false;
        const long got = read_chunks(failed);
        if (got < 0) {
            return -1;
        }
        const auto n = static_cast<std::size_t>(got);
        if (n == 0) {
            return std::fputc(static_cast<int>(BLOCK_SIZE) - pad_count, job.output) == EOF ? -1 : 0;
        }
        // Only the last chunk of an input can end in a part block: a read delivers less than
        // it asked for only when the input ends (or fails, after whole chunks). That block is
        // filled out with pad bytes in order of position; CHUNK_SIZE being a multiple of the block,
        // they never run past the buffer.
        const std::size_t real = n % BLOCK_SIZE;
        pad_count = real == 0 ? 0 : static_cast<int>(BLOCK_SIZE - real);
        const std::size_t length = n + static_cast<std::size_t>(pad_count);
        for (std::size_t i = n; i < length; ++i) {
            chunk[i] = static_cast<std::uint8_t>(random_pad_byte());
        }
        cipher::encrypt_blocks(chunk.data(), chunk.data(), length / BLOCK_SIZE);
        if (!write_all(chunk.data(), length) || failed) {
            return -1;
        }
    }
}

int decrypt_pass() {
    held_block_valid = false;
    for (;;) {
        bool failed = false;
        const long got = read_chunks(failed);
        if (got < 0) {
            return -1;
        }
        const auto n = static_cast<std::size_t>(got);
        if (n == 0) {
            // A block still held here has no trailer byte to say how much of it is real.
            return 0;
        }
        const std::size_t whole = n / BLOCK_SIZE;
        cipher::decrypt_blocks(chunk.data(), chunk.data(), whole);
        // Only a read's last whole block can be the file's last: the block held from before
        // and all of this read's but its last go out at once, which is what pushing them
        // through the held block one by one would write.
        if (whole > 1) {
            if (held_block_valid && !write_all(held_block.data(), BLOCK_SIZE)) {
                return -1;
            }
            held_block_valid = false;
            if (!write_all(chunk.data(), (whole - 1) * BLOCK_SIZE)) {
                return -1;
            }
        }
        if (whole > 0 && put_held_block(chunk.data() + (whole - 1) * BLOCK_SIZE, false) != 0) {
            return -1;
        }
        if (whole * BLOCK_SIZE < n &&
            put_held_block(chunk.data() + whole * BLOCK_SIZE, true) != 0) {
            return -1;
        }
        if (failed) {
            return -1;
        }
    }
}

} // namespace

int put_held_block(const std::uint8_t* bytes, bool final_piece) {
    if (final_piece) {
        // The trailer byte cuts the held block to its real bytes. With no block held (an input
        // shorter than a block) there is nothing to cut; a count above 8 cannot ask for more
        // than the block has.
        if (!held_block_valid) {
            return 0;
        }
        const std::size_t real = std::min<std::size_t>(bytes[0], BLOCK_SIZE);
        return write_all(held_block.data(), real) ? 0 : -1;
    }
    // A block is withheld until the next one shows it was not the last.
    if (held_block_valid && !write_all(held_block.data(), BLOCK_SIZE)) {
        return -1;
    }
    std::memcpy(held_block.data(), bytes, BLOCK_SIZE);
    held_block_valid = true;
    return 0;
}

int random_pad_byte() {
    pad_state = (PAD_MULTIPLIER * pad_state + PAD_ADDEND) & PAD_STATE_MASK;
    return static_cast<int>(pad_state & PAD_BYTE_MASK);
}

int next_pad_byte(int pad) {
    return static_cast<int>((PAD_MULTIPLIER * static_cast<std::uint64_t>(pad) + PAD_ADDEND) &
                            PAD_BYTE_MASK);
}

void start_writeback(int fd) {
#ifdef __linux__
    (void)sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#else
    (void)fd;
#endif
}

int cipher_file() {
    unsent = 0;
    return job.encrypt != 0 ? encrypt_pass() : decrypt_pass();
}

} // namespace filepass
