#include "driver/leftover.hpp"

#include "driver/directory.hpp"
#include "driver/driver.hpp"
#include "driver/record.hpp"
#include "driver/system.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>

namespace driver {

namespace {

using sys::File;
using sys::NO_FILE;
using sys::Status;

constexpr std::size_t COMPARE_BLOCK_SIZE = std::size_t{1} << 16;

constexpr unsigned STICKY_BIT = 01000;
constexpr std::uint32_t ROOT = 0;

// Whether, in the held directory, only the owner of a file of `owner`'s (or root) may rename
// or delete it, this run's user being neither: a sticky directory that is not this user's.
bool only_owner_moves(std::uint32_t owner) {
    Status directory;
    const std::uint32_t user = sys::user();
    return user != ROOT && owner != user && sys::status_of(held_directory(), directory) &&
           (directory.permissions & STICKY_BIT) != 0 && directory.owner != user;
}

} // namespace

bool same_start(File a, File b, std::uint64_t size) {
    static std::array<char, COMPARE_BLOCK_SIZE> block_a;
    static std::array<char, COMPARE_BLOCK_SIZE> block_b;
    for (std::uint64_t at = 0; at < size;) {
        const auto want = static_cast<std::size_t>(
            std::min<std::uint64_t>(size - at, static_cast<std::uint64_t>(COMPARE_BLOCK_SIZE)));
        const long got_a = sys::read_at(a, block_a.data(), want, at);
        if (got_a <= 0 ||
            sys::read_at(b, block_b.data(), static_cast<std::size_t>(got_a), at) != got_a ||
            std::memcmp(block_a.data(), block_b.data(), static_cast<std::size_t>(got_a)) != 0) {
            return false;
        }
        at += static_cast<std::uint64_t>(got_a);
    }
    return true;
}

namespace {

// The record on the file under the temporary name `temp`, open as fd with the status `left`,
// where it is believable. Another user's record is not: anyone may write a record on a file of
// their own. Nor is one whose file would not have this temporary name: it came to this name some
// other way (a power cut on a file system without a journal can bring back a deleted name whose
// number the system has since given to another run's temporary file, record and all).
std::optional<Origin> believed_record(File fd, const char* temp, const Status& left) {
    if (left.owner != sys::user()) {
        return std::nullopt;
    }
    std::optional<Origin> origin = read_record(fd);
    if (origin && temp_name_for(origin->name.c_str()) != last_component(temp)) {
        return std::nullopt;
    }
    return origin;
}

// Whether a file of `length` bytes can be the whole result of a pass over the file the record was
// made from, which had `origin.size` bytes: its container (8 bytes for each block begun, then
// the trailer byte), or, where that file can be a container (whole blocks and the trailer byte),
// its plain text (the last block holds 1 to 8 real bytes; the trailer alone, none). A temporary
// file of any other length is cut short: a run killed during its pass left it.
bool can_be_result_of(const Origin& origin, std::uint64_t length) {
    constexpr std::uint64_t BLOCK = 8;
    const std::uint64_t n = origin.size;
    if (length == (n + BLOCK - 1) / BLOCK * BLOCK + 1) {
        return true;
    }
    if (n % BLOCK != 1) {
        return false;
    }
    return n == 1 ? length == 0 : length + BLOCK >= n && length < n;
}

// Whether another run holds the open file: it refuses even a shared lock, and the lock is a
// run's (another program that locks it is no run).
bool held_by_another_run(File fd) {
    return sys::try_lock(fd, true) == sys::Lock::held_elsewhere && sys::held_by_a_run(fd);
}

// A regular file under the temporary name `temp_name`, open as temp_fd, judged against the named
// file `name` open as input_fd.
Judged judge_open_temp(File temp_fd, const char* name, const char* temp_name, File input_fd) {
    Status temp;
    Status input;
    if (!sys::status_of(temp_fd, temp) || !sys::status_of(input_fd, input)) {
        return {Leftover::other};
    }
    if (sys::same_file(temp, input)) {
        // The file itself, spelt another way or under a second name: deleting the temporary
        // name could delete the only copy.
        return {Leftover::own_name};
    }
    // Another user's file, of whatever kind and whoever locks it, is never taken for a result
    // or a copy; in a directory where only its owner may move it, the advice says whose it is,
    // since no command of this user's could move it.
    if (temp.owner != sys::user() && only_owner_moves(temp.owner)) {
        return {Leftover::foreign, "", temp.owner};
    }
    if (temp.kind != sys::Kind::regular) {
        return {Leftover::other};
    }
    // The named file is this run's, locked: a run that holds the temporary file treats
    // another file of the same temporary name.
    if (held_by_another_run(temp_fd)) {
        return {Leftover::in_use};
    }
    if (temp.owner != sys::user()) {
        return {Leftover::other};
    }
    // A record on the file tells whose it is and which file it was made from: another file's
    // leftover, or one made from the named file as it still is (however its bytes compare: an
    // empty file is the start of anything), is never taken for a result or a copy of it.
    if (const std::optional<Origin> origin = believed_record(temp_fd, temp_name, temp)) {
        if (origin->name != last_component(name)) {
            return {Leftover::other_file, origin->name};
        }
        if (is_origin(*origin, input) || !can_be_result_of(*origin, temp.size)) {
            return {Leftover::other};
        }
    }
    if (input.size > temp.size || !same_start(input_fd, temp_fd, input.size)) {
        return {Leftover::other};
    }
    return {input.size == temp.size ? Leftover::copy : Leftover::finished};
}

// A temporary name that could not be opened for a look: nothing, or something there that this
// user may not read, another user's as a rule.
Judged judge_unopened(const char* temp) {
    Status there;
    if (!sys::status_at(temp, there)) {
        return {Leftover::none};
    }
    if (only_owner_moves(there.owner)) {
        return {Leftover::foreign, "", there.owner};
    }
    return {Leftover::other};
}

} // namespace

Judged judge_leftover(const char* name, const char* temp, File input_fd) {
    if (std::strcmp(name, temp) == 0) {
        return {Leftover::own_name};
    }
    const sys::Opened opened = sys::open_for_reading(temp);
    if (!opened) {
        if (opened.error.fault == sys::Fault::missing) {
            return {Leftover::none};
        }
        return judge_unopened(temp); // a link, or what this user may not read
    }
    const File fd = opened.file;
    Judged leftover = judge_open_temp(fd, name, temp, input_fd);
    sys::close_file(fd); // opened for reading only
    return leftover;
}

Judged judge_orphan(const char* name, const char* temp) {
    const File fd = sys::open_for_reading(temp).file;
    if (fd == NO_FILE) {
        return {Leftover::none};
    }
    Status status;
    Judged leftover{Leftover::none};
    const bool known = static_cast<bool>(sys::status_of(fd, status));
    if (known && status.owner != sys::user() && only_owner_moves(status.owner)) {
        leftover = {Leftover::foreign, "", status.owner}; // whoever locks it
    } else if (known && status.kind == sys::Kind::regular) {
        const std::optional<Origin> origin = believed_record(fd, temp, status);
        if (held_by_another_run(fd)) {
            leftover = {Leftover::busy};
        } else if (origin && origin->name != last_component(name)) {
            leftover = {Leftover::other_file, origin->name};
        } else if (origin && !can_be_result_of(*origin, status.size)) {
            // Cut short by a run killed in its pass; the file it was made from is gone from its
            // name, so nothing here is the result: the message says the file cannot be read.
        } else if (status.owner == sys::user()) {
            leftover = {Leftover::finished}; // another user's file is never taken for a result
        }
    }
    sys::close_file(fd); // opened for reading only
    return leftover;
}

} // namespace driver
