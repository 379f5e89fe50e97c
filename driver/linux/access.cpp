// Who may read the new file that takes the original's place: never more people than could read
// the original. Its group and owner, and its POSIX access list, as a system.posix_acl_access
// extended attribute.
#include "driver/system.hpp"

#include <cerrno>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace driver::sys {

namespace {

constexpr mode_t PERMISSION_BITS = 0777;
constexpr mode_t GROUP_BITS = 0070;
constexpr mode_t OWNER_BITS = 0700;
constexpr auto NOBODY_NEW = static_cast<uid_t>(-1); // fchown: the owner as it is
// Where Linux keeps a file's access list: the entries for the owner, the group, the others,
// named users and groups, and the mask that the group's permission bits show.
constexpr char ACCESS_LIST[] = "system.posix_acl_access";

// The file has no list beyond its permission bits, or its file system keeps none (ENOTSUP,
// which is EOPNOTSUPP on Linux).
bool no_list(int error) {
    return error == ENODATA || error == ENOTSUP;
}

} // namespace

// A list that changed its length between the two reads is not the one asked for: not known.
Access read_access(File original_fd) {
    Access access;
    const ssize_t size = fgetxattr(original_fd, ACCESS_LIST, nullptr, 0);
    if (size < 0) {
        access.known = no_list(errno);
        return access;
    }
    access.list.resize(static_cast<std::size_t>(size));
    const ssize_t got = fgetxattr(original_fd, ACCESS_LIST, access.list.data(), access.list.size());
    access.known = got == size;
    access.has_list = access.known;
    return access;
}

unsigned give_owner_and_list(File fd, const Access& access, const Status& original) {
    mode_t bits = original.permissions & PERMISSION_BITS;
    // Only root may give a file away; anyone may give it a group they are in.
    const uid_t owner = geteuid() == 0 ? original.owner : NOBODY_NEW;
    if (fchown(fd, owner, original.group) != 0) {
        bits &= ~GROUP_BITS; // the file's group now is not the original's
    }
    // None where the original has none: a list the new file took from its directory's default
    // list must not stay.
    const bool given =
        access.known && (access.has_list ? fsetxattr(fd, ACCESS_LIST, access.list.data(),
                                                     access.list.size(), 0) == 0
                                         : fremovexattr(fd, ACCESS_LIST) == 0 || no_list(errno));
    if (!given) {
        // Set last, these bits are the list's mask too: cleared, it shuts out every named entry.
        bits &= OWNER_BITS;
    }
    return bits;
}

} // namespace driver::sys
