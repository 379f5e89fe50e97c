// A test-only shared library, loaded with LD_PRELOAD, that makes a chosen libc call fail.
//
//   KALMO_FAULT="fsync:2:EIO"             the 2nd call of fsync fails with EIO
//   KALMO_FAULT="open:4:EACCES,fwrite:1+:ENOSPC"
//                                         the 4th open fails; fwrite fails from its 1st call on
//   KALMO_FAULT_TRACE=/path/to/log        every call is appended to the log as "name count\n",
//                                         to find the count of the call one means to fail
//
//   KALMO_FAULT_PROGRAM=kalmo             only a process of this program name (argv[0]'s last
//                                         part) is touched, not a wrapper such as valgrind
//   KALMO_HOLD="unlinkat:1:/path/gate"    once the 1st call of unlinkat is made, the program
//                                         makes /path/gate.held and waits while /path/gate
//                                         exists, so that a test stages a race at that moment
//                                         without a sleep; any call named below may be held,
//                                         counted as for a fault, but not one KALMO_FAULT fails
//
// When the process starts to exit the trace gets the line "exit 1". The shim's exit handler is
// registered after those of the libraries loaded before it, the C++ runtime among them, and
// before the program's, so what follows that line in the trace are calls the C++ runtime makes
// at exit itself (libc++ flushes its standard streams through fwrite and fflush).
//
// Calls are counted per name from the start of the process. A call the C library exports under
// more than one name counts under its plain name whichever the program links to: open64 as
// "open", fstat64 and (32-bit, 64-bit time_t) __fstat64_time64 as "fstat", and so for fcntl,
// ftruncate, ioctl, lseek, lstat, openat, fstatat and pread; each is handed on to the C library's
// function of its own name, with the offset and the stat buffer as they came. The errno is a name
// from the table below or a number. A failed call does nothing else, with two exceptions that make
// the failure look real to the caller: a failed stream call (fread, fwrite, fputc, fflush) also
// sets the stream's error flag, and a failed fclose still closes the stream. Names: open close read
// write fstat fcntl fchmod fchown fgetxattr fsetxattr fremovexattr fsync sync_file_range syncfs
// unlink unlinkat openat
// fstatat fdopen fread fwrite fputc fflush fclose tcsetattr flock lseek lstat pread linkat
// ftruncate ioctl pthread_create (which, failed, returns the errno as the call does, and sets errno
// too). Under AddressSanitizer, run with ASAN_OPTIONS=verify_asan_link_order=0. The shim defines
// every name of a call itself, so the C library's renaming of the plain names to their 64-bit forms
// is off here (it would make open and open64 one symbol defined twice).
#undef _TIME_BITS
#undef _FILE_OFFSET_BITS
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr std::size_t MAX_FAULTS = 16;
constexpr std::size_t NAME_SIZE = 32;
constexpr int FAILED = -1;

struct Fault {
    char name[NAME_SIZE];
    long nth;
    bool onwards;
    int error;
};

struct ErrnoName {
    const char* name;
    int value;
};

constexpr ErrnoName ERRNO_NAMES[] = {
    {"EIO", EIO},
    {"ENOSPC", ENOSPC},
    {"EACCES", EACCES},
    {"EPERM", EPERM},
    {"EROFS", EROFS},
    {"EDQUOT", EDQUOT},
    {"EFBIG", EFBIG},
    {"EINTR", EINTR},
    {"ENOENT", ENOENT},
    {"EEXIST", EEXIST},
    {"EMFILE", EMFILE},
    {"ENOMEM", ENOMEM},
    {"EBADF", EBADF},
    {"EINVAL", EINVAL},
    {"ELOOP", ELOOP},
    {"EISDIR", EISDIR},
    {"EWOULDBLOCK", EWOULDBLOCK},
    {"EAGAIN", EAGAIN},
    {"ENOLCK", ENOLCK},
    {"EOPNOTSUPP", EOPNOTSUPP},
    {"EXDEV", EXDEV},
    {"ENOTTY", ENOTTY},
    {"ENOSYS", ENOSYS},
    {"ENODATA", ENODATA},
};

Fault faults[MAX_FAULTS];
std::size_t fault_count = 0;

