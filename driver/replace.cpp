#include "driver/replace.hpp"

#include "driver/access.hpp"
#include "driver/clone.hpp"
#include "driver/console.hpp"
#include "driver/leftover.hpp"
#include "filepass/filepass.hpp"

#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <stdio_ext.h>
#include <string>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace driver {

namespace {

using filepass::job;

constexpr mode_t PERMISSION_BITS = 0777;
// Large blocks and stream buffers keep the system calls off the per-byte cost of a big file.
constexpr std::size_t COPY_BLOCK_SIZE = std::size_t{1} << 20;
constexpr std::size_t STREAM_BUFFER_SIZE = std::size_t{1} << 16;
// A file created by name may be locked for a moment by another run's look at it; the lock is
// tried again this often, for at most this long.
constexpr std::chrono::milliseconds LOCK_RETRY_STEP{10};
constexpr int LOCK_TRIES = 200;
// "/proc/self/fd/" and a descriptor's number.
constexpr std::size_t FD_PATH_SIZE = 32;

// The buffers of the pass's two streams; each serves one stream at a time, the stream being
// closed before the next file opens its own.
std::array<char, STREAM_BUFFER_SIZE> input_buffer;
std::array<char, STREAM_BUFFER_SIZE> temp_buffer;

// The temporary file as the signal handler sees it: its name, identity and descriptor, and
// whether it is still the run's to delete (armed), which it is from its creation until the
// named file is deleted or the temporary file is.
std::array<char, PATH_MAX> armed_name{};
dev_t armed_device = 0;
ino_t armed_inode = 0;
int armed_fd = -1;
volatile sig_atomic_t armed = 0;

// Async-signal-safe: deletes the name only while it names the file of that identity, open as
// fd; a file that cannot be deleted is emptied and synced, so that no copy of the data stays.
void discard(const char* name, dev_t device, ino_t inode, int fd) {
    struct stat now {};
    if (lstat(name, &now) != 0 || now.st_dev != device || now.st_ino != inode) {
        return; // nothing else may be deleted instead
    }
    if (unlink(name) != 0 && ftruncate(fd, 0) == 0) {
        (void)fsync(fd); // nothing more can be done for it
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

// Whether the error says the file system or the system cannot do a thing at all, rather than
// that this attempt failed. On this system ENOTSUP is EOPNOTSUPP.
bool unsupported(int error) {
    return error == EOPNOTSUPP || error == ENOSYS || error == EINVAL || error == EISDIR ||
           error == ENOENT || error == EPERM;
}

// Sets the permission bits of a file just made. Where the file system cannot set modes at all,
// the mode it was made with does, as long as it lets no one in whom `widest` keeps out.
bool set_mode(int fd, mode_t mode, mode_t widest) {
    if (fchmod(fd, mode) == 0) {
        return true;
    }
    if (errno != ENOSYS && errno != EPERM && errno != EOPNOTSUPP) {
        return false;
    }
    struct stat made {};
    return fstat(fd, &made) == 0 && (made.st_mode & PERMISSION_BITS & ~widest) == 0;
}

// The new file's access, before any byte is written into it: the group, owner and access list
// of the file it replaces (see give_owner_and_list), then its permission bits, narrowed where
// those could not be kept. The bits come last, since a file with a list takes its mask from them.
bool give_permissions(int fd, const struct stat& original) {
    const mode_t permissions = give_owner_and_list(fd, fileno(job.input), original);
    return set_mode(fd, permissions, permissions);
}

// Locks a file made by name, which another run may hold for a moment, without waiting behind
// that run for long: the lock is tried again for a bounded time, and an ending signal waiting
// to be taken ends the wait.
bool lock_made_file(int fd) {
    for (int tries = 0;; ++tries) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            return true;
        }
        if (errno != EWOULDBLOCK || tries == LOCK_TRIES || ending_signal_pending()) {
            return false;
        }
        std::this_thread::sleep_for(LOCK_RETRY_STEP);
    }
}

// Creates the name afresh, never opening a file that is there or a link, and locks it, with its
// identity in `made`. Read-write: a file system may have to read a page to write part of it
// (through FUSE, a FAT image loses the last part page of a file opened write-only). -1 on any
// failure; a file made and known is deleted again, and one whose identity cannot be known is left,
// since its name might no longer name it.
int create_exclusive(const char* name, struct stat& made) {
    const int fd = open(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, TEMP_MODE);
    if (fd < 0) {
        return -1;
    }
    if (fstat(fd, &made) != 0) {
        (void)close(fd); // empty, and of no use
        return -1;
    }
    if (!lock_made_file(fd)) {
        discard(name, made.st_dev, made.st_ino, fd);
        (void)close(fd); // deleted, or emptied
        return -1;
    }
    return fd;
}

// A temporary file made and locked: owner-only whatever the umask, or, where modes cannot be
// set, no wider open than the named file. -1 on any failure, with the file deleted again.
int create_temp_file(const char* name, const struct stat& original, struct stat& made) {
    const int fd = create_exclusive(name, made);
    if (fd >= 0 && !set_mode(fd, TEMP_MODE, original.st_mode & PERMISSION_BITS)) {
        discard(name, made.st_dev, made.st_ino, fd);
        (void)close(fd); // deleted, or emptied
        return -1;
    }
    return fd;
}

// Copies every byte of one descriptor's file into the other, an empty file: a clone where the
// file system shares extents, else a read from the start and a write to the end, every few MiB
// of which the kernel is asked to start writing out, so that its fsync finds little left.
bool copy_all(int from, int to) {
    if (const Clone clone = clone_all(from, to); clone != Clone::refused) {
        return clone == Clone::done;
    }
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

// The path that opens the file open as fd afresh, whatever its name now is.
std::array<char, FD_PATH_SIZE> fd_path_of(int fd) {
    std::array<char, FD_PATH_SIZE> path{};
    (void)std::snprintf(path.data(), path.size(), "/proc/self/fd/%d", fd);
    return path;
}

// Copies the pass's output into `to`, read through a descriptor of its own on the same file, not
// through the one it was written through: a file system may read back wrongly through the
// descriptor that wrote (through FUSE, a FAT image reads zeros past the first page). Without
// /proc the written descriptor serves.
bool copy_from_temp(int to) {
    const int written = fileno(job.output);
    const int fresh = open(fd_path_of(written).data(), O_RDONLY | O_CLOEXEC);
    const bool copied = copy_all(fresh >= 0 ? fresh : written, to);
    if (fresh >= 0) {
        (void)close(fresh); // opened for reading only
    }
    return copied;
}

// Whether the temporary name still names the file the pass wrote. When someone removed or
// replaced it meanwhile, the pass's output, still open, is copied into a file created afresh
// under the name (never one that is there) and put on disk with its name; the stream goes on
// with that file, which is armed in the old one's place. False when the name cannot be given
// a whole copy. With the ending signals held.
bool temp_is_named(const struct stat& original) {
    const char* temp = job.temp_name.c_str();
    struct stat now {};
    if (lstat(temp, &now) == 0 && now.st_dev == armed_device && now.st_ino == armed_inode) {
        return true;
    }
    struct stat made {};
    const int fd = create_temp_file(temp, original, made);
    if (fd < 0) {
        return false;
    }
    const bool copied = copy_from_temp(fd) && fsync(fd) == 0 && sync_directory_of(temp) == 0 &&
                        dup2(fd, fileno(job.output)) >= 0; // the lock goes with the copy
    if (!copied) {
        discard(temp, made.st_dev, made.st_ino, fd);
    }
    (void)close(fd); // on disk already, or deleted
    if (copied) {
        armed_device = made.st_dev;
        armed_inode = made.st_ino;
    }
    return copied;
}

// Whether the name still names the file opened as `original`, with the size and times it had
// then: nobody replaced it, wrote to it or changed its status meanwhile.
bool unchanged(const struct stat& original) {
    struct stat named {};
    struct stat open {};
    return lstat(job.file_name, &named) == 0 && named.st_dev == original.st_dev &&
           named.st_ino == original.st_ino && fstat(fileno(job.input), &open) == 0 &&
           open.st_size == original.st_size && open.st_mtim.tv_sec == original.st_mtim.tv_sec &&
           open.st_mtim.tv_nsec == original.st_mtim.tv_nsec &&
           open.st_ctim.tv_sec == original.st_ctim.tv_sec &&
           open.st_ctim.tv_nsec == original.st_ctim.tv_nsec;
}

// How a copy-back ended: done (the new file whole under the name), refused (this system cannot
// make a file unnamed and name it after; nothing was made), or failed.
enum class CopyBack { done, refused, failed };

// The new file made unnamed in the file's directory, locked (nobody else can see it, so the lock
// is there at once), given its permissions, filled with the temporary file's bytes and synced,
// and only then given the name, which fails if the name was taken meanwhile; then the directory
// is synced. The new file's descriptor in `made_fd`, still holding its lock.
CopyBack copy_back_unnamed(const struct stat& original, int& made_fd) {
    const int fd =
        open(directory_of(job.file_name).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, TEMP_MODE);
    if (fd < 0) {
        return unsupported(errno) ? CopyBack::refused : CopyBack::failed;
    }
    const bool whole = flock(fd, LOCK_EX | LOCK_NB) == 0 && give_permissions(fd, original) &&
                       copy_from_temp(fd) && fsync(fd) == 0;
    if (!whole) {
        (void)close(fd); // unnamed: it goes with its descriptor
        return CopyBack::failed;
    }
    if (linkat(AT_FDCWD, fd_path_of(fd).data(), AT_FDCWD, job.file_name, AT_SYMLINK_FOLLOW) != 0) {
        const CopyBack outcome = unsupported(errno) ? CopyBack::refused : CopyBack::failed;
        (void)close(fd); // unnamed: it goes with its descriptor
        return outcome;
    }
    if (sync_directory_of(job.file_name) != 0) {
        // A name that may not survive a power loss is taken back, so that the advice to rename
        // the temporary file holds.
        struct stat made {};
        if (fstat(fd, &made) == 0) {
            discard(job.file_name, made.st_dev, made.st_ino, fd);
        }
        (void)close(fd); // deleted, or of no use
        return CopyBack::failed;
    }
    made_fd = fd;
    return CopyBack::done;
}

// Where a file cannot be made unnamed: the name created afresh, never opening a file that is
// there, and filled with the temporary file's bytes, on disk with its name. A file made here
// that is not complete is deleted again, while the name still names it, so that the name is
// free for the temporary file.
CopyBack copy_back_named(const struct stat& original, int& made_fd) {
    struct stat made {};
    const int fd = create_exclusive(job.file_name, made);
    if (fd < 0) {
        return CopyBack::failed;
    }
    if (give_permissions(fd, original) && copy_from_temp(fd) && fsync(fd) == 0 &&
        sync_directory_of(job.file_name) == 0) {
        made_fd = fd;
        return CopyBack::done;
    }
    discard(job.file_name, made.st_dev, made.st_ino, fd);
    (void)close(fd); // deleted, or of no use
    return CopyBack::failed;
}

// The copy-back, unnamed where the system allows it, else by name. The new file's descriptor,
// still holding its lock, once the file is complete under the name, or -1.
int copy_back(const struct stat& original) {
    int made_fd = -1;
    CopyBack outcome = copy_back_unnamed(original, made_fd);
    if (outcome == CopyBack::refused) {
        outcome = copy_back_named(original, made_fd);
    }
    return outcome == CopyBack::done ? made_fd : -1;
}

// The protocol from the deletion of the named file on, with the ending signals held back.
FileResult replace_held(const struct stat& original) {
    const char* temp = job.temp_name.c_str();
    // The named file goes only while a whole copy has a name of its own.
    if (!temp_is_named(original)) {
        drop_files();
        return fatal(Message::cant_write, temp);
    }
    if (!unchanged(original)) {
        drop_files();
        report(Message::changed, job.file_name);
        return UNCHANGED;
    }
    if (unlink(job.file_name) != 0) {
        drop_files();
        return fatal(Message::cant_write, job.file_name);
    }
    armed = 0; // the temporary file may now hold the only copy
    const int made = copy_back(original);
    if (made < 0) {
        // Advice to rename holds only while the temporary name holds the copy.
        const bool named = temp_is_named(original);
        close_stream(job.output);
        close_stream(job.input);
        report(Message::cant_write, job.file_name);
        return named ? advise_own_result(job.file_name, temp) : FATAL;
    }
    discard(temp, armed_device, armed_inode, fileno(job.output));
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
std::FILE* open_input(const char* name, struct stat& status, Refusal& why) {
    why = Refusal::unreadable;
    const int fd = open(name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) {
            why = Refusal::missing;
        }
        return nullptr;
    }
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
    (void)std::setvbuf(stream, input_buffer.data(), _IOFBF, input_buffer.size()); // speed only
    return stream;
}

std::FILE* create_temp(const char* name, const struct stat& original) {
    const std::size_t length = std::strlen(name);
    if (length >= armed_name.size()) {
        return nullptr; // no such path could be created
    }
    // Held back from the creation until the file is armed, an ending signal finds it armed.
    hold_ending_signals();
    struct stat made {};
    const int fd = create_temp_file(name, original, made);
    std::FILE* stream = fd < 0 ? nullptr : fdopen(fd, "wb");
    if (fd >= 0 && stream == nullptr) {
        discard(name, made.st_dev, made.st_ino, fd);
        (void)close(fd); // deleted, or emptied
    } else if (stream != nullptr) {
        std::memcpy(armed_name.data(), name, length + 1);
        armed_device = made.st_dev;
        armed_inode = made.st_ino;
        armed_fd = fd;
        armed = 1;
        (void)std::setvbuf(stream, temp_buffer.data(), _IOFBF, temp_buffer.size()); // speed only
    }
    release_ending_signals();
    return stream;
}

void discard_armed_temp() {
    if (armed != 0) {
        discard(armed_name.data(), armed_device, armed_inode, armed_fd);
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
    if (job.output != nullptr) {
        // What the stream holds unwritten must not reach a temporary file that was emptied.
        __fpurge(job.output);
    }
    discard_armed_temp();
    close_stream(job.output);
    close_stream(job.input);
}

FileResult put_in_place(const struct stat& original) {
    hold_ending_signals();
    const FileResult result = replace_held(original);
    release_ending_signals();
    return result;
}

} // namespace driver
