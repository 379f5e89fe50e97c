#pragma once
// The encrypted container and the pass that streams one file through the DES engine.
//
// Container of an n-byte plain file: ceil(n/8) DES blocks in electronic-codebook order, the last
// one filled out with pad bytes after its real bytes, then one trailer byte, not enciphered,
// telling how many bytes of the last block are real (1-8; 8 for an empty file, which is the
// trailer byte alone). No header, no length, no check value.
//
// The driver fills a Job for the file, calls cipher::set_key with the file's key, then
// cipher_file() on the Job. The pass prints nothing and opens or closes nothing; it is not
// reentrant (static buffers). Its threads, where it starts any, end before cipher_file returns and
// take none of the process's signals.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>

namespace filepass {

// The container's unit of work, a multiple of the block; a pass reads READ_CHUNKS of them at once.
inline constexpr std::size_t CHUNK_SIZE = 512;
// The pass reads this many chunks at a time (256 KiB): few system calls for a big file, engine
// calls long enough to be shared among the engine's threads, and buffers few enough pages that a
// run touches little memory.
inline constexpr std::size_t READ_CHUNKS = 512;
inline constexpr std::size_t READ_SIZE = READ_CHUNKS * CHUNK_SIZE;

// The first this many reads of a file go one after another with their cipher and their writes, on
// the calling thread alone, so a file of up to 4 MiB starts no thread of the pass. Past them the
// reads, the cipher and the writes run at once: a reader and a writer thread beside the calling
// thread, RING_BUFFERS buffers of READ_SIZE in rotation, the first of them the buffer the reads
// one after another used.
inline constexpr std::size_t SEQUENTIAL_READS = 16;
inline constexpr std::size_t RING_BUFFERS = 4;

// How much a writer of a big file puts out between two hints to write it out
// (cipher::detail::start_writeback): the pass's writes, and the driver's copy-back.
inline constexpr std::size_t WRITEBACK_STEP = std::size_t{8} << 20;

// The per-file job context: the driver fills one for each file, the pass reads input, output and
// encrypt.
struct Job {
    const char* file_name = nullptr; // the name as given on the command line
    std::string temp_name;           // the temporary file's name, built anew for each file
    std::FILE* input = nullptr;      // the named file, binary reading, at its start
    std::FILE* output = nullptr;     // the temporary file, binary writing, empty
    int encrypt = 0;                 // 1 to encrypt, 0 to decrypt
};

// The system's reason for a failed pass or judgement: the error number of the read (of the
// input) or the write (of the output) that failed first, on whichever thread made it; error 0
// where the system gave none (a read that found the input shorter than its size).
struct Failure {
    int error = 0;
    bool in_output = false; // a write, or the flush or sync of one
};

// What a pass or a judgement came to: its status, and the failure's reason where it failed.
struct Result {
    int status = 0;
    Failure failure{};
};

// Reads job.input to its end and writes the encryption (job.encrypt != 0) or decryption of it
// to job.output.
// Status 0 after the read that finds the end of the input, or -1 at the first failed read or
// short write, after which nothing more is read or written; the output is the same whether the
// reads overlap the writes or not (a read made ahead of a write that then fails has none of its
// bytes written). A wrong key or an input that is no container is not a failure. Leaves both
// streams open; each is used by one thread at a time, through its stdio calls alone.
Result cipher_file(const Job& job);

// What the last pass wrote, where it was at most SMALL_OUTPUT_SIZE bytes and the pass succeeded:
// a copy-back may write it from here in one call instead of reading the output again. Nothing
// where the pass wrote more, failed, or the copy was forgotten; valid until the next pass.
inline constexpr std::size_t SMALL_OUTPUT_SIZE = std::size_t{64} << 10;
std::optional<std::span<const std::uint8_t>> small_output();
// Wipes that copy (the plain text, after a decryption) and forgets it.
void forget_output();

// The driver may set this to learn how far the pass is; null, the default, costs nothing. It is
// called on cipher_file's own thread after each whole read's bytes are ciphered (so at most once a
// quarter MiB) and once at the end of a pass that succeeds, with the input's bytes ciphered so far
// and its size by fstat at the start (0 where that fails; fstat is made only while this is set).
using Progress = void (*)(std::uint64_t bytes_done, std::uint64_t bytes_total);
extern Progress progress;

// The decoder's output step, used by cipher_file. bytes is a decrypted 8-byte block, or with
// final_piece the final piece whose first byte is the trailer byte. Returns 0, or -1 on a short
// write to the pass's output.
int put_held_block(const std::uint8_t* bytes, bool final_piece);

// Steps the run's pad generator once (48-bit linear congruential, never seeded or reset within
// a run) and returns the low 8 bits of the new state, 0-255.
int random_pad_byte();

// The pad byte that follows `pad` (0-255): the low 8 bits of the generator's next state depend
// on the low 8 bits of its state alone, so every pad byte follows the one before by this rule.
int next_pad_byte(int pad);

} // namespace filepass
