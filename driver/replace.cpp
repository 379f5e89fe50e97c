#include "driver/replace.hpp"

#include "driver/access.hpp"
#include "driver/clone.hpp"
#include "driver/console.hpp"
#include "driver/directory.hpp"
#include "driver/lease.hpp"
#include "driver/leftover.hpp"
#include "driver/record.hpp"
#include "filepass/filepass.hpp"

#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <optional>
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
// Appended to the temporary name, the name a new file made by name has until it is whole.
constexpr char NEW_SUFFIX[] = ".new";
// "/proc/self/fd/" and a descriptor's number.
constexpr std::size_t FD_PATH_SIZE = 32;

// The buffers of the pass's two streams; each serves one stream at a time, the stream being
// closed before the next file opens its own.
std::array<char, STREAM_BUFFER_SIZE> input_buffer;
std::array<char, STREAM_BUFFER_SIZE> temp_buffer;

// The temporary file as the signal handler sees it: its name in the held directory, identity
// and descriptor, and whether it is still the run's to delete (armed), which it is from its
// creation until the named file is deleted or the temporary file is.
std::array<char, PATH_MAX> armed_name{};
dev_t armed_device = 0;
ino_t armed_inode = 0;
int armed_fd = -1;
volatile sig_atomic_t armed = 0;

