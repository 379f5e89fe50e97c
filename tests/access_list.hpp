#pragma once
// POSIX access lists for the tests, written and read as the extended attribute the kernel keeps
// them in: a little-endian version word, then one (tag, permissions, id) entry per line of the
// list, sorted by tag and then id.
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <sys/xattr.h>
#include <vector>

namespace access_list {

inline constexpr char ATTRIBUTE[] = "system.posix_acl_access";
inline constexpr std::uint32_t VERSION = 2;
inline constexpr std::uint32_t NO_ID = 0xFFFFFFFF;

enum Tag : std::uint16_t {
    OWNER = 0x01,
    NAMED_USER = 0x02,
    OWNING_GROUP = 0x04,
    NAMED_GROUP = 0x08,
    MASK = 0x10,
    OTHERS = 0x20,
};

struct Entry {
    Tag tag;
    std::uint16_t permissions; // 4 read, 2 write, 1 execute
    std::uint32_t id = NO_ID;  // a named user's or group's id
};

inline void put_little_endian(std::string& out, std::uint64_t value, int bytes) {
    constexpr int BYTE_BITS = 8;
    constexpr unsigned BYTE_MASK = 0xFF;
    for (int i = 0; i < bytes; ++i) {
        out += static_cast<char>((value >> (BYTE_BITS * i)) & BYTE_MASK);
    }
}

// The attribute's bytes for the entries, given in their sorted order.
inline std::string encoded(const std::vector<Entry>& entries) {
    std::string out;
    put_little_endian(out, VERSION, 4);
    for (const Entry& e : entries) {
        put_little_endian(out, e.tag, 2);
        put_little_endian(out, e.permissions, 2);
        put_little_endian(out, e.id, 4);
    }
    return out;
}

// 0644's list with one user shut out: owner rw, that user nothing, group r, mask r, others r.
inline std::string shutting_out(uid_t user) {
    return encoded({{OWNER, 6}, {NAMED_USER, 0, user}, {OWNING_GROUP, 4}, {MASK, 4}, {OTHERS, 4}});
}

// Sets the list on a path; false (errno set) when the file system refuses it.
inline bool set(const std::string& path, const std::string& list) {
    return setxattr(path.c_str(), ATTRIBUTE, list.data(), list.size(), 0) == 0;
}

// The path's list, or "" when it has none.
inline std::string of(const std::string& path) {
    std::string list(256, '\0');
    const ssize_t n = getxattr(path.c_str(), ATTRIBUTE, list.data(), list.size());
    list.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return list;
}

} // namespace access_list
