// Who may read the new file: its group and owner as the original's, and its permission bits;
// POSIX names no call for an access list, so a system with lists gets its own file for them.
#include "driver/system.hpp"

#include <sys/stat.h>
#include <unistd.h>

namespace driver::sys {

namespace {

constexpr mode_t PERMISSION_BITS = 0777;
constexpr mode_t GROUP_BITS = 0070;
constexpr auto NOBODY_NEW = static_cast<uid_t>(-1); // fchown: the owner as it is

} // namespace

Access read_access(File /*original_fd*/) {
    Access access;
    access.known = true; // no list that POSIX could name
    return access;
}

unsigned give_owner_and_list(File fd, const Access& /*access*/, const Status& original) {
    mode_t bits = original.permissions & PERMISSION_BITS;
    // Only root may give a file away; anyone may give it a group they are in.
    const uid_t owner = geteuid() == 0 ? original.owner : NOBODY_NEW;
    if (fchown(fd, owner, original.group) != 0) {
        bits &= ~GROUP_BITS; // the file's group now is not the original's
    }
    return bits;
}

} // namespace driver::sys
