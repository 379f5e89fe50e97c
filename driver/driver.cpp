#include "driver/driver.hpp"

#include "cipher/des.hpp"
#include "driver/console.hpp"
#include "filepass/filepass.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string.h> // NOLINT(modernize-deprecated-headers): explicit_bzero, strnlen
#include <sys/stat.h>
#include <unistd.h>

namespace driver {

namespace {

using filepass::job;

constexpr char QUESTION[] = "Do you want to decrypt or encrypt %s?(D or E):";
constexpr char TYPE_PROMPT[] = "Type password for ";
constexpr char VERIFY_PROMPT[] = "Verify password for ";
constexpr mode_t PERMISSION_BITS = 0777;
// Large blocks and stream buffers keep the system calls off the per-byte cost of a big file.
constexpr std::size_t COPY_BLOCK_SIZE = std::size_t{1} << 20;
constexpr std::size_t STREAM_BUFFER_SIZE = std::size_t{1} << 16;

enum class Message { usage, cant_read, would_overwrite, cant_write, io_error, end_of_input };

// Indexed by Message; each takes the one name it is written with.
constexpr std::array<const char*, 6> MESSAGE_FORMATS = {
    "Usage: kalmo <filename> [filename] ...\n",
    "Can't read %s.\n",
    "%s would be overwritten.\n",
    "Can't write %s.\n",
    "%s: I/O Error -- File unchanged\n",
    "%s: End of input -- File unchanged\n",
};

// An entry's characters, then zero bytes to the end; the key is the first 8 bytes of the
// accepted one.
std::array<std::uint8_t, PASSWORD_MAX + 1> password_entry{};
std::array<std::uint8_t, PASSWORD_MAX + 1> reference_password{};
static_assert(cipher::KEY_SIZE == PASSWORD_MAX);

void report(Message message, const char* name) {
    // A message that cannot be written has nowhere else to go; the status still tells.
    (void)std::fprintf(stderr, MESSAGE_FORMATS[static_cast<std::size_t>(message)], name);
}

FileResult fatal(Message message, const char* name) {
    report(message, name);
    return {true, EXIT_FATAL};
}

constexpr FileResult DONE = {false, EXIT_DONE};

void wipe(void* bytes, std::size_t size) {
    explicit_bzero(bytes, size);
}

void close_stream(std::FILE*& stream) {
    if (stream != nullptr) {
        // Only streams whose data no longer matters are closed here: the input, or an output
        // whose pass already failed. close_synced checks the one that counts.
        (void)std::fclose(stream);
        stream = nullptr;
    }
}

// Flushes, syncs and closes; the stream is closed whatever fails. Returns 0 or -1.
int close_synced(std::FILE*& stream) {
    const bool synced = std::fflush(stream) == 0 && fsync(fileno(stream)) == 0;
    const bool closed = std::fclose(stream) == 0;
    stream = nullptr;
    return synced && closed ? 0 : -1;
}

// The first character decides: 1 to encrypt, 0 to decrypt, -1 for any other answer.
int mode_of(const char* answer) {
    switch (answer[0]) {
    case 'e':
    case 'E':
        return 1;
    case 'd':
    case 'D':
        return 0;
    default:
        return -1;
    }
}

// The buffers of the pass's two streams; each serves one stream at a time, the stream being
// closed before the next file opens its own.
std::array<char, STREAM_BUFFER_SIZE> input_buffer;
std::array<char, STREAM_BUFFER_SIZE> temp_buffer;

// The stream on an open descriptor, or null with the descriptor closed.
std::FILE* stream_on(int fd, const char* mode) {
    std::FILE* stream = fdopen(fd, mode);
    if (stream == nullptr) {
        close(fd);
    }
    return stream;
}

// Opens the named file for reading, only if it is a regular file, a link not followed. O_NONBLOCK
// keeps a FIFO from holding up the open; it is cleared before any read.
std::FILE* open_input(const char* name, mode_t& permissions) {
    const int fd = open(name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    struct stat status {};
    int flags = -1;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || (flags = fcntl(fd, F_GETFL)) < 0 ||
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(fd);
        return nullptr;
    }
    std::FILE* stream = stream_on(fd, "rb");
    if (stream == nullptr) {
        return nullptr;
    }
    permissions = status.st_mode & PERMISSION_BITS;
    (void)std::setvbuf(stream, input_buffer.data(), _IOFBF, input_buffer.size()); // speed only
    return stream;
}

bool can_be_read(const char* name) {
    const int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    close(fd);
    return true;
}

// Creates a file that does not exist yet (no link followed), owner-only.
std::FILE* create_temp(const char* name) {
    const int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, TEMP_MODE);
    if (fd < 0) {
        return nullptr;
    }
    std::FILE* stream = stream_on(fd, "wb");
    if (stream == nullptr) {
        unlink(name);
        return nullptr;
    }
    (void)std::setvbuf(stream, temp_buffer.data(), _IOFBF, temp_buffer.size()); // speed only
    return stream;
}

// Creates or empties the named file with the given permission bits; fchmod after the open, so
// that the umask does not narrow them.
std::FILE* create_result(const char* name, mode_t permissions) {
    const int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, TEMP_MODE);
    if (fd < 0) {
        return nullptr;
    }
    if (fchmod(fd, permissions) != 0) {
        close(fd);
        return nullptr;
    }
    return stream_on(fd, "wb");
}

