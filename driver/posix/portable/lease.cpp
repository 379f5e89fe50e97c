// No lease where the system grants none: only the file's size and times tell whether it changed.
#include "driver/system.hpp"

#include "driver/lease.hpp"

namespace driver {

Lease take_lease(sys::File /*fd*/) {
    return Lease::none;
}

void keep_lease_on_break(bool /*keep*/) {}

bool lease_broken() {
    return false;
}

void drop_lease() {}

} // namespace driver
