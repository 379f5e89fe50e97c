#include "driver/leftover.hpp"

#include "driver/directory.hpp"
#include "driver/record.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <pwd.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace driver {

namespace {

constexpr std::size_t COMPARE_BLOCK_SIZE = std::size_t{1} << 16;

// The file a leftover's record names, when it is another file's.
std::string left_for;

// The owner of a leftover only its owner may move, when it is another user's.
uid_t left_by = 0;

// Whether, in the held directory, only the owner of a file of `owner`'s (or root) may rename
// or delete it, this run's user being neither: a sticky directory that is not this user's.
bool only_owner_moves(uid_t owner) {
    struct stat directory {};
    const uid_t user = geteuid();
    return user != 0 && owner != user && fstat(held_directory(), &directory) == 0 &&
           (directory.st_mode & S_ISVTX) != 0 && directory.st_uid != user;
}

// A user's name, or their number where the system knows no name for it.
std::string user_name(uid_t uid) {
    constexpr std::size_t NAME_BUFFER_SIZE = 4096;
    std::array<char, NAME_BUFFER_SIZE> buffer{};
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
        return found->pw_name;
    }
    return "user " + std::to_string(uid);
}

// Whether all `size` bytes from offset 0 of both descriptors are alike.
bool same_start(int a, int b, off_t size) {
    static std::array<char, COMPARE_BLOCK_SIZE> block_a;
    static std::array<char, COMPARE_BLOCK_SIZE> block_b;
    for (off_t at = 0; at < size;) {
        const auto want = static_cast<std::size_t>(
            std::min<off_t>(size - at, static_cast<off_t>(COMPARE_BLOCK_SIZE)));
        const ssize_t got_a = pread(a, block_a.data(), want, at);
        if (got_a <= 0 || pread(b, block_b.data(), static_cast<std::size_t>(got_a), at) != got_a ||
            std::memcmp(block_a.data(), block_b.data(), static_cast<std::size_t>(got_a)) != 0) {
            return false;
        }
        at += got_a;
    }
    return true;
}

// Whether another run holds the file open as fd: it refuses even a shared lock.
bool held_by_another_run(int fd) {
    return flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

// A regular file under the temporary name, open as temp_fd, judged against the named file `name`
// open as input_fd.
Leftover judge_open_temp(int temp_fd, const char* name, int input_fd) {
    struct stat temp {};
    struct stat input {};
    if (fstat(temp_fd, &temp) != 0 || !S_ISREG(temp.st_mode) || fstat(input_fd, &input) != 0) {
        return Leftover::other;
    }
    if (temp.st_dev == input.st_dev && temp.st_ino == input.st_ino) {
        // The file itself, spelt another way or under a second name: deleting the temporary
        // name could delete the only copy.
        return Leftover::own_name;
    }
    // The named file is this run's, locked: a run that holds the temporary file treats
    // another file of the same temporary name.
    if (held_by_another_run(temp_fd)) {
        return Leftover::in_use;
    }
    // Another user's file is never taken for a result or a copy; in a directory where only
    // its owner may move it, the advice says whose it is.
    if (temp.st_uid != geteuid()) {
        if (only_owner_moves(temp.st_uid)) {
            left_by = temp.st_uid;
            return Leftover::foreign;
        }
        return Leftover::other;
    }
    // A record on the file tells whose it is and which file it was made from: another file's
    // leftover, or one made from the named file as it still is (however its bytes compare: an
    // empty file is the start of anything), is never taken for a result or a copy of it.
    if (const std::optional<Origin> origin = read_record(temp_fd)) {
        if (origin->name != last_component(name)) {
            left_for = origin->name;
            return Leftover::other_file;
        }
        if (is_origin(*origin, input)) {
            return Leftover::other;
        }
    }
    if (input.st_size > temp.st_size || !same_start(input_fd, temp_fd, input.st_size)) {
        return Leftover::other;
    }
    return input.st_size == temp.st_size ? Leftover::copy : Leftover::finished;
}

// A temporary name that could not be opened for a look: nothing, or something there that this
// user may not read, another user's as a rule.
Leftover judge_unopened(const char* temp) {
    struct stat there {};
    if (fstatat(held_directory(), last_component(temp), &there, AT_SYMLINK_NOFOLLOW) != 0) {
        return Leftover::none;
    }
    if (only_owner_moves(there.st_uid)) {
        left_by = there.st_uid;
        return Leftover::foreign;
    }
    return Leftover::other;
}

} // namespace

int open_to_look(const char* name) {
    return openat(held_directory(), last_component(name),
                  O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
}

Leftover judge_leftover(const char* name, const char* temp, int input_fd) {
    if (std::strcmp(name, temp) == 0) {
        return Leftover::own_name;
    }
    const int fd = open_to_look(temp);
    if (fd < 0) {
        if (errno == ENOENT) {
            return Leftover::none;
        }
        return errno == ELOOP ? Leftover::other : judge_unopened(temp);
    }
    const Leftover leftover = judge_open_temp(fd, name, input_fd);
    (void)close(fd); // opened for reading only
    return leftover;
}

Leftover judge_orphan(const char* name, const char* temp) {
    const int fd = open_to_look(temp);
    if (fd < 0) {
        return Leftover::none;
    }
    struct stat status {};
    Leftover leftover = Leftover::none;
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        const std::optional<Origin> origin = read_record(fd);
        if (held_by_another_run(fd)) {
            leftover = Leftover::busy;
        } else if (origin && origin->name != last_component(name)) {
            left_for = origin->name;
            leftover = Leftover::other_file;
        } else if (status.st_uid == geteuid()) {
            leftover = Leftover::finished; // another user's file is never taken for a result
        }
    }
    (void)close(fd); // opened for reading only
    return leftover;
}

FileResult advise(const char* name, const char* temp, Leftover leftover) {
    switch (leftover) {
    case Leftover::busy:
        return fatal(Message::busy, name);
    case Leftover::in_use:
        return fatal(Message::temp_in_use, temp);
    case Leftover::finished:
        return fatal(Message::finished_elsewhere, temp, name);
    case Leftover::copy:
        return fatal(Message::copy_left, temp, name);
    case Leftover::other:
        return fatal(Message::as_it_was, name, temp);
    case Leftover::foreign:
        return fatal(Message::foreign_temp, temp, user_name(left_by).c_str());
    case Leftover::other_file: {
        const std::string other = directory_part(temp) + left_for;
        return fatal(Message::left_for_other_file, temp, other.c_str());
    }
    case Leftover::none:
    case Leftover::own_name:
        break;
    }
    return FATAL;
}

FileResult advise_own_result(const char* name, const char* temp) {
    struct stat taken {};
    if (fstatat(held_directory(), last_component(name), &taken, AT_SYMLINK_NOFOLLOW) == 0) {
        return fatal(Message::name_taken, temp, name); // never rename over a file that is there
    }
    return fatal(Message::finished_here, temp, name);
}

FileResult refused(const char* name, const char* temp, Refusal why) {
    if (why == Refusal::open_elsewhere) {
        report(Message::open_elsewhere, name);
        return UNCHANGED;
    }
    report(Message::cant_read, name);
    switch (why) {
    case Refusal::busy:
        return advise(name, temp, Leftover::busy);
    case Refusal::missing:
        return advise(name, temp, judge_orphan(name, temp));
    case Refusal::open_elsewhere:
    case Refusal::unreadable:
        break;
    }
    return FATAL;
}

} // namespace driver