bool copy_all(std::FILE* from, std::FILE* to) {
    static std::array<char, COPY_BLOCK_SIZE> block;
    for (;;) {
        const std::size_t n = std::fread(block.data(), 1, block.size(), from);
        if (n > 0 && std::fwrite(block.data(), 1, n, to) != n) {
            return false;
        }
        if (n < block.size()) {
            return std::ferror(from) == 0;
        }
    }
}

// Prints the prompt and the file name, reads one entry and leaves it in password_entry. Returns
// 0, or END_OF_INPUT when the read returned no bytes.
long read_password(const char* prompt) {
    wipe(password_entry.data(), password_entry.size());
    echo_off();
    std::printf("%s%s: ", prompt, job.file_name);
    (void)std::fflush(stdout); // a prompt that cannot be shown does not change the entry
    std::array<char, PASSWORD_READ_SIZE> bytes{};
    long n = read_entry(STDIN_FILENO, bytes.data());
    echo_on();
    std::printf("\n");
    if (n > 0 && bytes[static_cast<std::size_t>(n) - 1] == '\n') {
        --n;
    }
    if (n > 0) {
        // An entry ends at its first zero byte, so that comparing the buffers whole is
        // comparing the entries as strings, and the key is the entry's characters zero-filled.
        const std::size_t length =
            strnlen(bytes.data(), std::min(static_cast<std::size_t>(n), PASSWORD_MAX));
        std::memcpy(password_entry.data(), bytes.data(), length);
    }
    wipe(bytes.data(), bytes.size());
    return n == END_OF_INPUT ? END_OF_INPUT : 0;
}

// Until two consecutive entries agree; the accepted one is left in reference_password.
long obtain_password() {
    if (read_password(TYPE_PROMPT) != 0) {
        return END_OF_INPUT;
    }
    do {
        reference_password = password_entry;
        if (read_password(VERIFY_PROMPT) != 0) {
            return END_OF_INPUT;
        }
    } while (reference_password != password_entry);
    return 0;
}

void wipe_passwords() {
    wipe(password_entry.data(), password_entry.size());
    wipe(reference_password.data(), reference_password.size());
}

// Puts the temporary file's bytes under the file's own name, which is gone by now. The
// temporary file is kept after any failure: it may hold the only copy.
FileResult copy_back(mode_t permissions) {
    const char* temp = job.temp_name.c_str();
    const int fd = open(temp, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    job.input = fd < 0 ? nullptr : stream_on(fd, "rb");
    if (job.input == nullptr) {
        return fatal(Message::cant_read, temp);
    }
    job.output = create_result(job.file_name, permissions);
    if (job.output == nullptr) {
        close_stream(job.input);
        return fatal(Message::cant_write, job.file_name);
    }
    const bool copied = copy_all(job.input, job.output);
    const bool closed = close_synced(job.output) == 0;
    close_stream(job.input);
    if (!copied || !closed) {
        return fatal(Message::cant_write, job.file_name);
    }
    unlink(temp);
    return DONE;
}

} // namespace

std::string temp_name_for(const char* file_name) {
    std::string temp(file_name);
    temp.erase(std::min(temp.find('.'), temp.size()));
    return temp + TEMP_SUFFIX;
}

FileResult run_file(const char* name) {
    job.file_name = name;
    job.temp_name = temp_name_for(name);
    const char* temp = job.temp_name.c_str();

    for (;;) {
        std::printf(QUESTION, name);
        std::array<char, ANSWER_LINE_SIZE> answer{};
        if (read_answer_line(STDIN_FILENO, answer.data()) == END_OF_INPUT) {
            return fatal(Message::end_of_input, name);
        }
        job.encrypt = mode_of(answer.data());
        if (job.encrypt >= 0) {
            break;
        }
    }

    mode_t permissions = 0;
    job.input = open_input(name, permissions);
    if (job.input == nullptr) {
        return fatal(Message::cant_read, name);
    }
    if (can_be_read(temp)) {
        close_stream(job.input);
        return fatal(Message::would_overwrite, temp);
    }
    job.output = create_temp(temp);
    if (job.output == nullptr) {
        close_stream(job.input);
        return fatal(Message::cant_write, temp);
    }

    if (obtain_password() != 0) {
        wipe_passwords();
        close_stream(job.output);
        close_stream(job.input);
        unlink(temp);
        return fatal(Message::end_of_input, name);
    }
    cipher::set_key(reference_password.data());
    wipe_passwords();

    int result = filepass::cipher_file();
    // The pass's output must be on disk before the named file may go.
    if (result == 0) {
        result = close_synced(job.output);
    } else {
        close_stream(job.output);
    }
    close_stream(job.input);
    if (result != 0) {
        report(Message::io_error, name);
        unlink(temp);
        return DONE;
    }
    unlink(name);
    return copy_back(permissions);
}

int run(int argc, char** argv) {
    set_up_console();
    if (argc < 2) {
        report(Message::usage, "");
        return EXIT_FATAL;
    }
    for (int i = 1; i < argc; ++i) {
        const FileResult result = run_file(argv[i]);
        if (result.fatal) {
            return result.status;
        }
    }
    return EXIT_DONE;
}

} // namespace driver