// The call a run is held after, and its gate (KALMO_HOLD).
constexpr std::size_t GATE_SIZE = 4096;
char hold_name[NAME_SIZE] = "";
long hold_nth = 0;
char hold_gate[GATE_SIZE] = "";
bool parsed = false;
int trace_fd = -1;

template <typename F> F real(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

int errno_of(const char* text) {
    for (const ErrnoName& e : ERRNO_NAMES) {
        if (std::strcmp(e.name, text) == 0) {
            return e.value;
        }
    }
    return static_cast<int>(std::strtol(text, nullptr, 10));
}

// "name:N[+]:ERRNO", comma-separated.
void parse() {
    parsed = true;
    const char* program = std::getenv("KALMO_FAULT_PROGRAM");
    if (program != nullptr && std::strcmp(program, program_invocation_short_name) != 0) {
        return;
    }
    const char* setting = std::getenv("KALMO_FAULT");
    if (setting != nullptr) {
        char copy[1024];
        (void)std::snprintf(copy, sizeof copy, "%s", setting); // a longer setting is cut
        char* save = nullptr;
        for (char* item = strtok_r(copy, ",", &save); item != nullptr && fault_count < MAX_FAULTS;
             item = strtok_r(nullptr, ",", &save)) {
            char* fields = nullptr;
            const char* name = strtok_r(item, ":", &fields);
            const char* nth = strtok_r(nullptr, ":", &fields);
            const char* error = strtok_r(nullptr, ":", &fields);
            if (name == nullptr || nth == nullptr || error == nullptr) {
                continue;
            }
            Fault& f = faults[fault_count++];
            (void)std::snprintf(f.name, NAME_SIZE, "%s", name);
            char* end = nullptr;
            f.nth = std::strtol(nth, &end, 10);
            f.onwards = end != nullptr && *end == '+';
            f.error = errno_of(error);
        }
    }
    if (const char* hold = std::getenv("KALMO_HOLD"); hold != nullptr) {
        char copy[GATE_SIZE + NAME_SIZE + 24];
        (void)std::snprintf(copy, sizeof copy, "%s", hold);
        char* fields = nullptr;
        const char* name = strtok_r(copy, ":", &fields);
        const char* nth = strtok_r(nullptr, ":", &fields);
        const char* gate = strtok_r(nullptr, "", &fields);
        if (name != nullptr && nth != nullptr && gate != nullptr) {
            (void)std::snprintf(hold_name, NAME_SIZE, "%s", name);
            hold_nth = std::strtol(nth, nullptr, 10);
            (void)std::snprintf(hold_gate, GATE_SIZE, "%s", gate);
        }
    }
    const char* trace = std::getenv("KALMO_FAULT_TRACE");
    if (trace != nullptr) {
        using open_fn = int (*)(const char*, int, ...);
        trace_fd = real<open_fn>("open")(trace, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    }
}

// Counts this call of `name`; true (errno set) when it is to fail.
bool fault_due(const char* name, long& count) {
    if (!parsed) {
        parse();
    }
    ++count;
    if (trace_fd >= 0) {
        char line[NAME_SIZE + 24];
        const int n = std::snprintf(line, sizeof line, "%s %ld\n", name, count);
        using write_fn = ssize_t (*)(int, const void*, std::size_t);
        real<write_fn>("write")(trace_fd, line, static_cast<std::size_t>(n));
    }
    for (std::size_t i = 0; i < fault_count; ++i) {
        const Fault& f = faults[i];
        if (std::strcmp(f.name, name) == 0 && (count == f.nth || (f.onwards && count > f.nth))) {
            errno = f.error;
            return true;
        }
    }
    return false;
}

// After the call counted `count` of `name` is made: where it is the one to hold, marks the hold
// and waits while the gate exists (at most HOLD_MOST_S, so that a test that fails before it
// opens the gate leaves no program behind for good). The call's errno is kept.
void hold_if_due(const char* name, long count) {
    constexpr long HOLD_STEP_NS = 1000000;
    constexpr long HOLD_MOST_S = 600;
    constexpr long STEPS_A_SECOND = 1000;
    if (hold_nth == 0 || count != hold_nth || std::strcmp(hold_name, name) != 0) {
        return;
    }
    const int saved = errno;
    char held[GATE_SIZE + 8];
    (void)std::snprintf(held, sizeof held, "%s.held", hold_gate);
    using open_fn = int (*)(const char*, int, ...);
    const int fd = real<open_fn>("open")(held, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
        real<int (*)(int)>("close")(fd);
    }
    const timespec step = {0, HOLD_STEP_NS};
    for (long steps = 0; steps < HOLD_MOST_S * STEPS_A_SECOND && access(hold_gate, F_OK) == 0;
         ++steps) {
        nanosleep(&step, nullptr);
    }
    errno = saved;
}

// The result of a call made, handed back after the hold where the call is the one to hold.
template <typename Result> Result held_after(const char* name, long count, Result result) {
    hold_if_due(name, count);
    return result;
}

void trace_exit() {
    if (!parsed) {
        parse();
    }
    if (trace_fd >= 0) {
        constexpr char LINE[] = "exit 1\n";
        using write_fn = ssize_t (*)(int, const void*, std::size_t);
        real<write_fn>("write")(trace_fd, LINE, sizeof LINE - 1);
    }
}

// Run as the shim is loaded, after the libraries it was loaded before have started.
[[gnu::constructor]] void register_exit_trace() {
    (void)std::atexit(trace_exit);
}

void set_stream_error(FILE* stream) {
    stream->_flags |= _IO_ERR_SEEN;
}

long open_calls = 0;
long pread_count = 0;

// The stat buffer, whose layout differs between the names of a call; only handed on.
using StatBuffer = void*;

int open_with(const char* real_name, const char* path, int flags, va_list args) {
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        mode = static_cast<mode_t>(va_arg(args, int));
    }
    if (fault_due("open", open_calls)) {
        return FAILED;
    }
    using open_fn = int (*)(const char*, int, ...);
    return held_after("open", open_calls, real<open_fn>(real_name)(path, flags, mode));
}

long openat_calls = 0;

int openat_with(const char* real_name, int dir, const char* path, int flags, va_list args) {
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        mode = static_cast<mode_t>(va_arg(args, int));
    }
    if (fault_due("openat", openat_calls)) {
        return FAILED;
    }
    using openat_fn = int (*)(int, const char*, int, ...);
    return held_after("openat", openat_calls, real<openat_fn>(real_name)(dir, path, flags, mode));
}

