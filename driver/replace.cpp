#include "driver/replace.hpp"

#include "filepass/filepass.hpp"

#include <array>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace driver {

namespace {

using filepass::job;

constexpr mode_t PERMISSION_BITS = 0777;
// Large blocks and stream buffers keep the system calls off the per-byte cost of a big file.
constexpr std::size_t COPY_BLOCK_SIZE = std::size_t{1} << 20;
constexpr std::size_t STREAM_BUFFER_SIZE = std::size_t{1} << 16;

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

// Puts the temporary file's bytes under the file's own name, which is gone by now.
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

// O_NONBLOCK keeps a FIFO from holding up the open; it is cleared before any read.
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

void close_stream(std::FILE*& stream) {
    if (stream != nullptr) {
        // Only streams whose data no longer matters are closed here: the input, or an output
        // whose pass already failed. close_synced checks the one that counts.
        (void)std::fclose(stream);
        stream = nullptr;
    }
}

int close_synced(std::FILE*& stream) {
    const bool synced = std::fflush(stream) == 0 && fsync(fileno(stream)) == 0;
    const bool closed = std::fclose(stream) == 0;
    stream = nullptr;
    return synced && closed ? 0 : -1;
}

FileResult put_in_place(mode_t permissions) {
    unlink(job.file_name);
    return copy_back(permissions);
}

} // namespace driver
