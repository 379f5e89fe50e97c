// The encrypted container and the file pass: layout against OpenSSL's DES, round trips, the pad
// generator, the decoder's reading rules, failures of the streams underneath, the reads that
// overlap the cipher and the writes in a long input, and the progress hook.
#include "cipher/des.hpp"
#include "cipher/workers.hpp"
#include "filepass/filepass.hpp"

#include "des_oracle.hpp"
#include "scratch_file.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

// The job context of the pass or the judgement being run.
filepass::Job job;

using Bytes = std::vector<std::uint8_t>;
using cipher::BLOCK_SIZE;

constexpr std::array<std::uint8_t, 8> KEY = {'s', 'e', 'c', 'r', 'e', 't', 0, 0};
constexpr std::array<std::uint8_t, 8> OTHER_KEY = {'o', 't', 'h', 'e', 'r', 0, 0, 0};
constexpr long NEVER = -1;

struct PassResult {
    int status;
    Bytes output;
    int writes_after_failure;
};

// The pass's streams are over memory, through fopencookie, so that they can be told to fail:
// reads once fail_at bytes have been delivered, writes once limit bytes have been taken. Windows'
// C library has no such streams: there they are temporary files, which cannot be told to fail,
// and the tests of failures are skipped.
#ifdef _WIN32
constexpr bool STREAMS_CAN_FAIL = false;

PassResult run_pass(const Bytes& input, bool encrypt, const std::array<std::uint8_t, 8>& key,
                    long fail_read_at = NEVER, long write_limit = NEVER) {
    EXPECT_TRUE(fail_read_at == NEVER && write_limit == NEVER) << "no stream here can fail";
    job.input = scratch::file();
    job.output = scratch::file();
    if (job.input == nullptr || job.output == nullptr) {
        ADD_FAILURE() << "no temporary file";
        return {};
    }
    if (!input.empty()) { // an empty vector's data() may be null
        EXPECT_EQ(std::fwrite(input.data(), 1, input.size(), job.input), input.size());
    }
    EXPECT_EQ(std::fflush(job.input), 0);
    std::rewind(job.input);
    job.encrypt = encrypt ? 1 : 0;
    cipher::set_key(key.data());
    const int status = filepass::cipher_file(job).status;
    std::FILE* const out = job.output;
    EXPECT_EQ(std::fseek(out, 0, SEEK_END), 0);
    Bytes output(static_cast<std::size_t>(std::ftell(out)));
    std::rewind(out);
    EXPECT_EQ(std::fread(output.data(), 1, output.size(), out), output.size());
    (void)std::fclose(job.input);
    (void)std::fclose(out);
    return {status, output, 0};
}
#else
constexpr bool STREAMS_CAN_FAIL = true;

struct Source {
    const Bytes* data = nullptr;
    std::size_t position = 0;
    long fail_at = NEVER;
};

struct Sink {
    Bytes data;
    long limit = NEVER;
    int calls_after_failure = 0;
    bool failed = false;
};

ssize_t source_read(void* cookie, char* buffer, std::size_t size) {
    auto* s = static_cast<Source*>(cookie);
    std::size_t end = s->data->size();
    if (s->fail_at != NEVER) {
        if (s->position >= static_cast<std::size_t>(s->fail_at)) {
            return -1;
        }
        end = std::min(end, static_cast<std::size_t>(s->fail_at));
    }
    const std::size_t n = std::min(size, end - s->position);
    if (n == 0) {
        return 0; // an empty vector's data() may be null, not a pointer memcpy may take
    }
    std::memcpy(buffer, s->data->data() + s->position, n);
    s->position += n;
    return static_cast<ssize_t>(n);
}

ssize_t sink_write(void* cookie, const char* buffer, std::size_t size) {
    auto* s = static_cast<Sink*>(cookie);
    if (s->failed) {
        ++s->calls_after_failure;
        return -1;
    }
    std::size_t n = size;
    if (s->limit != NEVER && s->data.size() + size > static_cast<std::size_t>(s->limit)) {
        n = static_cast<std::size_t>(s->limit) - s->data.size();
        s->failed = true;
        if (n == 0) {
            return -1;
        }
    }
    s->data.insert(s->data.end(), buffer, buffer + n);
    return static_cast<ssize_t>(n);
}