long fstatat_count = 0;

int fstatat_as(const char* real_name, int dir, const char* path, StatBuffer status, int flags) {
    if (fault_due("fstatat", fstatat_count)) {
        return FAILED;
    }
    return held_after(
        "fstatat", fstatat_count,
        real<int (*)(int, const char*, StatBuffer, int)>(real_name)(dir, path, status, flags));
}

long fstat_count = 0;
long fcntl_count = 0;
long lseek_count = 0;
long lstat_count = 0;

int fstat_as(const char* real_name, int fd, StatBuffer status) {
    if (fault_due("fstat", fstat_count)) {
        return FAILED;
    }
    return held_after("fstat", fstat_count, real<int (*)(int, StatBuffer)>(real_name)(fd, status));
}

int fcntl_as(const char* real_name, int fd, int command, va_list args) {
    void* argument = va_arg(args, void*);
    if (fault_due("fcntl", fcntl_count)) {
        return FAILED;
    }
    return held_after("fcntl", fcntl_count,
                      real<int (*)(int, int, ...)>(real_name)(fd, command, argument));
}

// Offset is the name's own offset type: off_t, 32-bit on a 32-bit C library, or off64_t.
template <typename Offset>
Offset lseek_as(const char* real_name, int fd, Offset offset, int whence) {
    if (fault_due("lseek", lseek_count)) {
        return FAILED;
    }
    return held_after("lseek", lseek_count,
                      real<Offset (*)(int, Offset, int)>(real_name)(fd, offset, whence));
}

int lstat_as(const char* real_name, const char* path, StatBuffer status) {
    if (fault_due("lstat", lstat_count)) {
        return FAILED;
    }
    return held_after("lstat", lstat_count,
                      real<int (*)(const char*, StatBuffer)>(real_name)(path, status));
}

