#include "driver/record.hpp"

#include "driver/directory.hpp"

#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <sys/types.h>
#include <sys/xattr.h>

namespace driver {

namespace {

// In the user namespace, which any owner may write; not copied to the new file.
constexpr char RECORD_ATTRIBUTE[] = "user.kalmo.origin";
// Four numbers, then the name: "inode size seconds nanoseconds name".
constexpr std::size_t RECORD_SIZE = 512;
constexpr int RECORD_NUMBERS = 4;

} // namespace

void write_record(int fd, const char* name, const struct stat& original) {
    std::array<char, RECORD_SIZE> value{};
    const int length = std::snprintf(
        value.data(), value.size(), "%" PRIuMAX " %" PRIdMAX " %" PRIdMAX " %ld %s",
        static_cast<std::uintmax_t>(original.st_ino), static_cast<std::intmax_t>(original.st_size),
        static_cast<std::intmax_t>(original.st_mtim.tv_sec), original.st_mtim.tv_nsec,
        last_component(name));
    if (length <= 0 || static_cast<std::size_t>(length) >= value.size()) {
        return; // a name too long for a record goes without one
    }
    // Best effort: a file system without user attributes keeps no record, and the judgement of
    // a leftover then goes by its bytes alone.
    (void)fsetxattr(fd, RECORD_ATTRIBUTE, value.data(), static_cast<std::size_t>(length), 0);
}

std::optional<Origin> read_record(int fd) {
    std::array<char, RECORD_SIZE> value{};
    const ssize_t length = fgetxattr(fd, RECORD_ATTRIBUTE, value.data(), value.size() - 1);
    if (length <= 0) {
        return std::nullopt;
    }
    std::uintmax_t inode = 0;
    std::intmax_t size = 0;
    std::intmax_t seconds = 0;
    long nanoseconds = 0;
    int name_at = 0;
    if (std::sscanf(value.data(), "%" SCNuMAX " %" SCNdMAX " %" SCNdMAX " %ld %n", &inode, &size,
                    &seconds, &nanoseconds, &name_at) != RECORD_NUMBERS ||
        name_at <= 0 || value[static_cast<std::size_t>(name_at)] == '\0') {
        return std::nullopt;
    }
    Origin origin;
    origin.name = value.data() + name_at;
    origin.inode = static_cast<ino_t>(inode);
    origin.size = static_cast<off_t>(size);
    origin.modified_seconds = static_cast<time_t>(seconds);
    origin.modified_nanoseconds = nanoseconds;
    return origin;
}

bool is_origin(const Origin& origin, const struct stat& file) {
    return file.st_ino == origin.inode && file.st_size == origin.size &&
           file.st_mtim.tv_sec == origin.modified_seconds &&
           file.st_mtim.tv_nsec == origin.modified_nanoseconds;
}

} // namespace driver
