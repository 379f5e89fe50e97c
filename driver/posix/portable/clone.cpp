// No clone and no copy in the kernel: the copy-back's bytes go through the process.
#include "driver/posix/clone.hpp"

namespace driver {

Clone clone_all(int /*from*/, int /*to*/, dev_t /*device*/) {
    return Clone::refused;
}

Clone copy_in_kernel(int /*from*/, int /*to*/) {
    return Clone::refused;
}

} // namespace driver