template <typename Offset>
ssize_t pread_as(const char* real_name, int fd, void* buffer, std::size_t size, Offset offset) {
    if (fault_due("pread", pread_count)) {
        return FAILED;
    }
    using pread_fn = ssize_t (*)(int, void*, std::size_t, Offset);
    return held_after("pread", pread_count, real<pread_fn>(real_name)(fd, buffer, size, offset));
}

long ftruncate_count = 0;
long ioctl_count = 0;

int ioctl_as(const char* real_name, int fd, unsigned long request, va_list args) {
    void* argument = va_arg(args, void*);
    if (fault_due("ioctl", ioctl_count)) {
        return FAILED;
    }
    return held_after("ioctl", ioctl_count,
                      real<int (*)(int, unsigned long, ...)>(real_name)(fd, request, argument));
}

template <typename Offset> int ftruncate_as(const char* real_name, int fd, Offset length) {
    if (fault_due("ftruncate", ftruncate_count)) {
        return FAILED;
    }
    return held_after("ftruncate", ftruncate_count,
                      real<int (*)(int, Offset)>(real_name)(fd, length));
}

} // namespace

extern "C" {

// The names of 32-bit C libraries' calls with a 64-bit time_t, which no header declares here.
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
int __fstat64_time64(int fd, StatBuffer status);
int __lstat64_time64(const char* path, StatBuffer status);
int __fcntl_time64(int fd, int command, ...);
int __ioctl_time64(int fd, unsigned long request, ...);
int __fstatat64_time64(int dir, const char* path, StatBuffer status, int flags);
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)

int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const int fd = open_with("open", path, flags, args);
    va_end(args);
    return fd;
}

int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const int fd = open_with("open64", path, flags, args);
    va_end(args);
    return fd;
}

int openat(int dir, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const int fd = openat_with("openat", dir, path, flags, args);
    va_end(args);
    return fd;
}

int openat64(int dir, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const int fd = openat_with("openat64", dir, path, flags, args);
    va_end(args);
    return fd;
}

int fstatat(int dir, const char* path, struct stat* status, int flags) {
    return fstatat_as("fstatat", dir, path, status, flags);
}

int fstatat64(int dir, const char* path, struct stat64* status, int flags) {
    return fstatat_as("fstatat64", dir, path, status, flags);
}

// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
int __fstatat64_time64(int dir, const char* path, StatBuffer status, int flags) {
    return fstatat_as("__fstatat64_time64", dir, path, status, flags);
}

int unlinkat(int dir, const char* path, int flags) {
    static long count = 0;
    if (fault_due("unlinkat", count)) {
        return FAILED;
    }
    return held_after("unlinkat", count,
                      real<int (*)(int, const char*, int)>("unlinkat")(dir, path, flags));
}

ssize_t copy_file_range(int from, loff_t* from_at, int to, loff_t* to_at, std::size_t size,
                        unsigned int flags) {
    static long count = 0;
    if (fault_due("copy_file_range", count)) {
        return FAILED;
    }
    using copy_fn = ssize_t (*)(int, loff_t*, int, loff_t*, std::size_t, unsigned int);
    return held_after("copy_file_range", count,
                      real<copy_fn>("copy_file_range")(from, from_at, to, to_at, size, flags));
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags) {
    static long count = 0;
    if (fault_due("renameat2", count)) {
        return FAILED;
    }
    using rename_fn = int (*)(int, const char*, int, const char*, unsigned int);
    return held_after("renameat2", count,
                      real<rename_fn>("renameat2")(from_dir, from, to_dir, to, flags));
}

int close(int fd) {
    static long count = 0;
    if (fault_due("close", count)) {
        return FAILED;
    }
    return held_after("close", count, real<int (*)(int)>("close")(fd));
}

ssize_t read(int fd, void* buffer, std::size_t size) {
    static long count = 0;
    if (fault_due("read", count)) {
        return FAILED;
    }
    return held_after("read", count,
                      real<ssize_t (*)(int, void*, std::size_t)>("read")(fd, buffer, size));
}

