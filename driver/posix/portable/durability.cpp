// How a POSIX file system puts a run's changes on disk, where nothing tells its kind: each step
// by a sync of its own, the data written out by fsync itself, and a kept directory synced alone.
#include "driver/posix/calls.hpp"

#include <unistd.h>

namespace driver::sys {

Durability file_system_durability(int /*directory*/) {
    return Durability::step_by_step;
}

Done write_out_data(int fd) {
    return done_if(fsync(fd) == 0);
}

Done sync_whole_file_system(int fd) {
    return done_if(fsync(fd) == 0);
}

} // namespace driver::sys
