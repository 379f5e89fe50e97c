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

// Gives the new file the original's access list, or none when the original has none (a list
// the new file took from its directory's default list must not stay). False when that cannot
// be done.
bool copy_list(int fd, int original_fd) {
    const ssize_t size = fgetxattr(original_fd, ACCESS_LIST, nullptr, 0);
    if (size < 0) {
        return no_list(errno) && (fremovexattr(fd, ACCESS_LIST) == 0 || no_list(errno));
    }
    std::vector<char> list(static_cast<std::size_t>(size));
    const ssize_t got = fgetxattr(original_fd, ACCESS_LIST, list.data(), list.size());
    // A list that changed its length in between is not the one asked for: nothing is given.
    return got == size && fsetxattr(fd, ACCESS_LIST, list.data(), list.size(), 0) == 0;
}

} // namespace

unsigned give_owner_and_list(File fd, File original_fd, const Status& original) {
    mode_t bits = original.permissions & PERMISSION_BITS;
    // Only root may give a file away; anyone may give it a group they are in.
    const uid_t owner = geteuid() == 0 ? original.owner : NOBODY_NEW;
    if (fchown(fd, owner, original.group) != 0) {
        bits &= ~GROUP_BITS; // the file's group now is not the original's
    }
    if (!copy_list(fd, original_fd)) {
        // Set last, these bits are the list's mask too: cleared, it shuts out every named entry.
        bits &= OWNER_BITS;
    }
    return bits;
}

} // namespace driver::sys
