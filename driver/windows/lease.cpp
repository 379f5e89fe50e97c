// Windows grants no leases; a second handle on the file that shares no writing stands in for
// one: it is refused while someone has the file open for writing, and while it is held nobody
// can open the file for writing at all, so that it is never broken.
#include "driver/lease.hpp"

#include "driver/windows/native.hpp"

namespace driver {

namespace {

HANDLE held = INVALID_HANDLE_VALUE;

} // namespace

Lease take_lease(sys::File fd) {
    drop_lease();
    held = ReOpenFile(native::handle_of(fd), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, 0);
    if (held != INVALID_HANDLE_VALUE) {
        return Lease::granted;
    }
    return GetLastError() == ERROR_SHARING_VIOLATION ? Lease::open_elsewhere : Lease::none;
}

void keep_lease_on_break(bool /*keep*/) {} // never broken: nothing to keep

bool lease_broken() {
    return false;
}

void drop_lease() {
    if (held != INVALID_HANDLE_VALUE) {
        (void)CloseHandle(held);
        held = INVALID_HANDLE_VALUE;
    }
}

} // namespace driver