PassResult run_pass(const Bytes& input, bool encrypt, const std::array<std::uint8_t, 8>& key,
                    long fail_read_at = NEVER, long write_limit = NEVER) {
    Source source{&input, 0, fail_read_at};
    Sink sink;
    sink.limit = write_limit;
    job.input = fopencookie(&source, "rb", {source_read, nullptr, nullptr, nullptr});
    job.output = fopencookie(&sink, "wb", {nullptr, sink_write, nullptr, nullptr});
    // Unbuffered, so that a failing write shows at the call that makes it.
    EXPECT_EQ(std::setvbuf(job.output, nullptr, _IONBF, 0), 0);
    job.encrypt = encrypt ? 1 : 0;
    cipher::set_key(key.data());
    const int status = filepass::cipher_file(job).status;
    // Nothing is buffered on either side: what reached the sink is what the pass wrote.
    (void)std::fclose(job.input);
    (void)std::fclose(job.output);
    return {status, sink.data, sink.calls_after_failure};
}
#endif

Bytes random_bytes(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b) {
        x = static_cast<std::uint8_t>(rng());
    }
    return b;
}

std::array<std::uint8_t, 8> openssl_block(const std::array<std::uint8_t, 8>& key,
                                          const std::uint8_t* in, bool encrypt) {
    std::array<std::uint8_t, 8> out{};
    oracle::des_block(key.data(), in, out.data(), encrypt);
    return out;
}

using oracle::next_pad;

// The pad bytes of a container's last block, read back with OpenSSL.
Bytes pad_bytes_of(const Bytes& container, std::size_t plain_length) {
    const std::size_t real = plain_length % BLOCK_SIZE;
    if (real == 0) {
        return {};
    }
    const auto last =
        openssl_block(KEY, container.data() + container.size() - 1 - BLOCK_SIZE, false);
    return {last.begin() + static_cast<long>(real), last.end()};
}

struct LayoutCase {
    std::size_t plain;
    std::size_t container;
    std::size_t blocks;
    std::size_t pads;
    int trailer;
};

TEST(Container, LayoutMatchesIndependentDes) {
    const LayoutCase cases[] = {
        {0, 1, 0, 0, 8},      {1, 9, 1, 7, 1},      {7, 9, 1, 1, 7},
        {8, 9, 1, 0, 8},      {9, 17, 2, 7, 1},     {511, 513, 64, 1, 7},
        {512, 513, 64, 0, 8}, {513, 521, 65, 7, 1}, {1024, 1025, 128, 0, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plain);
        const Bytes plain = random_bytes(c.plain, static_cast<std::uint32_t>(c.plain));
        const auto [status, container, unused] = run_pass(plain, true, KEY);
        ASSERT_EQ(status, 0);
        ASSERT_EQ(container.size(), c.container);
        EXPECT_EQ(container.back(), c.trailer);
        EXPECT_EQ((container.size() - 1) / BLOCK_SIZE, c.blocks);
        // Every whole plain block is enciphered by itself; the last one is its real bytes and
        // then pad bytes.
        for (std::size_t i = 0; i < c.blocks; ++i) {
            const auto plain_block = openssl_block(KEY, container.data() + BLOCK_SIZE * i, false);
            const std::size_t real = std::min(BLOCK_SIZE, c.plain - BLOCK_SIZE * i);
            ASSERT_TRUE(std::equal(plain_block.begin(),
                                   plain_block.begin() + static_cast<long>(real),
                                   plain.begin() + static_cast<long>(BLOCK_SIZE * i)))
                << "block " << i;
        }
        EXPECT_EQ(pad_bytes_of(container, c.plain).size(), c.pads);
    }
}

// Inputs longer than one read of the pass: every block still enciphered by itself.
TEST(Container, BlocksPastOneReadMatchIndependentDes) {
    constexpr std::size_t READ = filepass::READ_SIZE;
    for (const std::size_t n : {READ - 1, READ, READ + 1, 2 * READ + 20005}) {
        SCOPED_TRACE(n);
        const Bytes plain = random_bytes(n, static_cast<std::uint32_t>(n));
        const auto [status, container, unused] = run_pass(plain, true, KEY);
        ASSERT_EQ(status, 0);
        ASSERT_EQ(container.size(), BLOCK_SIZE * ((n + 7) / 8) + 1);
        for (std::size_t i = 0; i < n / BLOCK_SIZE; ++i) {
            const auto block = openssl_block(KEY, plain.data() + BLOCK_SIZE * i, true);
            ASSERT_TRUE(std::equal(block.begin(), block.end(),
                                   container.begin() + static_cast<long>(BLOCK_SIZE * i)))
                << "block " << i;
        }
    }
}

