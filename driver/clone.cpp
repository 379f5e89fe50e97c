#include "driver/clone.hpp"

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

} // namespace

Clone clone_all(int from, int to) {
#ifdef FICLONE
    int cloned = 0;
    do {
        cloned = ioctl(to, FICLONE, from);
    } while (cloned != 0 && errno == EINTR);
    if (cloned != 0) {
        return refuses_clone(errno) ? Clone::refused : Clone::failed;
    }
    // A copy leaves the offset at the end, where a stream going on with the file writes next.
    return lseek(to, 0, SEEK_END) < 0 ? Clone::failed : Clone::done;
#else
    (void)from;
    (void)to;
    return Clone::refused;
#endif
}

} // namespace driver
