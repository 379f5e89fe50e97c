#include "driver/replace.hpp"

#include "driver/console.hpp"
#include "filepass/filepass.hpp"

#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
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

// The temporary file as the signal handler sees it: its name and identity, and whether it is
// still the run's to delete (armed), which it is from its creation until the named file is
// deleted or the temporary file is.
std::array<char, PATH_MAX> armed_name{};
dev_t armed_device = 0;
ino_t armed_inode = 0;
volatile sig_atomic_t armed = 0;

// Async-signal-safe: deletes the name only while it names the file of that identity.
void unlink_if_same(const char* name, dev_t device, ino_t inode) {
    struct stat now {};
    if (lstat(name, &now) == 0 && now.st_dev == device && now.st_ino == inode) {
        (void)unlink(name); // a name that cannot go stays: nothing else may be deleted instead
    }
}

// The stream on an open descriptor, or null with the descriptor closed.
std::FILE* stream_on(int fd, const char* mode) {
    std::FILE* stream = fdopen(fd, mode);
    if (stream == nullptr) {
        close(fd);
    }
    return stream;
}

// The directory part of a path: up to its last '/', or "." without one.
std::string directory_of(const char* path) {
    const std::string whole(path);
    const std::size_t slash = whole.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : whole.substr(0, slash);
}

// Puts the directory holding the path's name on disk, so that a name made or deleted there
// survives a power loss. 0 or -1.
int sync_directory_of(const char* path) {
    const int fd = open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    const int synced = fsync(fd);
    (void)close(fd); // nothing was written through it
    return synced;
}

// Copies every byte of one descriptor, from its start, to the end of the other. Every few MiB
// the kernel is asked to start writing the copy out, so that its fsync finds little left.
bool copy_all(int from, int to) {
    static std::array<char, COPY_BLOCK_SIZE> block;
    if (lseek(from, 0, SEEK_SET) != 0) {
        return false;
    }
    for (std::size_t unsent = 0;;) {
        const ssize_t got = read(from, block.data(), block.size());
        if (got == 0) {
            return true;
        }
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        for (ssize_t put = 0; put < got;) {
            const ssize_t n = write(to, block.data() + put, static_cast<std::size_t>(got - put));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return false; // a write that takes nothing would take nothing again
            }
            put += n;
        }
        unsent += static_cast<std::size_t>(got);
        if (unsent >= filepass::WRITEBACK_STEP) {
            unsent = 0;
            filepass::start_writeback(to);
        }
    }
}

// Whether the temporary name still names the file the pass wrote. When someone removed or
// replaced it meanwhile, the pass's output, still open, is copied into a file created afresh
// under the name (never one that is there) and put on disk with its name; the stream goes on
// with that file, which is armed in the old one's place. False when the name cannot be given
// a whole copy. With the ending signals held.
bool temp_is_named() {
    const char* temp = job.temp_name.c_str();
    struct stat now {};
    if (lstat(temp, &now) == 0 && now.st_dev == armed_device && now.st_ino == armed_inode) {
        return true;
    }
    const int fd = open(temp, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, TEMP_MODE);
    if (fd < 0) {
        return false;
    }
    struct stat made {};
    const bool known = fstat(fd, &made) == 0;
    const bool copied = known && flock(fd, LOCK_EX) == 0 && copy_all(fileno(job.output), fd) &&
                        fsync(fd) == 0 && sync_directory_of(temp) == 0 &&
                        dup2(fd, fileno(job.output)) >= 0; // the lock goes with the copy
    if (!copied && known) {
        unlink_if_same(temp, made.st_dev, made.st_ino);
    }
    (void)close(fd); // on disk already, or deleted
    if (copied) {
        armed_device = made.st_dev;
        armed_inode = made.st_ino;
    }
    return copied;
}

