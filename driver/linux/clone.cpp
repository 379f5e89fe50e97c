#include "driver/posix/clone.hpp"

#include "cipher/system.hpp"
#include "filepass/filepass.hpp"

#include <cerrno>
#include <sys/ioctl.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#endif

namespace driver {

namespace {

// The errors of a file system, or of a pair of files, that cannot share extents: no clone
// there (ext4, tmpfs, FAT, NFS without it), not across two file systems, not of these ranges
// or kinds of file, no such call.
bool refuses_clone(int error) {
    return error == EOPNOTSUPP || error == ENOTSUP || error == EXDEV || error == EINVAL ||
           error == ENOTTY || error == ENOSYS;
}

// The device whose file system refused a clone in this run, if one did.
bool refusal_known = false;
dev_t refusing_device = 0;

// The errors of a kernel copy between two files that it cannot make at all: not across these
// file systems (before Linux 5.19 not across any two), not of these kinds of file, no such call.
bool refuses_kernel_copy(int error) {
    return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP ||
           error == EBADF;
}

} // namespace

Clone clone_all(int from, int to, dev_t device) {
#ifdef FICLONE
    if (refusal_known && device == refusing_device) {
        return Clone::refused;
    }
    int cloned = 0;
    do {
        cloned = ioctl(to, FICLONE, from);
    } while (cloned != 0 && errno == EINTR);
    if (cloned != 0) {
        if (!refuses_clone(errno)) {
            return Clone::failed;
        }
        refusal_known = true;
        refusing_device = device;
        return Clone::refused;
    }
    // A copy leaves the offset at the end, where a stream going on with the file writes next.
    return lseek(to, 0, SEEK_END) < 0 ? Clone::failed : Clone::done;
#else
    (void)from;
    (void)to;
    (void)device;
    return Clone::refused;
#endif
}

Clone copy_in_kernel(int from, int to) {
    loff_t at = 0;
    for (std::size_t unsent = 0;;) {
        const ssize_t copied = copy_file_range(from, &at, to, nullptr, filepass::WRITEBACK_STEP, 0);
        if (copied == 0) {
            return Clone::done;
        }
        if (copied < 0) {
            if (errno == EINTR) {
                continue;
            }
            return at == 0 && refuses_kernel_copy(errno) ? Clone::refused : Clone::failed;
        }
        unsent += static_cast<std::size_t>(copied);
        if (unsent >= filepass::WRITEBACK_STEP) {
            unsent = 0;
            cipher::detail::start_writeback(to);
        }
    }
}

} // namespace driver