TEST(Container, RoundTripsEveryLengthUpTo1100AndLargeInputs) {
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 1100; ++n) {
        lengths.push_back(n);
    }
    lengths.insert(lengths.end(), {65536, 100003, 1 << 20});
    for (std::size_t n : lengths) {
        const Bytes plain = random_bytes(n, static_cast<std::uint32_t>(n * 31 + 1));
        const auto encrypted = run_pass(plain, true, KEY);
        ASSERT_EQ(encrypted.status, 0) << n;
        ASSERT_EQ(encrypted.output.size(), BLOCK_SIZE * ((n + 7) / 8) + 1) << n;
        const auto decrypted = run_pass(encrypted.output, false, KEY);
        ASSERT_EQ(decrypted.status, 0) << n;
        ASSERT_EQ(decrypted.output, plain) << n;
    }
}

TEST(PadGenerator, OutputFollowsItsLowByteRecurrence) {
    std::uint8_t p = static_cast<std::uint8_t>(filepass::random_pad_byte());
    for (int i = 0; i < 1000; ++i) {
        const auto q = static_cast<std::uint8_t>(filepass::random_pad_byte());
        ASSERT_EQ(q, next_pad(p));
        p = q;
    }
}

TEST(PadGenerator, StepsOncePerPadByteAndCarriesAcrossPasses) {
    // 3 plain bytes take 5 pad bytes, which follow one another.
    const Bytes three = random_bytes(3, 1);
    const Bytes first = pad_bytes_of(run_pass(three, true, KEY).output, 3);
    ASSERT_EQ(first.size(), 5U);
    for (std::size_t i = 1; i < first.size(); ++i) {
        EXPECT_EQ(first[i], next_pad(first[i - 1]));
    }
    // A whole-block input and a decryption take no pad bytes: the next pass goes on from the
    // last pad byte, not from a fresh state.
    const Bytes whole = run_pass(random_bytes(16, 2), true, KEY).output;
    run_pass(whole, false, KEY);
    const Bytes second = pad_bytes_of(run_pass(three, true, KEY).output, 3);
    ASSERT_EQ(second.size(), 5U);
    EXPECT_EQ(second[0], next_pad(first.back()));
    EXPECT_EQ(static_cast<std::uint8_t>(filepass::random_pad_byte()), next_pad(second.back()));
}

TEST(PadGenerator, SameInputTwiceDiffersOnlyInTheLastBlock) {
    const Bytes plain = random_bytes(21, 3);
    const Bytes a = run_pass(plain, true, KEY).output;
    const Bytes b = run_pass(plain, true, KEY).output;
    ASSERT_EQ(a.size(), b.size());
    EXPECT_TRUE(std::equal(a.begin(), a.begin() + 16, b.begin()));
    EXPECT_NE(Bytes(a.begin() + 16, a.begin() + 24), Bytes(b.begin() + 16, b.begin() + 24));
    EXPECT_EQ(a.back(), b.back());
}

TEST(Decoder, ExtraBytesAfterTheTrailerAreIgnored) {
    const Bytes plain = random_bytes(30, 4);
    const Bytes container = run_pass(plain, true, KEY).output;
    for (int extra = 1; extra <= 6; ++extra) {
        Bytes longer = container;
        longer.insert(longer.end(), static_cast<std::size_t>(extra), 0xA5);
        const auto r = run_pass(longer, false, KEY);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.output, plain) << extra;
    }
}

TEST(Decoder, TrailerByteDecidesHowMuchOfTheLastBlockIsWritten) {
    const Bytes plain = random_bytes(24, 5);
    const Bytes container = run_pass(plain, true, KEY).output;
    struct Case {
        std::uint8_t trailer;
        std::size_t written;
    };
    // 0 drops the last block; a count above 8 cannot take more than the block holds.
    for (const Case c : {Case{0, 16}, Case{3, 19}, Case{8, 24}, Case{9, 24}, Case{255, 24}}) {
        Bytes edited = container;
        edited.back() = c.trailer;
        const auto r = run_pass(edited, false, KEY);
        EXPECT_EQ(r.status, 0);
        ASSERT_EQ(r.output.size(), c.written) << int{c.trailer};
        EXPECT_TRUE(std::equal(r.output.begin(), r.output.end(), plain.begin()));
    }
}