// Creates the file's own name afresh, never opening a file that is there, and puts the
// temporary file's bytes into it with the given permission bits, on disk with its name. A file
// made here that is not complete is deleted again, while the name still names it, so that the
// name is free for the temporary file. Returns the new file's descriptor, still holding its
// lock, once the file is complete, or -1.
int copy_back(mode_t permissions) {
    const int fd =
        open(job.file_name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, TEMP_MODE);
    if (fd < 0) {
        return -1;
    }
    struct stat made {};
    const bool known = fstat(fd, &made) == 0;
    // fchmod after the open, so that the umask does not narrow the bits.
    const bool complete = known && flock(fd, LOCK_EX) == 0 && fchmod(fd, permissions) == 0 &&
                          copy_all(fileno(job.output), fd) && fsync(fd) == 0 &&
                          sync_directory_of(job.file_name) == 0;
    if (complete) {
        return fd;
    }
    if (known) {
        unlink_if_same(job.file_name, made.st_dev, made.st_ino);
    }
    (void)close(fd); // deleted, or of no use
    return -1;
}

// The protocol from the deletion of the named file on, with the ending signals held back.
FileResult replace_held(mode_t permissions) {
    const char* temp = job.temp_name.c_str();
    // The named file goes only while a whole copy has a name of its own.
    if (!temp_is_named()) {
        drop_files();
        return fatal(Message::cant_write, temp);
    }
    if (unlink(job.file_name) != 0) {
        drop_files();
        return fatal(Message::cant_write, job.file_name);
    }
    armed = 0; // the temporary file may now hold the only copy
    const int made = copy_back(permissions);
    if (made < 0) {
        // The advice to rename holds only while the name holds the copy.
        const bool named = temp_is_named();
        close_stream(job.output);
        close_stream(job.input);
        if (!named) {
            return fatal(Message::cant_write, job.file_name);
        }
        report(Message::cant_write, job.file_name);
        return fatal(Message::finished_elsewhere, temp, job.file_name);
    }
    unlink_if_same(temp, armed_device, armed_inode);
    // The result is in place and its name on disk: a temporary name that comes back after a
    // power loss is a copy, and the next run says so.
    (void)sync_directory_of(temp);
    (void)close(made); // synced already: a failed close loses nothing
    close_stream(job.output);
    close_stream(job.input);
    return DONE;
}

} // namespace

// O_NONBLOCK keeps a FIFO from holding up the open; it is cleared before any read.
std::FILE* open_input(const char* name, mode_t& permissions, Refusal& why) {
    why = Refusal::unreadable;
    const int fd = open(name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) {
            why = Refusal::missing;
        }
        return nullptr;
    }
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        return nullptr;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            why = Refusal::busy;
        }
        close(fd);
        return nullptr;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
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

std::FILE* create_temp(const char* name) {
    const std::size_t length = std::strlen(name);
    if (length >= armed_name.size()) {
        return nullptr; // no such path could be created
    }
    // Held back from the creation until the file is armed, an ending signal finds it armed.
    hold_ending_signals();
    const int fd = open(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, TEMP_MODE);
    if (fd < 0) {
        release_ending_signals();
        return nullptr;
    }
    struct stat made {};
    std::FILE* stream = nullptr;
    // A blocking lock: another run's look at a leftover holds a shared lock for a moment.
    if (fstat(fd, &made) != 0 || flock(fd, LOCK_EX) != 0) {
        unlink(name);
        close(fd);
    } else if ((stream = stream_on(fd, "wb")) == nullptr) {
        unlink(name);
    } else {
        std::memcpy(armed_name.data(), name, length + 1);
        armed_device = made.st_dev;
        armed_inode = made.st_ino;
        armed = 1;
        (void)std::setvbuf(stream, temp_buffer.data(), _IOFBF, temp_buffer.size()); // speed only
    }
    release_ending_signals();
    return stream;
}

void discard_armed_temp() {
    if (armed != 0) {
        unlink_if_same(armed_name.data(), armed_device, armed_inode);
        armed = 0;
    }
}

void close_stream(std::FILE*& stream) {
    if (stream != nullptr) {
        // Only streams whose data no longer matters, or is on disk already, are closed here.
        (void)std::fclose(stream);
        stream = nullptr;
    }
}

int secure_temp() {
    const bool synced = std::fflush(job.output) == 0 && fsync(fileno(job.output)) == 0;
    return synced && sync_directory_of(job.temp_name.c_str()) == 0 ? 0 : -1;
}

void drop_files() {
    discard_armed_temp();
    close_stream(job.output);
    close_stream(job.input);
}

FileResult put_in_place(mode_t permissions) {
    hold_ending_signals();
    const FileResult result = replace_held(permissions);
    release_ending_signals();
    return result;
}

} // namespace driver
