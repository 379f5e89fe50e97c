// The seam's calls that are Linux's alone: a file made with no name (O_TMPFILE) and named after
// by its descriptor or through /proc, a file opened afresh through /proc, the rename that never
// replaces and the exchange of two names (renameat2). A POSIX system without them would give each
// as not supported, and the driver then makes its new file by name and renames it over nothing.
#include "driver/directory.hpp"
#include "driver/faults.hpp"
#include "driver/posix/calls.hpp"
#include "driver/system.hpp"

#include <array>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <stdio.h> // NOLINT(modernize-deprecated-headers): renameat2
#include <unistd.h>

namespace driver::sys {

namespace {

// "/proc/self/fd/" and a descriptor's number.
constexpr std::size_t FD_PATH_SIZE = 32;

// The path that opens the file open as fd afresh, whatever its name now is.
std::array<char, FD_PATH_SIZE> fd_path_of(int fd) {
    std::array<char, FD_PATH_SIZE> path{};
    (void)std::snprintf(path.data(), path.size(), "/proc/self/fd/%d", fd);
    return path;
}

// A failure of a call that the system cannot make at all here, where these numbers say so: for
// the unnamed file's creation and naming, the kernel or the file system that knows no O_TMPFILE
// (EOPNOTSUPP, EISDIR, EINVAL on older kernels), and no /proc to name it through (ENOENT, EPERM).
Error unless_unsupported(Error error) {
    const int code = error.code;
    if (code == EOPNOTSUPP || code == ENOSYS || code == EINVAL || code == EISDIR ||
        code == ENOENT || code == EPERM) {
        error.fault = Fault::not_supported;
    }
    return error;
}

} // namespace

Opened create_unnamed(unsigned mode) {
    if (Error injected; fault_due("create_unnamed", injected)) {
        return {NO_FILE, injected};
    }
    Opened made = opened(
        openat(held_directory(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, static_cast<mode_t>(mode)));
    made.error = unless_unsupported(made.error);
    return made;
}

// Whether linking by the descriptor itself was refused in this run (the kernel takes it only from
// a process that may look up any file, as root may): the run's state, so that later files go
// through /proc at once.
bool by_descriptor_refused = false;

Done link_unnamed(File file, const char* name) {
    if (Error injected; fault_due("link_unnamed", injected)) {
        return {injected};
    }
    // By the descriptor, where the kernel allows it, which spares the lookup through /proc.
    if (!by_descriptor_refused) {
        if (linkat(file, "", held_directory(), last_component(name), AT_EMPTY_PATH) == 0) {
            return DONE_OK;
        }
        const Error error = last_error();
        if (error.code != ENOENT && error.code != EPERM && error.code != EINVAL) {
            return {unless_unsupported(error)};
        }
        by_descriptor_refused = true;
    }
    if (linkat(AT_FDCWD, fd_path_of(file).data(), held_directory(), last_component(name),
               AT_SYMLINK_FOLLOW) == 0) {
        return DONE_OK;
    }
    return {unless_unsupported(last_error())};
}

// EINVAL: a file system that does not take the flag (FUSE ones that do not pass it on).
Done rename_without_replacing(const char* from, const char* to) {
    if (Error injected; fault_due("rename_without_replacing", injected)) {
        return {injected};
    }
    if (renameat2(held_directory(), last_component(from), held_directory(), last_component(to),
                  RENAME_NOREPLACE) == 0) {
        return DONE_OK;
    }
    Error error = last_error();
    if (error.code == EINVAL) {
        error.fault = Fault::not_supported;
    }
    return {error};
}

// EINVAL: a file system that does not take the flag (FAT, FUSE ones that do not pass it on).
Done exchange(const char* first, const char* second) {
    if (Error injected; fault_due("exchange", injected)) {
        return {injected};
    }
    if (renameat2(held_directory(), last_component(first), held_directory(), last_component(second),
                  RENAME_EXCHANGE) == 0) {
        return DONE_OK;
    }
    Error error = last_error();
    if (error.code == EINVAL || error.code == ENOSYS || error.code == EOPNOTSUPP) {
        error.fault = Fault::not_supported;
    }
    return {error};
}

Opened reopen_for_reading(File file) {
    if (Error injected; fault_due("reopen_for_reading", injected)) {
        return {NO_FILE, injected};
    }
    return opened(open(fd_path_of(file).data(), O_RDONLY | O_CLOEXEC));
}

} // namespace driver::sys