ssize_t write(int fd, const void* buffer, std::size_t size) {
    static long count = 0;
    if (fault_due("write", count)) {
        return FAILED;
    }
    return held_after("write", count,
                      real<ssize_t (*)(int, const void*, std::size_t)>("write")(fd, buffer, size));
}

int fstat(int fd, struct stat* status) {
    return fstat_as("fstat", fd, status);
}

int fstat64(int fd, struct stat64* status) {
    return fstat_as("fstat64", fd, status);
}

// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
int __fstat64_time64(int fd, StatBuffer status) {
    return fstat_as("__fstat64_time64", fd, status);
}

int fcntl(int fd, int command, ...) {
    va_list args;
    va_start(args, command);
    const int result = fcntl_as("fcntl", fd, command, args);
    va_end(args);
    return result;
}

int fcntl64(int fd, int command, ...) {
    va_list args;
    va_start(args, command);
    const int result = fcntl_as("fcntl64", fd, command, args);
    va_end(args);
    return result;
}

// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
int __fcntl_time64(int fd, int command, ...) {
    va_list args;
    va_start(args, command);
    const int result = fcntl_as("__fcntl_time64", fd, command, args);
    va_end(args);
    return result;
}

int fchmod(int fd, mode_t mode) {
    static long count = 0;
    if (fault_due("fchmod", count)) {
        return FAILED;
    }
    return held_after("fchmod", count, real<int (*)(int, mode_t)>("fchmod")(fd, mode));
}

int fchown(int fd, uid_t owner, gid_t group) {
    static long count = 0;
    if (fault_due("fchown", count)) {
        return FAILED;
    }
    return held_after("fchown", count,
                      real<int (*)(int, uid_t, gid_t)>("fchown")(fd, owner, group));
}

ssize_t fgetxattr(int fd, const char* name, void* value, std::size_t size) {
    static long count = 0;
    if (fault_due("fgetxattr", count)) {
        return FAILED;
    }
    return held_after("fgetxattr", count,
                      real<ssize_t (*)(int, const char*, void*, std::size_t)>("fgetxattr")(
                          fd, name, value, size));
}

int fsetxattr(int fd, const char* name, const void* value, std::size_t size, int flags) {
    static long count = 0;
    if (fault_due("fsetxattr", count)) {
        return FAILED;
    }
    using fsetxattr_fn = int (*)(int, const char*, const void*, std::size_t, int);
    return held_after("fsetxattr", count,
                      real<fsetxattr_fn>("fsetxattr")(fd, name, value, size, flags));
}

int fremovexattr(int fd, const char* name) {
    static long count = 0;
    if (fault_due("fremovexattr", count)) {
        return FAILED;
    }
    return held_after("fremovexattr", count,
                      real<int (*)(int, const char*)>("fremovexattr")(fd, name));
}

int fsync(int fd) {
    static long count = 0;
    if (fault_due("fsync", count)) {
        return FAILED;
    }
    return held_after("fsync", count, real<int (*)(int)>("fsync")(fd));
}

int sync_file_range(int fd, off64_t offset, off64_t count, unsigned int flags) {
    static long count_of_calls = 0;
    if (fault_due("sync_file_range", count_of_calls)) {
        return FAILED;
    }
    using sync_file_range_fn = int (*)(int, off64_t, off64_t, unsigned int);
    return held_after("sync_file_range", count_of_calls,
                      real<sync_file_range_fn>("sync_file_range")(fd, offset, count, flags));
}

int syncfs(int fd) {
    static long count = 0;
    if (fault_due("syncfs", count)) {
        return FAILED;
    }
    return held_after("syncfs", count, real<int (*)(int)>("syncfs")(fd));
}

int unlink(const char* path) {
    static long count = 0;
    if (fault_due("unlink", count)) {
        return FAILED;
    }
    return held_after("unlink", count, real<int (*)(const char*)>("unlink")(path));
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                   void* argument) {
    static long count = 0;
    if (fault_due("pthread_create", count)) {
        return errno;
    }
    using create_fn = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    return held_after("pthread_create", count,
                      real<create_fn>("pthread_create")(thread, attributes, start, argument));
}

int flock(int fd, int operation) {
    static long count = 0;
    if (fault_due("flock", count)) {
        return FAILED;
    }
    return held_after("flock", count, real<int (*)(int, int)>("flock")(fd, operation));
}