TEST(Decoder, OddInputsGiveTheirDefinedOutput) {
    const Bytes blocks = run_pass(random_bytes(24, 6), true, KEY).output;
    struct Case {
        const char* what;
        Bytes input;
        std::size_t written;
    };
    const Case cases[] = {
        {"empty input", {}, 0},
        {"trailer byte alone", {8}, 0},
        {"a few bytes, no block", {1, 2, 3, 4, 5}, 0},
        // Without a final piece, the last block has no trailer to say what is real.
        {"three blocks, no trailer", Bytes(blocks.begin(), blocks.end() - 1), 16},
    };
    for (const auto& c : cases) {
        const auto r = run_pass(c.input, false, KEY);
        EXPECT_EQ(r.status, 0) << c.what;
        EXPECT_EQ(r.output.size(), c.written) << c.what;
    }
    const auto plain = run_pass(blocks, false, KEY).output;
    const auto partial = run_pass(Bytes(blocks.begin(), blocks.end() - 1), false, KEY).output;
    EXPECT_TRUE(std::equal(partial.begin(), partial.end(), plain.begin()));
}

TEST(Decoder, WrongKeyIsNotAFailure) {
    const Bytes plain = random_bytes(37, 7);
    const Bytes container = run_pass(plain, true, KEY).output;
    const auto r = run_pass(container, false, OTHER_KEY);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output.size(), plain.size());
    EXPECT_NE(r.output, plain);
}

TEST(Decoder, EachFileIsDecryptedOnItsOwn) {
    const Bytes a = random_bytes(13, 8);
    const Bytes b = random_bytes(29, 9);
    const Bytes ca = run_pass(a, true, KEY).output;
    const Bytes cb = run_pass(b, true, OTHER_KEY).output;
    EXPECT_EQ(run_pass(ca, false, KEY).output, a);
    EXPECT_EQ(run_pass(cb, false, OTHER_KEY).output, b);
}

TEST(Failures, EndThePassAtOnceAndWriteNothingMore) {
    if (!STREAMS_CAN_FAIL) {
        GTEST_SKIP() << "no stream of this C library can be told to fail";
    }
    const Bytes plain = random_bytes(1500, 10);
    const Bytes container = run_pass(plain, true, KEY).output; // 1505 bytes
    struct Case {
        const char* what;
        const Bytes* input;
        bool encrypt;
        long fail_read_at;
        long write_limit;
        std::size_t written;
    };
    const Case cases[] = {
        // The failing read's bytes are not processed, whatever it delivered.
        {"read fails after two chunks", &plain, true, 1024, NEVER, 1024},
        {"read fails inside a chunk", &plain, true, 700, NEVER, 512},
        {"read fails at once", &plain, true, 0, NEVER, 0},
        {"chunk write is short", &plain, true, NEVER, 600, 600},
        {"trailer byte cannot be written", &plain, true, NEVER, 1504, 1504},
        {"decrypting read fails", &container, false, 1024, NEVER, 1016},
        {"held block write is short", &container, false, NEVER, 20, 20},
        {"last part of the held block is short", &container, false, NEVER, 1498, 1498},
    };
    for (const auto& c : cases) {
        const auto r = run_pass(*c.input, c.encrypt, KEY, c.fail_read_at, c.write_limit);
        EXPECT_EQ(r.status, -1) << c.what;
        EXPECT_EQ(r.output.size(), c.written) << c.what;
        EXPECT_EQ(r.writes_after_failure, 0) << c.what;
    }
}

