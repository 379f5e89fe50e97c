// The record as a user extended attribute (Linux xattrs).
#include "driver/record.hpp"

#include "driver/directory.hpp"

#include <array>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/types.h>
#include <sys/xattr.h>

namespace driver {

namespace {

// In the user namespace, which any owner may write; not copied to the new file.
constexpr char RECORD_ATTRIBUTE[] = "user.kalmo.origin";
// Four numbers, then the name: "inode size seconds nanoseconds name".
constexpr std::size_t RECORD_SIZE = 512;
constexpr std::size_t RECORD_NUMBERS = 4;
constexpr int DECIMAL = 10;

} // namespace

void write_record(sys::File fd, const char* name, const sys::Status& original) {
    std::array<char, RECORD_SIZE> value{};
    const int length = std::snprintf(
        value.data(), value.size(), "%" PRIdMAX " %" PRIdMAX " %" PRIdMAX " %ld %s",
        static_cast<std::intmax_t>(original.id), static_cast<std::intmax_t>(original.size),
        static_cast<std::intmax_t>(original.modified.seconds), original.modified.nanoseconds,
        last_component(name));
    if (length <= 0 || static_cast<std::size_t>(length) >= value.size()) {
        return; // a name too long for a record goes without one
    }
    // Best effort: a file system without user attributes keeps no record, and the judgement of
    // a leftover then goes by its bytes alone.
    (void)fsetxattr(fd, RECORD_ATTRIBUTE, value.data(), static_cast<std::size_t>(length), 0);
}

void drop_record(sys::File fd) {
    // A record left behind names a file and its old identity, and harms nothing.
    (void)fremovexattr(fd, RECORD_ATTRIBUTE);
}

std::optional<Origin> read_record(sys::File fd) {
    std::array<char, RECORD_SIZE> value{};
    const ssize_t length = fgetxattr(fd, RECORD_ATTRIBUTE, value.data(), value.size() - 1);
    if (length <= 0) {
        return std::nullopt;
    }
    // Four numbers, each ended by one space, then the name; anything else is no record.
    std::array<std::intmax_t, RECORD_NUMBERS> numbers{};
    const char* at = value.data();
    for (std::intmax_t& number : numbers) {
        char* end = nullptr;
        errno = 0;
        number = std::strtoimax(at, &end, DECIMAL);
        if (errno != 0 || end == at || *end != ' ' || number < 0) {
            return std::nullopt;
        }
        at = end + 1;
    }
    if (*at == '\0') {
        return std::nullopt;
    }
    Origin origin;
    origin.name = at;
    origin.id = static_cast<std::uint64_t>(numbers[0]);
    origin.size = static_cast<std::uint64_t>(numbers[1]);
    origin.modified = {static_cast<std::int64_t>(numbers[2]), static_cast<long>(numbers[3])};
    return origin;
}

} // namespace driver
