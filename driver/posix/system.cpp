// The driver's calls of the system on POSIX systems; those that are Linux's alone (files made
// unnamed, /proc, the rename that never replaces) are in driver/linux/names.cpp.
#include "cipher/system.hpp"
#include "driver/system.hpp"

#include "driver/directory.hpp"
#include "driver/faults.hpp"
#include "driver/posix/calls.hpp"
#include "driver/posix/clone.hpp"
#include "filepass/filepass.hpp"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <pwd.h>
#include <stdio_ext.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace driver::sys {

namespace {

constexpr mode_t PERMISSION_BITS = 0777;
constexpr mode_t MODE_BITS = 07777;
// Large blocks keep the system calls off the per-byte cost of a big file.
constexpr std::size_t COPY_BLOCK_SIZE = std::size_t{1} << 20;

Kind kind_of(mode_t mode) {
    if (S_ISREG(mode)) {
        return Kind::regular;
    }
    if (S_ISDIR(mode)) {
        return Kind::directory;
    }
    return S_ISLNK(mode) ? Kind::link : Kind::other;
}

void fill(Status& status, const struct stat& st) {
    status.device = static_cast<std::uint64_t>(st.st_dev);
    status.id = static_cast<std::uint64_t>(st.st_ino);
    status.size = static_cast<std::uint64_t>(st.st_size);
    status.modified = {st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    status.changed = {st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
    status.kind = kind_of(st.st_mode);
    status.permissions = st.st_mode & MODE_BITS;
    status.owner = st.st_uid;
    status.group = st.st_gid;
}

} // namespace

// The error of a call that failed with `code` (an errno value), of the kind the number names.
// On this system ENOTSUP is EOPNOTSUPP, and EAGAIN is EWOULDBLOCK.
Error error_of(int code) {
    switch (code) {
    case ENOSPC:
    case EDQUOT:
        return {Fault::no_room, code};
    case EOPNOTSUPP:
    case ENOSYS:
        return {Fault::not_supported, code};
    case EEXIST:
        return {Fault::exists, code};
    case ENOENT:
        return {Fault::missing, code};
    case ELOOP:
        return {Fault::link, code};
    case EWOULDBLOCK:
        return {Fault::busy, code};
    case EACCES:
    case EPERM:
        return {Fault::permission, code};
    case EIO:
        return {Fault::io, code};
    default:
        return {Fault::other, code};
    }
}

// The call that just failed, as a value: errno is read here and nowhere else.
Error last_error() {
    return error_of(errno);
}

Done done_if(bool succeeded) {
    return succeeded ? DONE_OK : Done{last_error()};
}

Opened opened(int fd) {
    return fd >= 0 ? Opened{fd} : Opened{NO_FILE, last_error()};
}

Done status_of(File file, Status& status) {
    if (Error injected; fault_due("status_of", injected)) {
        return {injected};
    }
    struct stat st {};
    if (fstat(file, &st) != 0) {
        return {last_error()};
    }
    fill(status, st);
    return DONE_OK;
}

Done status_at(const char* name, Status& status) {
    if (Error injected; fault_due("status_at", injected)) {
        return {injected};
    }
    struct stat st {};
    if (fstatat(held_directory(), last_component(name), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return {last_error()};
    }
    fill(status, st);
    return DONE_OK;
}

// O_NONBLOCK keeps a FIFO from holding up the open.
Opened open_for_reading(const char* name) {
    if (Error injected; fault_due("open_for_reading", injected)) {
        return {NO_FILE, injected};
    }
    return opened(openat(held_directory(), last_component(name),
                         O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
}

Done end_nonblocking(File file) {
    if (Error injected; fault_due("end_nonblocking", injected)) {
        return {injected};
    }
    // Of the flags F_SETFL sets, a file opened for reading here has O_NONBLOCK alone.
    return done_if(fcntl(file, F_SETFL, 0) == 0);
}

// Read-write: a file system may have to read a page to write part of it (through FUSE, a FAT
// image loses the last part page of a file opened write-only).
Opened create_new(const char* name, unsigned mode) {
    if (Error injected; fault_due("create_new", injected)) {
        return {NO_FILE, injected};
    }
    return opened(openat(held_directory(), last_component(name),
                         O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                         static_cast<mode_t>(mode)));
}

// By name: unlinkat takes no descriptor, and the caller has just seen the name name the file.
Done remove_name(const char* name, File /*file*/) {
    if (Error injected; fault_due("remove_name", injected)) {
        return {injected};
    }
    return done_if(unlinkat(held_directory(), last_component(name), 0) == 0);
}

void discard(const char* name, const Status& identity, File file) {
    const char* entry = last_component(name);
    struct stat now {};
    if (fstatat(held_directory(), entry, &now, AT_SYMLINK_NOFOLLOW) != 0 ||
        static_cast<std::uint64_t>(now.st_dev) != identity.device ||
        static_cast<std::uint64_t>(now.st_ino) != identity.id) {
        return; // nothing else may be deleted instead
    }
    if (unlinkat(held_directory(), entry, 0) != 0 && ftruncate(file, 0) == 0) {
        (void)fsync(file); // nothing more can be done for it
    }
}

void close_file(File file) {
    (void)close(file);
}

Done sync(File file) {
    if (Error injected; fault_due("sync", injected)) {
        return {injected};
    }
    return done_if(fsync(file) == 0);
}

// Puts the held directory on disk, so that a name made or deleted there survives a power loss.
Done sync_directory() {
    if (Error injected; fault_due("sync_directory", injected)) {
        return {injected};
    }
    return done_if(fsync(held_directory()) == 0);
}

Durability durability() {
    if (Durability named = Durability::step_by_step; durability_named(named)) {
        return named;
    }
    return file_system_durability(held_directory());
}

void start_write_out(File file) {
    cipher::detail::start_writeback(file);
}

Done write_out(File file) {
    if (Error injected; fault_due("write_out", injected)) {
        return {injected};
    }
    return write_out_data(file);
}

File keep_file_system() {
    return fcntl(held_directory(), F_DUPFD_CLOEXEC, 0);
}

Done sync_file_system(File file) {
    Error injected;
    const Done synced =
        fault_due("sync_file_system", injected) ? Done{injected} : sync_whole_file_system(file);
    (void)close(file); // a directory, opened for reading only
    return synced;
}

Done set_mode(File file, unsigned mode, unsigned widest) {
    if (Error injected; fault_due("set_mode", injected)) {
        return {injected};
    }
    if (fchmod(file, static_cast<mode_t>(mode)) == 0) {
        return DONE_OK;
    }
    const Error refused = last_error();
    if (refused.code != ENOSYS && refused.code != EPERM && refused.code != EOPNOTSUPP) {
        return {refused};
    }
    struct stat made {};
    if (fstat(file, &made) != 0) {
        return {last_error()};
    }
    return (made.st_mode & PERMISSION_BITS & ~widest) == 0 ? DONE_OK : Done{refused};
}

namespace {

// A run's mark: a read lock on one byte far past any file's end, which no other program locks.
// Where the system has locks of the open file itself (Linux's OFD locks), they go with the
// descriptor's file description as flock's do; elsewhere the process's own, which any close of
// the file lets go (the mark then only tells less).
#ifdef F_OFD_SETLK
constexpr int SET_MARK = F_OFD_SETLK;
constexpr int GET_MARK = F_OFD_GETLK;
#else
constexpr int SET_MARK = F_SETLK;
constexpr int GET_MARK = F_GETLK;
#endif
constexpr off_t MARK_OFFSET = off_t{1} << 62;

struct flock mark_range(short type) {
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = MARK_OFFSET;
    range.l_len = 1;
    return range;
}

} // namespace

Locking try_lock(File file, bool shared) {
    if (Error injected; fault_due("try_lock", injected)) {
        return {injected.fault == Fault::busy ? Lock::held_elsewhere : Lock::failed, injected};
    }
    if (flock(file, (shared ? LOCK_SH : LOCK_EX) | LOCK_NB) == 0) {
        if (!shared) {
            struct flock mark = mark_range(F_RDLCK);
            (void)fcntl(file, SET_MARK,
                        &mark); // without it a run is told from another program less
        }
        return {Lock::locked};
    }
    const Error error = last_error();
    return {error.fault == Fault::busy ? Lock::held_elsewhere : Lock::failed, error};
}

// A failed look tells nothing: the lock is taken for a run's, as before there were marks.
bool held_by_a_run(File file) {
    struct flock mark = mark_range(F_WRLCK);
    return fcntl(file, GET_MARK, &mark) != 0 || mark.l_type != F_UNLCK;
}

namespace {

Done write_whole(File to, const char* bytes, std::size_t count) {
    for (std::size_t put = 0; put < count;) {
        const ssize_t n = write(to, bytes + put, count - put);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n == 0) {
            return {{Fault::io, 0}}; // a write that takes nothing would take nothing again
        }
        if (n < 0) {
            return {last_error()};
        }
        put += static_cast<std::size_t>(n);
    }
    return DONE_OK;
}

// The copy's last way: from the start of `from` to the end of `to`, a block at a time through
// this process. Every few MiB the kernel is asked to start writing out, so that the fsync finds
// little left.
Done copy_through_here(File from, File to) {
    static std::array<char, COPY_BLOCK_SIZE> block;
    if (lseek(from, 0, SEEK_SET) != 0) {
        return {last_error()};
    }
    for (std::size_t unsent = 0;;) {
        const ssize_t got = read(from, block.data(), block.size());
        if (got == 0) {
            return DONE_OK;
        }
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return {last_error()};
        }
        if (const Done put = write_whole(to, block.data(), static_cast<std::size_t>(got)); !put) {
            return put;
        }
        unsent += static_cast<std::size_t>(got);
        if (unsent >= filepass::WRITEBACK_STEP) {
            unsent = 0;
            cipher::detail::start_writeback(to);
        }
    }
}

} // namespace

Done write_bytes(File file, const void* bytes, std::size_t count) {
    if (Error injected; fault_due("write_bytes", injected)) {
        return {injected};
    }
    return write_whole(file, static_cast<const char*>(bytes), count);
}

Done copy_file(File from, File to, std::uint64_t device) {
    if (Error injected; fault_due("copy_file", injected)) {
        return {injected};
    }
    if (const Clone clone = clone_all(from, to, static_cast<dev_t>(device));
        clone != Clone::refused) {
        return done_if(clone == Clone::done);
    }
    if (const Clone copy = copy_in_kernel(from, to); copy != Clone::refused) {
        return done_if(copy == Clone::done);
    }
    return copy_through_here(from, to);
}

long read_at(File file, void* bytes, std::size_t count, std::uint64_t offset) {
    return static_cast<long>(pread(file, bytes, count, static_cast<off_t>(offset)));
}

Done duplicate_onto(File file, File onto) {
    if (Error injected; fault_due("duplicate_onto", injected)) {
        return {injected};
    }
    return done_if(dup2(file, onto) >= 0);
}

std::FILE* stream_on(File file, const char* mode, Error& error) {
    if (fault_due("stream_on", error)) {
        return nullptr;
    }
    std::FILE* stream = fdopen(file, mode);
    error = stream != nullptr ? Error{} : last_error();
    return stream;
}

Done flush(std::FILE* stream) {
    if (Error injected; fault_due("flush", injected)) {
        return {injected};
    }
    return done_if(std::fflush(stream) == 0);
}

File file_of(std::FILE* stream) {
    return fileno(stream);
}

void drop_unwritten(std::FILE* stream) {
    __fpurge(stream);
}

// Asked once: a run never changes its user.
std::uint32_t user() {
    static const std::uint32_t effective = geteuid();
    return effective;
}

std::string user_name(std::uint32_t user) {
    constexpr std::size_t NAME_BUFFER_SIZE = 4096;
    std::array<char, NAME_BUFFER_SIZE> buffer{};
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
        return found->pw_name;
    }
    return "user " + std::to_string(user);
}

void keep_memory_private() {
    const rlimit no_core = {0, 0};
    (void)setrlimit(RLIMIT_CORE, &no_core);
#ifdef __linux__
    (void)prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
}

} // namespace driver::sys