TEST(Failures, AReadFailingPastTheFirstReadKeepsTheWholeChunksBeforeIt) {
    if (!STREAMS_CAN_FAIL) {
        GTEST_SKIP() << "no stream of this C library can be told to fail";
    }
    // One whole read and 9000 bytes come before the failure: the read's chunks and 17 more, as
    // reading one chunk at a time gives.
    constexpr long FAIL_AT = static_cast<long>(filepass::READ_SIZE) + 9000;
    constexpr std::size_t WHOLE_CHUNKS =
        filepass::READ_CHUNKS * filepass::CHUNK_SIZE + 17 * filepass::CHUNK_SIZE;
    const Bytes plain = random_bytes(filepass::READ_SIZE + 20000, 11);
    const Bytes container = run_pass(plain, true, KEY).output;
    const auto enc = run_pass(plain, true, KEY, FAIL_AT, NEVER);
    EXPECT_EQ(enc.status, -1);
    ASSERT_EQ(enc.output.size(), WHOLE_CHUNKS);
    EXPECT_TRUE(std::equal(enc.output.begin(), enc.output.end(), container.begin()));
    // Deciphering withholds the last block of those chunks.
    const auto dec = run_pass(container, false, KEY, FAIL_AT, NEVER);
    EXPECT_EQ(dec.status, -1);
    ASSERT_EQ(dec.output.size(), WHOLE_CHUNKS - BLOCK_SIZE);
    EXPECT_TRUE(std::equal(dec.output.begin(), dec.output.end(), plain.begin()));
}

// ---- long inputs, whose reads past the first SEQUENTIAL_READS overlap the cipher and the writes

constexpr std::size_t ONE_READ = filepass::READ_SIZE;
constexpr std::size_t OVERLAP_FROM = filepass::SEQUENTIAL_READS * ONE_READ;
// A pattern of a prime number of blocks, repeated: no buffer starts where another does in it, so
// a buffer written twice, left out or out of order shows.
constexpr std::size_t PATTERN_BLOCKS = 8191;

struct Pattern {
    Bytes plain;  // PATTERN_BLOCKS random blocks
    Bytes cipher; // their encryptions by OpenSSL under KEY
};

const Pattern& pattern() {
    static const Pattern p = [] {
        Pattern q{random_bytes(PATTERN_BLOCKS * BLOCK_SIZE, 12), {}};
        q.cipher.resize(q.plain.size());
        for (std::size_t i = 0; i < PATTERN_BLOCKS; ++i) {
            oracle::des_block(KEY.data(), q.plain.data() + BLOCK_SIZE * i,
                              q.cipher.data() + BLOCK_SIZE * i, true);
        }
        return q;
    }();
    return p;
}

Bytes patterned(std::size_t n) {
    const Bytes& unit = pattern().plain;
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) {
        b[i] = unit[i % unit.size()];
    }
    return b;
}

// Lengths on both sides of the overlap's start, over more than one rotation of the buffers, and
// whose container's last read holds the trailer byte alone, one block and it, or two blocks and it.
TEST(Overlap, LongInputsGiveOpenSslsBlocksAndComeBack) {
    const std::size_t rotation = filepass::RING_BUFFERS * ONE_READ;
    for (const std::size_t n :
         {OVERLAP_FROM - 1, OVERLAP_FROM, OVERLAP_FROM + 1, OVERLAP_FROM + ONE_READ,
          OVERLAP_FROM + ONE_READ + 9, OVERLAP_FROM + 2 * rotation + 20005}) {
        SCOPED_TRACE(n);
        const Bytes plain = patterned(n);
        const auto encrypted = run_pass(plain, true, KEY);
        ASSERT_EQ(encrypted.status, 0);
        const Bytes& container = encrypted.output;
        ASSERT_EQ(container.size(), BLOCK_SIZE * ((n + 7) / 8) + 1);
        EXPECT_EQ(container.back(), n % BLOCK_SIZE == 0 ? BLOCK_SIZE : n % BLOCK_SIZE);
        const Bytes& want = pattern().cipher;
        for (std::size_t i = 0; i < n / BLOCK_SIZE; ++i) {
            const auto at = static_cast<long>(BLOCK_SIZE * (i % PATTERN_BLOCKS));
            ASSERT_TRUE(std::equal(want.begin() + at, want.begin() + at + BLOCK_SIZE,
                                   container.begin() + static_cast<long>(BLOCK_SIZE * i)))
                << "block " << i;
        }
        const auto decrypted = run_pass(container, false, KEY);
        ASSERT_EQ(decrypted.status, 0);
        EXPECT_TRUE(decrypted.output == plain);
    }
}