// Async-signal-safe: deletes the name in the held directory only while it names the file of that
// identity, open as fd; a file that cannot be deleted is emptied and synced, so that no copy of
// the data stays.
void discard(const char* name, dev_t device, ino_t inode, int fd) {
    const char* entry = last_component(name);
    struct stat now {};
    if (fstatat(held_directory(), entry, &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_dev != device ||
        now.st_ino != inode) {
        return; // nothing else may be deleted instead
    }
    if (unlinkat(held_directory(), entry, 0) != 0 && ftruncate(fd, 0) == 0) {
        (void)fsync(fd); // nothing more can be done for it
    }
}

// Keeps the reason for a failed call on the held directory or on a file the run made in it, about
// the directory, or for one on the named file or its name, about the file (see note_reason), for
// the message that reports the failure. Each gives back whether the call succeeded.
bool made_ok(bool succeeded) {
    if (!succeeded) {
        note_reason(directory_name(job.file_name), errno);
    }
    return succeeded;
}

bool named_ok(bool succeeded) {
    if (!succeeded) {
        note_reason(job.file_name, errno);
    }
    return succeeded;
}

// The stream on an open descriptor, or null with the descriptor closed.
std::FILE* stream_on(int fd, const char* mode) {
    std::FILE* stream = fdopen(fd, mode);
    if (stream == nullptr) {
        close(fd);
    }
    return stream;
}

// Puts the held directory on disk, so that a name made or deleted there survives a power loss.
// 0 or -1.
int sync_directory() {
    return fsync(held_directory());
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
    errno = 0; // a mode too wide, as made, is a failure the system gives no reason for
    return made_ok(set_mode(fd, permissions, permissions));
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
    const int fd = openat(held_directory(), last_component(name),
                          O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, TEMP_MODE);
    if (fd < 0) {
        // A name taken is about that name; anything else about the directory it is made in.
        if (errno == EEXIST) {
            note_reason(name, errno);
        } else {
            made_ok(false);
        }
        return -1;
    }
    if (!made_ok(fstat(fd, &made) == 0)) {
        (void)close(fd); // empty, and of no use
        return -1;
    }
    if (!made_ok(lock_made_file(fd))) {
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
    errno = 0; // a mode too wide, as made, is a failure the system gives no reason for
    if (fd >= 0 && !made_ok(set_mode(fd, TEMP_MODE, original.st_mode & PERMISSION_BITS))) {
        discard(name, made.st_dev, made.st_ino, fd);
        (void)close(fd); // deleted, or emptied
        return -1;
    }
    return fd;
}

// Copies every byte of one descriptor's file into the other, an empty file on `device`: a clone
// where the file system shares extents, else a copy in the kernel, else a read from the start
// and a write to the end, every few MiB of which the kernel is asked to start writing out, so
// that its fsync finds little left.
bool copy_all(int from, int to, dev_t device) {
    if (const Clone clone = clone_all(from, to, device); clone != Clone::refused) {
        return made_ok(clone == Clone::done);
    }
    if (const Clone copy = copy_in_kernel(from, to); copy != Clone::refused) {
        return made_ok(copy == Clone::done);
    }
    static std::array<char, COPY_BLOCK_SIZE> block;
    if (!made_ok(lseek(from, 0, SEEK_SET) == 0)) {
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
            return made_ok(false);
        }
        for (ssize_t put = 0; put < got;) {
            const ssize_t n = write(to, block.data() + put, static_cast<std::size_t>(got - put));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n == 0) {
                forget_reason(); // a write that takes nothing would take nothing again
                return false;
            }
            if (n < 0) {
                return made_ok(false);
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

// Whether two descriptors are open on the same file; its device in `device`.
bool same_file(int a, int b, dev_t& device) {
    struct stat first {};
    struct stat second {};
    const bool same = fstat(a, &first) == 0 && fstat(b, &second) == 0 &&
                      first.st_dev == second.st_dev && first.st_ino == second.st_ino;
    device = second.st_dev;
    return same;
}

// Copies the pass's output into `to`, read through a descriptor of its own on the same file, not
// through the one it was written through: a file system may read back wrongly through the
// descriptor that wrote (through FUSE, a FAT image reads zeros past the first page). What /proc
// opens is copied from only once it is shown to be that file: a /proc that is not the system's
// could give another. Without /proc the written descriptor serves.
bool copy_from_temp(int to) {
    const int written = fileno(job.output);
    const int fresh = open(fd_path_of(written).data(), O_RDONLY | O_CLOEXEC);
    if (fresh < 0) {
        return copy_all(written, to, armed_device);
    }
    dev_t device = 0;
    errno = 0; // two files told apart is a failure the system gives no reason for
    const bool copied = made_ok(same_file(fresh, written, device)) && copy_all(fresh, to, device);
    (void)close(fresh); // opened for reading only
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
    if (fstatat(held_directory(), last_component(temp), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
        now.st_dev == armed_device && now.st_ino == armed_inode) {
        return true;
    }
    struct stat made {};
    const int fd = create_temp_file(temp, original, made);
    if (fd < 0) {
        return false;
    }
    write_record(fd, job.file_name, original);
    const bool copied = copy_from_temp(fd) && made_ok(fsync(fd) == 0) &&
                        made_ok(sync_directory() == 0) &&
                        made_ok(dup2(fd, fileno(job.output)) >= 0); // the lock goes with the copy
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
// then, and nobody opened it for writing meanwhile: nobody replaced it, wrote to it or changed
// its status.
bool unchanged(const struct stat& original) {
    struct stat named {};
    struct stat open {};
    return !lease_broken() &&
           fstatat(held_directory(), last_component(job.file_name), &named, AT_SYMLINK_NOFOLLOW) ==
               0 &&
           named.st_dev == original.st_dev && named.st_ino == original.st_ino &&
           fstat(fileno(job.input), &open) == 0 && open.st_size == original.st_size &&
           open.st_mtim.tv_sec == original.st_mtim.tv_sec &&
           open.st_mtim.tv_nsec == original.st_mtim.tv_nsec &&
           open.st_ctim.tv_sec == original.st_ctim.tv_sec &&
           open.st_ctim.tv_nsec == original.st_ctim.tv_nsec;
}

// How making the new file went: done (whole, synced, locked), refused (this system cannot make
// a file unnamed, or name one after; nothing was made), no_room (the disk or the quota had no
// room for it; nothing is left of it), or failed.
enum class Made { done, refused, no_room, failed };

bool out_of_room(int error) {
    return error == ENOSPC || error == EDQUOT;
}

// The new file made unnamed in the held directory, locked (nobody else can see it, so the lock
// is there at once), given its permissions, filled with the temporary file's bytes and synced.
// Its descriptor in `made_fd`.
Made make_unnamed(const struct stat& original, int& made_fd) {
    const int fd = openat(held_directory(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, TEMP_MODE);
    if (fd < 0) {
        return unsupported(errno) ? Made::refused : (made_ok(false), Made::failed);
    }
    errno = 0;
    const bool whole = made_ok(flock(fd, LOCK_EX | LOCK_NB) == 0) &&
                       give_permissions(fd, original) && copy_from_temp(fd) &&
                       made_ok(fsync(fd) == 0);
    if (!whole) {
        const int error = errno;
        (void)close(fd); // unnamed: it goes with its descriptor
        return out_of_room(error) ? Made::no_room : Made::failed;
    }
    made_fd = fd;
    return Made::done;
}

// Once the new file, open as fd with the identity `made`, has been given the file's name:
// checks that the name names it (a /proc that is not the system's could have linked another
// file), then puts the held directory on disk. A name that may not survive a power loss is
// taken back, so that the advice to rename the temporary file holds.
Made settle_name(int fd, const struct stat& made) {
    struct stat named {};
    if (!named_ok(fstatat(held_directory(), last_component(job.file_name), &named,
                          AT_SYMLINK_NOFOLLOW) == 0)) {
        return Made::failed;
    }
    if (named.st_dev != made.st_dev || named.st_ino != made.st_ino) {
        forget_reason();     // another file under the name is no failure of the system's
        return Made::failed; // whatever the name names now is not this run's to delete
    }
    if (!made_ok(sync_directory() == 0)) {
        discard(job.file_name, made.st_dev, made.st_ino, fd);
        return Made::failed;
    }
    return Made::done;
}

// Gives the whole unnamed file open as fd the file's name, which fails if the name was taken
// meanwhile, then settles the name (settle_name).
Made name_unnamed(int fd) {
    const char* entry = last_component(job.file_name);
    struct stat made {};
    if (!made_ok(fstat(fd, &made) == 0)) {
        return Made::failed;
    }
    if (linkat(AT_FDCWD, fd_path_of(fd).data(), held_directory(), entry, AT_SYMLINK_FOLLOW) != 0) {
        return unsupported(errno) ? Made::refused : (named_ok(false), Made::failed);
    }
    return settle_name(fd, made);
}

// Where a file cannot be made unnamed: the name created afresh, never opening a file that is
// there, and filled with the temporary file's bytes, on disk with its name. A file made here
// that is not complete is deleted again, while the name still names it, so that the name is
// free for the temporary file.
Made make_under_name(const struct stat& original, int& made_fd) {
    struct stat made {};
    const int fd = create_exclusive(job.file_name, made);
    if (fd < 0) {
        return Made::failed;
    }
    if (give_permissions(fd, original) && copy_from_temp(fd) && made_ok(fsync(fd) == 0) &&
        made_ok(sync_directory() == 0)) {
        made_fd = fd;
        return Made::done;
    }
    discard(job.file_name, made.st_dev, made.st_ino, fd);
    (void)close(fd); // deleted, or of no use
    return Made::failed;
}

// A file under the new file's own name that an interrupted run on this file left (the user's,
// held by no run, its record naming this file) is deleted, so that the name is free again.
void clear_left_new_file(const char* beside) {
    const int fd = open_to_look(beside);
    if (fd < 0) {
        return;
    }
    struct stat left {};
    if (fstat(fd, &left) == 0 && S_ISREG(left.st_mode) && left.st_uid == geteuid() &&
        flock(fd, LOCK_EX | LOCK_NB) == 0) {
        const std::optional<Origin> origin = read_record(fd);
        if (origin && origin->name == last_component(job.file_name)) {
            discard(beside, left.st_dev, left.st_ino, fd);
        }
    }
    (void)close(fd); // read only, or deleted
}

// The device whose file system refused to rename without replacing, if one did in this run.
bool rename_refusal_known = false;
dev_t rename_refusing_device = 0;

// Where a file cannot be made unnamed: the new file made under a name of its own beside the
// temporary file (never opening a file that is there), given its permissions and a record,
// filled and synced, and only then renamed to the name, which fails if the name was taken
// meanwhile; then the directory is synced. So the name never shows the result's length before
// its bytes are on disk, as a file written under the name could after a power cut on a file
// system without a journal. Where the system cannot rename without replacing, the new file is
// made under the name itself.
Made make_named(const struct stat& original, int& made_fd) {
    if (rename_refusal_known && rename_refusing_device == armed_device) {
        return make_under_name(original, made_fd);
    }
    const std::string beside = job.temp_name + NEW_SUFFIX;
    struct stat made {};
    int fd = create_exclusive(beside.c_str(), made);
    if (fd < 0 && errno == EEXIST) {
        clear_left_new_file(beside.c_str());
        fd = create_exclusive(beside.c_str(), made);
    }
    if (fd < 0) {
        // An ending signal waiting to be taken ends the copy-back here, as it ends a lock's wait.
        if (ending_signal_pending()) {
            return Made::failed;
        }
        forget_reason(); // the name itself is tried next
        return make_under_name(original, made_fd);
    }
    write_record(fd, job.file_name, original);
    if (!give_permissions(fd, original) || !copy_from_temp(fd) || !made_ok(fsync(fd) == 0)) {
        discard(beside.c_str(), made.st_dev, made.st_ino, fd);
        (void)close(fd); // deleted, or of no use
        return Made::failed;
    }
    const char* entry = last_component(job.file_name);
    if (renameat2(held_directory(), last_component(beside.c_str()), held_directory(), entry,
                  RENAME_NOREPLACE) != 0) {
        const bool cannot = errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP;
        if (!cannot) {
            named_ok(false);
        }
        discard(beside.c_str(), made.st_dev, made.st_ino, fd);
        (void)close(fd); // deleted, or of no use
        if (!cannot) {
            return Made::failed;
        }
        rename_refusal_known = true;
        rename_refusing_device = made.st_dev;
        return make_under_name(original, made_fd);
    }
    if (settle_name(fd, made) != Made::done) {
        (void)close(fd); // not named, or deleted again
        return Made::failed;
    }
    drop_record(fd); // the record was for its time beside the temporary file
    made_fd = fd;
    return Made::done;
}

// The whole unnamed file open as made_fd given the name; where the system cannot name such a
// file, one made by name instead. The new file's descriptor, still holding its lock, once it is
// complete under the name, or -1.
int name_made(const struct stat& original, int made_fd) {
    const Made named = name_unnamed(made_fd);
    if (named == Made::done) {
        return made_fd;
    }
    (void)close(made_fd); // unnamed, or deleted again
    made_fd = -1;
    if (named == Made::refused && make_named(original, made_fd) == Made::done) {
        return made_fd;
    }
    return -1;
}

// The copy-back once the named file is gone: an unnamed new file made whole (unless `unnamed`
// is false) and named, else one made by name. The new file's descriptor, still holding its lock,
// once it is complete under the name, or -1.
int copy_back(const struct stat& original, bool unnamed) {
    int made_fd = -1;
    const Made outcome = unnamed ? make_unnamed(original, made_fd) : Made::refused;
    if (outcome == Made::done) {
        return name_made(original, made_fd);
    }
    if (outcome == Made::refused && make_named(original, made_fd) == Made::done) {
        return made_fd;
    }
    return -1;
}

// After the new file took the name: the temporary file deleted, both files closed. A temporary
// name that comes back after a power loss is a copy, and the next run says so.
FileResult finish(int made) {
    discard(job.temp_name.c_str(), armed_device, armed_inode, fileno(job.output));
    (void)close(made); // synced already: a failed close loses nothing
    close_stream(job.output);
    close_input();
    return DONE;
}

// The named file deleted once a whole copy has a name of its own and the name still names the
// file as it was read; then `made`, the whole unnamed new file, named, or, with made -1, the
// copy-back made (unnamed first unless `unnamed` is false: the system refused such files).
// With the ending signals held back.
FileResult replace_held(const struct stat& original, int made, bool unnamed) {
    const char* temp = job.temp_name.c_str();
    if (!temp_is_named(original)) {
        if (made >= 0) {
            (void)close(made); // unnamed: it goes with its descriptor
        }
        drop_files();
        return fatal(Message::cant_write, temp);
    }
    if (!unchanged(original)) {
        if (made >= 0) {
            (void)close(made);
        }
        drop_files();
        report(Message::changed, job.file_name);
        return UNCHANGED;
    }
    if (!named_ok(unlinkat(held_directory(), last_component(job.file_name), 0) == 0)) {
        if (made >= 0) {
            (void)close(made);
        }
        drop_files();
        return fatal(Message::cant_write, job.file_name);
    }
    armed = 0; // the temporary file may now hold the only copy
    drop_lease();
    made = made >= 0 ? name_made(original, made) : copy_back(original, unnamed);
    if (made < 0) {
        report(Message::cant_write, job.file_name); // with the copy-back's reason
        // Advice to rename holds only while the temporary name holds the copy.
        const bool named = temp_is_named(original);
        close_stream(job.output);
        close_input();
        return named ? advise_own_result(job.file_name, temp) : FATAL;
    }
    return finish(made);
}

} // namespace

// O_NONBLOCK keeps a FIFO from holding up the open; it is cleared before any read.
std::FILE* open_input(const char* name, struct stat& status, Refusal& why) {
    why = Refusal::unreadable;
    const int fd = openat(held_directory(), last_component(name),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        named_ok(false);
        if (errno == ENOENT) {
            why = Refusal::missing;
        }
        return nullptr;
    }
    if (!named_ok(fstat(fd, &status) == 0) || !S_ISREG(status.st_mode)) {
        // Of what is not a regular file, the system has a reason for a directory alone.
        if (S_ISDIR(status.st_mode)) {
            note_reason(name, EISDIR);
        } else if (status.st_mode != 0) {
            forget_reason();
        }
        close(fd);
        return nullptr;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            why = Refusal::busy; // the advice says it all
        } else {
            named_ok(false);
        }
        close(fd);
        return nullptr;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (!named_ok(flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0)) {
        close(fd);
        return nullptr;
    }
    if (take_lease(fd) == Lease::open_elsewhere) {
        why = Refusal::open_elsewhere;
        close(fd);
        return nullptr;
    }
    std::FILE* stream = stream_on(fd, "rb");
    if (!named_ok(stream != nullptr)) {
        drop_lease();
        return nullptr;
    }
    (void)std::setvbuf(stream, input_buffer.data(), _IOFBF, input_buffer.size()); // speed only
    return stream;
}

std::FILE* create_temp(const char* name, const struct stat& original) {
    const char* entry = last_component(name);
    const std::size_t length = std::strlen(entry);
    if (length >= armed_name.size()) {
        note_reason(name, ENAMETOOLONG);
        return nullptr; // no such path could be created
    }
    // Held back from the creation until the file is armed, an ending signal finds it armed.
    hold_ending_signals();
    struct stat made {};
    const int fd = create_temp_file(name, original, made);
    std::FILE* stream = fd < 0 ? nullptr : fdopen(fd, "wb");
    if (fd >= 0 && !made_ok(stream != nullptr)) {
        discard(name, made.st_dev, made.st_ino, fd);
        (void)close(fd); // deleted, or emptied
    } else if (stream != nullptr) {
        std::memcpy(armed_name.data(), entry, length + 1);
        armed_device = made.st_dev;
        armed_inode = made.st_ino;
        armed_fd = fd;
        armed = 1;
        (void)std::setvbuf(stream, temp_buffer.data(), _IOFBF, temp_buffer.size()); // speed only
        write_record(fd, job.file_name, original);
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

void close_input() {
    drop_lease();
    close_stream(job.input);
}

int secure_temp() {
    return made_ok(std::fflush(job.output) == 0) && made_ok(fsync(fileno(job.output)) == 0) &&
                   made_ok(sync_directory() == 0)
               ? 0
               : -1;
}

void drop_files() {
    if (job.output != nullptr) {
        // What the stream holds unwritten must not reach a temporary file that was emptied.
        __fpurge(job.output);
    }
    discard_armed_temp();
    close_stream(job.output);
    close_input();
}

FileResult put_in_place(const struct stat& original) {
    // The new file is made whole first, unnamed, while the name still names the file, so that
    // the name is missing only between its deletion and the new file's naming. Where there is
    // no room for it beside the temporary file, the named file goes first, as where no file can
    // be made unnamed.
    int made = -1;
    const Made early = make_unnamed(original, made);
    if (early == Made::failed) {
        drop_files();
        report(Message::io_error, job.file_name);
        return UNCHANGED;
    }
    hold_ending_signals();
    const FileResult result =
        replace_held(original, early == Made::done ? made : -1, early != Made::refused);
    release_ending_signals();
    return result;
}

} // namespace driver
