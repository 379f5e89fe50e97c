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

} // namespace driver::sys