// A failed read or a short write past the overlap's start: the same output as one read at a time
// gives, nothing written after the failure, and the engine's threads as they were.
TEST(Overlap, FailuresEndThePassAsTheyDoOneReadAtATime) {
    if (!STREAMS_CAN_FAIL) {
        GTEST_SKIP() << "no stream of this C library can be told to fail";
    }
    constexpr std::size_t N =
        OVERLAP_FROM + 6 * ONE_READ + 336; // whole blocks: no pad bytes to differ
    constexpr long FAIL_AT = static_cast<long>(OVERLAP_FROM + 2 * ONE_READ + 9000);
    constexpr std::size_t WHOLE_CHUNKS = OVERLAP_FROM + 2 * ONE_READ + 17 * filepass::CHUNK_SIZE;
    constexpr long LIMIT = static_cast<long>(OVERLAP_FROM + 3 * ONE_READ + 100);
    const Bytes plain = patterned(N);
    const Bytes container = run_pass(plain, true, KEY).output;
    struct Case {
        const char* what;
        const Bytes* input;
        bool encrypt;
        long fail_read_at;
        long write_limit;
        const Bytes* output_of; // what the output begins with
        std::size_t written;
    };
    const Case cases[] = {
        {"encrypting read fails", &plain, true, FAIL_AT, NEVER, &container, WHOLE_CHUNKS},
        {"decrypting read fails", &container, false, FAIL_AT, NEVER, &plain,
         WHOLE_CHUNKS - BLOCK_SIZE},
        {"read fails at the overlap's first read", &plain, true, static_cast<long>(OVERLAP_FROM),
         NEVER, &container, OVERLAP_FROM},
        {"encrypting write is short", &plain, true, NEVER, LIMIT, &container,
         static_cast<std::size_t>(LIMIT)},
        {"decrypting write is short", &container, false, NEVER, LIMIT, &plain,
         static_cast<std::size_t>(LIMIT)},
        {"trailer byte cannot be written", &plain, true, NEVER,
         static_cast<long>(container.size() - 1), &container, container.size() - 1},
    };
    const std::size_t threads = cipher::detail::call_threads();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = run_pass(*c.input, c.encrypt, KEY, c.fail_read_at, c.write_limit);
        EXPECT_EQ(r.status, -1);
        ASSERT_EQ(r.output.size(), c.written);
        EXPECT_TRUE(std::equal(r.output.begin(), r.output.end(), c.output_of->begin()));
        EXPECT_EQ(r.writes_after_failure, 0);
        EXPECT_EQ(cipher::detail::call_threads(), threads);
    }
}

// ---- the progress hook

std::vector<std::pair<std::uint64_t, std::uint64_t>> progress_calls;

void note_progress(std::uint64_t done, std::uint64_t total) {
    progress_calls.emplace_back(done, total);
}

// Through real files, whose size fstat gives: one call per whole MiB ciphered and one at the
// end, each with the input's size, done growing by at least a MiB a call and ending at the size.
TEST(Progress, CalledAtMostEachMibRisingToTheTotal) {
    for (const std::size_t n :
         {std::size_t{0}, 2 * ONE_READ + 3, OVERLAP_FROM + 3 * ONE_READ + 5}) {
        SCOPED_TRACE(n);
        const Bytes plain = patterned(n);
        job.input = scratch::file();
        job.output = scratch::file();
        ASSERT_NE(job.input, nullptr);
        ASSERT_NE(job.output, nullptr);
        if (n > 0) { // an empty vector's data() may be null
            ASSERT_EQ(std::fwrite(plain.data(), 1, n, job.input), n);
        }
        ASSERT_EQ(std::fflush(job.input), 0);
        std::rewind(job.input);
        job.encrypt = 1;
        cipher::set_key(KEY.data());
        progress_calls.clear();
        filepass::progress = note_progress;
        const int status = filepass::cipher_file(job).status;
        filepass::progress = nullptr;
        (void)std::fclose(job.input);
        (void)std::fclose(job.output);
        ASSERT_EQ(status, 0);
        ASSERT_EQ(progress_calls.size(), n / ONE_READ + 1);
        std::uint64_t before = 0;
        for (std::size_t i = 0; i < progress_calls.size(); ++i) {
            const auto [done, total] = progress_calls[i];
            EXPECT_EQ(total, n);
            if (i + 1 < progress_calls.size()) {
                EXPECT_GE(done, before + ONE_READ) << "call " << i;
            }
            EXPECT_GE(done, before);
            before = done;
        }
        EXPECT_EQ(progress_calls.back().first, n);
    }
}

} // namespace