off_t lseek(int fd, off_t offset, int whence) {
    return lseek_as("lseek", fd, offset, whence);
}

off64_t lseek64(int fd, off64_t offset, int whence) {
    return lseek_as("lseek64", fd, offset, whence);
}

ssize_t pread(int fd, void* buffer, std::size_t size, off_t offset) {
    return pread_as("pread", fd, buffer, size, offset);
}

ssize_t pread64(int fd, void* buffer, std::size_t size, off64_t offset) {
    return pread_as("pread64", fd, buffer, size, offset);
}

int lstat(const char* path, struct stat* status) {
    return lstat_as("lstat", path, status);
}

int lstat64(const char* path, struct stat64* status) {
    return lstat_as("lstat64", path, status);
}

// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
int __lstat64_time64(const char* path, StatBuffer status) {
    return lstat_as("__lstat64_time64", path, status);
}

int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
    static long count = 0;
    if (fault_due("linkat", count)) {
        return FAILED;
    }
    return held_after("linkat", count,
                      real<int (*)(int, const char*, int, const char*, int)>("linkat")(
                          from_dir, from, to_dir, to, flags));
}

int ftruncate(int fd, off_t length) {
    return ftruncate_as("ftruncate", fd, length);
}

int ftruncate64(int fd, off64_t length) {
    return ftruncate_as("ftruncate64", fd, length);
}

int ioctl(int fd, unsigned long request, ...) {
    va_list args;
    va_start(args, request);
    const int result = ioctl_as("ioctl", fd, request, args);
    va_end(args);
    return result;
}

// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
int __ioctl_time64(int fd, unsigned long request, ...) {
    va_list args;
    va_start(args, request);
    const int result = ioctl_as("__ioctl_time64", fd, request, args);
    va_end(args);
    return result;
}

int tcsetattr(int fd, int when, const struct termios* mode) {
    static long count = 0;
    if (fault_due("tcsetattr", count)) {
        return FAILED;
    }
    return held_after("tcsetattr", count,
                      real<int (*)(int, int, const struct termios*)>("tcsetattr")(fd, when, mode));
}

FILE* fdopen(int fd, const char* mode) {
    static long count = 0;
    if (fault_due("fdopen", count)) {
        return nullptr;
    }
    return held_after("fdopen", count, real<FILE* (*)(int, const char*)>("fdopen")(fd, mode));
}

std::size_t fread(void* buffer, std::size_t size, std::size_t count_of, FILE* stream) {
    static long count = 0;
    if (fault_due("fread", count)) {
        set_stream_error(stream);
        return 0;
    }
    using fread_fn = std::size_t (*)(void*, std::size_t, std::size_t, FILE*);
    return held_after("fread", count, real<fread_fn>("fread")(buffer, size, count_of, stream));
}

std::size_t fwrite(const void* buffer, std::size_t size, std::size_t count_of, FILE* stream) {
    static long count = 0;
    if (fault_due("fwrite", count)) {
        set_stream_error(stream);
        return 0;
    }
    using fwrite_fn = std::size_t (*)(const void*, std::size_t, std::size_t, FILE*);
    return held_after("fwrite", count, real<fwrite_fn>("fwrite")(buffer, size, count_of, stream));
}

int fputc(int c, FILE* stream) {
    static long count = 0;
    if (fault_due("fputc", count)) {
        set_stream_error(stream);
        return EOF;
    }
    return held_after("fputc", count, real<int (*)(int, FILE*)>("fputc")(c, stream));
}

int fflush(FILE* stream) {
    static long count = 0;
    if (fault_due("fflush", count)) {
        if (stream != nullptr) {
            set_stream_error(stream);
        }
        return EOF;
    }
    return held_after("fflush", count, real<int (*)(FILE*)>("fflush")(stream));
}

int fclose(FILE* stream) {
    static long count = 0;
    const bool fail = fault_due("fclose", count);
    const int error = errno;
    const int result = real<int (*)(FILE*)>("fclose")(stream);
    if (fail) {
        errno = error;
        return EOF;
    }
    return held_after("fclose", count, result);
}

} // extern "C"
