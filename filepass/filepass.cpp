#include "filepass/filepass.hpp"

#include "cipher/des.hpp"
#include "cipher/system.hpp"
#include "cipher/workers.hpp"
#include "filepass/threads.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <span>
#include <thread>

namespace filepass {

Progress progress = nullptr;

namespace {

// The streams and the way of the pass in progress, set as cipher_file starts: its calling,
// reader and writer threads read them (the threads start after they are set, and end before
// cipher_file returns).
struct Streams {
    std::FILE* input = nullptr;
    std::FILE* output = nullptr;
    bool encrypt = false;
};
Streams pass_now;

// The first failure's error number, and whether it was the output's; set by the pass's reader,
// writer and calling threads alike, read once they are joined.
std::atomic<int> failure_error{0};
std::atomic<bool> failure_in_output{false};

// Keeps `error` (if not 0) as the failure's reason unless one is kept already.
void note_failure(int error, bool in_output) {
    int none = 0;
    if (error != 0 && failure_error.compare_exchange_strong(none, error)) {
        failure_in_output.store(in_output);
    }
}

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

// A write the pass makes: bytes of a buffer, or of the buffer's own copies of the held block.
struct Piece {
    const std::uint8_t* bytes = nullptr;
    std::size_t count = 0;
};
// One read's writes are at most the held block, the read's blocks but its last, and the last
// held block cut by the trailer byte: two of them copies of a block.
constexpr std::size_t MOST_PIECES = 3;
constexpr std::size_t MOST_COPIED = 2 * BLOCK_SIZE;

// One read's bytes, and, once ciphered, the writes they make in order.
struct Buffer {
    std::array<std::uint8_t, READ_SIZE> bytes{};
    long got = 0;        // what read_chunks gave
    bool failed = false; // whether that read failed
    std::array<Piece, MOST_PIECES> pieces{};
    std::size_t piece_count = 0;
    std::array<std::uint8_t, MOST_COPIED> copied{};
    std::size_t copied_count = 0;
};

// Buffer 0 is the one-after-another path's; the overlapped reads take all in turn.
std::array<Buffer, RING_BUFFERS> buffers;
std::array<std::uint8_t, BLOCK_SIZE> held_block{};
bool held_block_valid = false;
int pad_count = EMPTY_PAD_COUNT;

// Reads up to READ_CHUNKS chunks into bytes; returns the bytes delivered, or -1 when the read
// failed before the first whole chunk. failed tells whether this read is the failing one.
long read_chunks(std::uint8_t* bytes, bool& failed) {
    std::size_t n = 0;
    int error = 0;
    failed = !cipher::detail::read_stream(pass_now.input, bytes, READ_SIZE, n, error);
    if (failed) {
        note_failure(error, false);
    } else {
        return static_cast<long>(n);
    }
    const std::size_t whole = n / CHUNK_SIZE * CHUNK_SIZE;
    return whole == 0 ? -1 : static_cast<long>(whole);
}

// Bytes written since the kernel was last asked to start writing them out.
std::size_t unsent = 0;

// A copy of what the pass wrote, as long as it is at most SMALL_OUTPUT_SIZE bytes (small_whole);
// written to by one thread at a time, as the output is.
std::array<std::uint8_t, SMALL_OUTPUT_SIZE> small_copy{};
std::size_t small_count = 0;
bool small_whole = false;

void keep_small(const std::uint8_t* bytes, std::size_t count) {
    if (small_whole && count <= SMALL_OUTPUT_SIZE - small_count) {
        std::memcpy(small_copy.data() + small_count, bytes, count);
        small_count += count;
    } else {
        small_whole = false;
    }
}

bool write_all(const std::uint8_t* bytes, std::size_t count) {
    int error = 0;
    if (!cipher::detail::write_stream(pass_now.output, bytes, count, error)) {
        note_failure(error, true);
        return false;
    }
    keep_small(bytes, count);
    unsent += count;
    if (unsent >= WRITEBACK_STEP) {
        // The kernel starts on the output now, so that the driver's fsync finds little left.
        unsent = 0;
        if (!cipher::detail::flush_stream(pass_now.output, error)) {
            note_failure(error, true);
            return false;
        }
        cipher::detail::start_writeback(cipher::detail::stream_descriptor(pass_now.output, error));
    }
    return true;
}

// While the reads overlap the writes, the buffer whose writes are being noted down; else null,
// and each write is made at once.
Buffer* noting = nullptr;

// A write of the pass: made, or noted in `noting` for the writer thread. False on a short write.
bool emit(const std::uint8_t* bytes, std::size_t count) {
    if (noting == nullptr) {
        return write_all(bytes, count);
    }
    Buffer& b = *noting;
    if (bytes == held_block.data()) { // it changes before the writer gets to it
        std::memcpy(&b.copied.at(b.copied_count), bytes, count);
        bytes = b.copied.data() + b.copied_count;
        b.copied_count += BLOCK_SIZE;
    }
    b.pieces.at(b.piece_count++) = {bytes, count};
    return true;
}

enum class Step { more, end, failed };

// Enciphers one read's n bytes in place and writes them.
bool encrypt_read(std::uint8_t* bytes, std::size_t n) {
    // Only the last read of an input can end in a part block: a read delivers less than it asked
    // for only when the input ends (or fails, after whole chunks). That block is filled out with
    // pad bytes in order of position; CHUNK_SIZE being a multiple of the block, they never run
    // past the buffer.
    const std::size_t real = n % BLOCK_SIZE;
    pad_count = real == 0 ? 0 : static_cast<int>(BLOCK_SIZE - real);
    const std::size_t length = n + static_cast<std::size_t>(pad_count);
    for (std::size_t i = n; i < length; ++i) {
        bytes[i] = static_cast<std::uint8_t>(random_pad_byte());
    }
    cipher::encrypt_blocks(bytes, bytes, length / BLOCK_SIZE);
    return emit(bytes, length);
}

// Deciphers one read's n bytes in place and writes what of them is known to be real.
bool decrypt_read(std::uint8_t* bytes, std::size_t n) {
    const std::size_t whole = n / BLOCK_SIZE;
    cipher::decrypt_blocks(bytes, bytes, whole);
    // Only a read's last whole block can be the file's last: the block held from before and all
    // of this read's but its last go out at once, which is what pushing them through the held
    // block one by one would write.
    if (whole > 1) {
        if (held_block_valid && !emit(held_block.data(), BLOCK_SIZE)) {
            return false;
        }
        held_block_valid = false;
        if (!emit(bytes, (whole - 1) * BLOCK_SIZE)) {
            return false;
        }
    }
    if (whole > 0 && put_held_block(bytes + (whole - 1) * BLOCK_SIZE, false) != 0) {
        return false;
    }
    return whole * BLOCK_SIZE == n || put_held_block(bytes + whole * BLOCK_SIZE, true) == 0;
}

// Takes one read's result: ciphers and writes (or notes) its bytes.
Step take_read(std::uint8_t* bytes, long got, bool failed) {
    if (got < 0) {
        return Step::failed;
    }
    const auto n = static_cast<std::size_t>(got);
    if (n == 0) {
        return Step::end;
    }
    const bool written = pass_now.encrypt ? encrypt_read(bytes, n) : decrypt_read(bytes, n);
    return written && !failed ? Step::more : Step::failed;
}

// The pass's end, after the read that finds it: the encryption's trailer byte. (A block still
// held in a decryption has no trailer byte to say how much of it is real.)
int finish() {
    int error = 0;
    const auto trailer = static_cast<std::uint8_t>(static_cast<int>(BLOCK_SIZE) - pad_count);
    if (pass_now.encrypt && !cipher::detail::put_stream_byte(pass_now.output, trailer, error)) {
        note_failure(error, true);
        return -1;
    }
    if (pass_now.encrypt) {
        keep_small(&trailer, 1);
    }
    return 0;
}

// What the progress hook is told.
std::uint64_t bytes_done = 0;
std::uint64_t bytes_total = 0;

void tell_progress(long got) {
    if (got > 0) {
        bytes_done += static_cast<std::uint64_t>(got);
    }
    if (progress != nullptr && got == static_cast<long>(READ_SIZE)) {
        progress(bytes_done, bytes_total);
    }
}

// ---- the overlapped reads, cipher and writes

// Buffer k (counting from the overlap's start) is buffers[k % RING_BUFFERS]: the reader fills it
// once buffer k - RING_BUFFERS is written, the calling thread ciphers it once it is read, the
// writer writes it once it is ciphered. All below is under `lock`.
struct Overlap {
    std::mutex lock;
    std::condition_variable read_done;    // the calling thread waits here for a read
    std::condition_variable cipher_done;  // the writer waits here for a ciphered buffer
    std::condition_variable written_done; // the reader waits here for a free buffer
    std::uint64_t read = 0;               // buffers read
    std::uint64_t ciphered = 0;           // buffers ciphered, and their writes noted
    std::uint64_t written = 0;            // buffers written
    bool cipher_ended = false;            // no more buffers will be ciphered
    bool stop_reading = false;            // a write failed, or the pass is ending
    bool write_failed = false;
};

// Built anew for each overlapped pass, in storage that is never destroyed.
alignas(Overlap) std::array<std::byte, sizeof(Overlap)> overlap_storage;
Overlap* overlap = nullptr;

void reader_main(void* /*unused*/) {
    Overlap& o = *overlap;
    for (std::uint64_t k = 0;; ++k) {
        Buffer& b = buffers.at(k % RING_BUFFERS);
        {
            std::unique_lock held(o.lock);
            o.written_done.wait(held,
                                [&] { return o.stop_reading || k < o.written + RING_BUFFERS; });
            if (o.stop_reading) {
                return;
            }
        }
        b.got = read_chunks(b.bytes.data(), b.failed);
        const bool last = b.got <= 0 || b.failed; // nothing is read past the end or a failure
        {
            const std::lock_guard held(o.lock);
            o.read = k + 1;
        }
        o.read_done.notify_one();
        if (last) {
            return;
        }
    }
}

void writer_main(void* /*unused*/) {
    Overlap& o = *overlap;
    for (std::uint64_t k = 0;; ++k) {
        const Buffer& b = buffers.at(k % RING_BUFFERS);
        {
            std::unique_lock held(o.lock);
            o.cipher_done.wait(held, [&] { return o.cipher_ended || k < o.ciphered; });
            if (k == o.ciphered) {
                return;
            }
        }
        bool ok = true;
        for (std::size_t i = 0; i < b.piece_count && ok; ++i) {
            ok = write_all(b.pieces.at(i).bytes, b.pieces.at(i).count);
        }
        {
            const std::lock_guard held(o.lock);
            if (ok) {
                o.written = k + 1;
            } else {
                o.write_failed = true;
                o.stop_reading = true;
            }
        }
        o.written_done.notify_one();
        if (!ok) {
            o.read_done.notify_one();
            return;
        }
    }
}

// Tells the threads to end, and waits for them.
void end_threads(std::thread& reader, std::thread& writer, bool reader_started) {
    {
        const std::lock_guard held(overlap->lock);
        overlap->cipher_ended = true;
        overlap->stop_reading = true;
    }
    overlap->cipher_done.notify_one();
    overlap->written_done.notify_one();
    writer.join();
    if (reader_started) {
        reader.join();
    }
}

// The engine's threads for the overlapped pass, chosen window by window (threads.hpp).
ThreadChoice choice;

std::uint64_t now_ns() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

// The time on a processor of the calling thread and of the engine's workers so far; 0 where the
// system cannot tell.
std::uint64_t cipher_processor_time() {
    const std::uint64_t own = cipher::detail::thread_processor_time();
    return own != 0 ? own + cipher::detail::workers_processor_time() : 0;
}

// The rest of the pass with the reads, the cipher and the writes at once. Returns the pass's
// result, or NOT_STARTED, with nothing read or written, where its threads could not be started.
constexpr int NOT_STARTED = 1;

int overlapped_rest() {
    overlap = new (overlap_storage.data()) Overlap{};
    Overlap& o = *overlap;
    std::thread writer;
    std::thread reader;
    if (!cipher::detail::start_quiet_thread(writer, writer_main, nullptr, "kalmo-writer")) {
        return NOT_STARTED;
    }
    if (!cipher::detail::start_quiet_thread(reader, reader_main, nullptr, "kalmo-reader")) {
        end_threads(reader, writer, false);
        return NOT_STARTED;
    }
    const std::size_t threads_before = cipher::detail::call_threads();
    cipher::detail::set_call_threads(1);
    choice = {};
    Step step = Step::more;
    std::uint64_t window_start = now_ns();
    std::uint64_t busy_ns = 0;
    std::uint64_t time_at_start = cipher_processor_time();
    for (std::uint64_t k = 0; step == Step::more; ++k) {
        Buffer& b = buffers.at(k % RING_BUFFERS);
        {
            std::unique_lock held(o.lock);
            o.read_done.wait(held, [&] { return o.write_failed || k < o.read; });
            if (o.write_failed) {
                break;
            }
        }
        const std::uint64_t start = now_ns();
        if (k % WINDOW_BUFFERS == 0 && k > 0) {
            const std::uint64_t time_now = cipher_processor_time();
            const Window window{busy_ns, start - window_start,
                                time_at_start != 0 ? time_now - time_at_start : 0};
            cipher::detail::set_call_threads(choose_cipher_threads(
                choice, cipher::detail::call_threads(), cipher::detail::MOST_THREADS, window));
            window_start = start;
            busy_ns = 0;
            time_at_start = time_now;
        }
        // Taken now: once the writer has written this buffer the reader may fill it again.
        const long got = b.got;
        b.piece_count = 0;
        b.copied_count = 0;
        noting = &b;
        step = take_read(b.bytes.data(), got, b.failed);
        noting = nullptr;
        busy_ns += now_ns() - start;
        if (b.piece_count > 0) {
            {
                const std::lock_guard held(o.lock);
                o.ciphered = k + 1;
            }
            o.cipher_done.notify_one();
        }
        tell_progress(got);
    }
    end_threads(reader, writer, true);
    cipher::detail::set_call_threads(threads_before);
    if (o.write_failed || step != Step::end) {
        return -1;
    }
    return finish();
}

std::uint64_t size_of_input() {
    std::uint64_t size = 0;
    int error = 0;
    const int fd = cipher::detail::stream_descriptor(pass_now.input, error);
    return fd >= 0 && cipher::detail::file_size(fd, size) == 0 ? size : 0;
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
        return emit(held_block.data(), real) ? 0 : -1;
    }
    // A block is withheld until the next one shows it was not the last.
    if (held_block_valid && !emit(held_block.data(), BLOCK_SIZE)) {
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

namespace {

// The pass's end, once the read that finds it is taken: the trailer byte, and the progress told.
int end_pass() {
    const int result = finish();
    if (result == 0 && progress != nullptr) {
        progress(bytes_done, bytes_total);
    }
    return result;
}

// The pass itself; its status.
int run_pass() {
    unsent = 0;
    pad_count = EMPTY_PAD_COUNT;
    held_block_valid = false;
    bytes_done = 0;
    bytes_total = progress != nullptr ? size_of_input() : 0;
    std::uint8_t* const chunk = buffers[0].bytes.data();
    for (std::size_t reads = 0;; ++reads) {
        if (reads == SEQUENTIAL_READS) {
            const int result = overlapped_rest();
            if (result != NOT_STARTED) {
                if (result == 0 && progress != nullptr) {
                    progress(bytes_done, bytes_total);
                }
                return result;
            }
        }
        bool failed = false;
        const long got = read_chunks(chunk, failed);
        const Step step = take_read(chunk, got, failed);
        if (step == Step::failed) {
            return -1;
        }
        if (step == Step::end) {
            return end_pass();
        }
        tell_progress(got);
        if (got != static_cast<long>(READ_SIZE)) {
            // A read that gives less than it asked for, and did not fail, found the input's end
            // (a stream gives less nowhere else): no read more is needed to see it.
            return end_pass();
        }
    }
}

} // namespace

Result cipher_file(const Job& job) {
    pass_now = {job.input, job.output, job.encrypt != 0};
    failure_error.store(0);
    failure_in_output.store(false);
    forget_output();
    small_whole = true;
    const int status = run_pass();
    pass_now = {};
    if (status != 0) {
        forget_output();
    }
    return {status, {failure_error.load(), failure_in_output.load()}};
}

std::optional<std::span<const std::uint8_t>> small_output() {
    if (!small_whole) {
        return std::nullopt;
    }
    return std::span<const std::uint8_t>(small_copy.data(), small_count);
}

void forget_output() {
    cipher::detail::wipe(small_copy.data(), small_count);
    small_count = 0;
    small_whole = false;
}

} // namespace filepass
