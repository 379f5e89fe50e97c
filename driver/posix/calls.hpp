#pragma once
// What the POSIX files of the seam share: a failed call turned into a value at the place it
// failed (as libuv's UV__ERR(errno)), errno read here alone.
#include "driver/system.hpp"

namespace driver::sys {

// The error of a call that failed with `code` (an errno value), of the kind the number names.
Error error_of(int code);
// The call that just failed, from errno.
Error last_error();
// Done, or the failure of the call that just failed.
Done done_if(bool succeeded);
// The descriptor a call gave, or the failure of the call that just failed.
Opened opened(int fd);

// What the system tells of the file system of the directory open as `directory`
// (sys::durability); where nothing does, step_by_step.
Durability file_system_durability(int directory);
// The file's data written out and waited for, the disk's cache not flushed (sys::write_out).
Done write_out_data(int fd);
// Everything written to the file system of fd put on disk (sys::sync_file_system).
Done sync_whole_file_system(int fd);

} // namespace driver::sys
