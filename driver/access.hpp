#pragma once
// Who may read the new file that takes the original's place: never more people than could read
// the original.
#include <sys/stat.h>

namespace driver {

// Gives the new file open as `fd`, before any byte is written into it, the access of the
// original file open as `original_fd`, whose status is `original`: its permission bits, its
// group, its owner too when the run is root's, and its POSIX access list. What cannot be kept
// is narrowed instead: a group that cannot be given clears the group's bits, and a list that
// cannot be read or given clears the group's and the others' bits. 0, or -1 when the bits
// cannot be set at all.
int give_access(int fd, int original_fd, const struct stat& original);

} // namespace driver
