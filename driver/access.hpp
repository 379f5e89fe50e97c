#pragma once
// Who may read the new file that takes the original's place: never more people than could read
// the original.
#include <sys/stat.h>

namespace driver {

// Gives the new file open as `fd` the group of the original file open as `original_fd`, whose
// status is `original`, its owner too when the run is root's, and its POSIX access list, or
// none when the original has none. Returns the permission bits the new file is then to get:
// the original's, narrowed where something cannot be kept (a group that cannot be given clears
// the group's bits; a list that cannot be read or given clears the group's and the others').
// Cannot fail otherwise.
mode_t give_owner_and_list(int fd, int original_fd, const struct stat& original);

} // namespace driver
