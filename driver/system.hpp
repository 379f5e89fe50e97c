#pragma once
// The system underneath the driver: every call the driver's common code (the protocol's order,
// the dialogue, the judgement, the messages) makes of the operating system for files, names and
// the process goes through here, with one implementation a platform (driver/posix/ here). Every
// name is looked up in the directory held for the file (see directory.hpp), and a link there is
// never followed. A call that fails says so in its result, as a value (Error): common code
// reads no errno and no GetLastError, so no call made after a failure can change its reason.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace driver::sys {

// What kind of failure a call met, as the platform tells it apart for that call: no room on the
// disk or in the quota; something the system or the file system cannot do at all (a file made
// unnamed, a rename that never replaces); the name taken; no such file; a link where none may
// be; a file another program holds (Windows' sharing and lock violations); not permitted; a
// failure of the device; anything else.
enum class Fault {
    none,
    no_room,
    not_supported,
    exists,
    missing,
    link,
    busy,
    permission,
    io,
    other
};

// A failed call's error: its kind, and the system's number for the reason line that names it
// (an errno value, as strerror takes it; 0 where the system gave no reason).
struct Error {
    Fault fault = Fault::none;
    int code = 0;
};

// The result of a call that only succeeds or fails: true on success, else the error.
struct Done {
    Error error{};
    explicit operator bool() const { return error.fault == Fault::none; }
};
inline constexpr Done DONE_OK{};

// An open file: a descriptor on POSIX systems.
using File = int;
inline constexpr File NO_FILE = -1;

// The longest name the run can arm for deletion from a signal handler, its ending zero included.
inline constexpr std::size_t NAME_ROOM = 4096;

enum class Kind { regular, directory, link, other };

struct Time {
    std::int64_t seconds = 0;
    long nanoseconds = 0;
    bool operator==(const Time&) const = default;
};

// What the driver asks of a file: which file it is (its device and its number there), its size
// and times, its kind, its permission bits (sticky bit too) and its owner.
struct Status {
    std::uint64_t device = 0;
    std::uint64_t id = 0;
    std::uint64_t size = 0;
    Time modified;
    Time changed; // of the status: a rename, a chmod, a write
    Kind kind = Kind::other;
    unsigned permissions = 0; // 07777
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
};

inline bool same_file(const Status& a, const Status& b) {
    return a.device == b.device && a.id == b.id;
}

// A file opened or made: the file, or NO_FILE and the error.
struct Opened {
    File file = NO_FILE;
    Error error{};
    explicit operator bool() const { return file != NO_FILE; }
};

// The status of an open file; of a name in the held directory (a link as a link).
Done status_of(File file, Status& status);
Done status_at(const char* name, Status& status);

// Opens a name in the held directory for reading, without blocking on a FIFO (see
// end_nonblocking) and without following a link (Fault::missing: no such name; Fault::link: a
// link).
Opened open_for_reading(const char* name);

// Clears the non-blocking mode of a file open_for_reading opened, before any read.
Done end_nonblocking(File file);

// Creates the name afresh, read-write, mode `mode` less the umask, never opening a file that
// is there or a link (Fault::exists: the name is taken).
Opened create_new(const char* name, unsigned mode);

// A new file in the held directory that has no name, to be given one by link_unnamed
// (Fault::not_supported: the system or the file system makes no such file).
Opened create_unnamed(unsigned mode);

// Gives the unnamed file its name in the held directory; fails if the name is taken
// (Fault::not_supported: the system cannot name such a file).
Done link_unnamed(File file, const char* name);

// Renames a name of the held directory to another, never replacing a file there
// (Fault::not_supported: the system cannot rename without replacing).
Done rename_without_replacing(const char* from, const char* to);

// Swaps two names of the held directory in one step, each then naming the other's file
// (Fault::not_supported: the system or the file system cannot).
Done exchange(const char* first, const char* second);

// Deletes a name in the held directory, which names the file open as `file`: where the system
// deletes through an open file, through that one, so that no other file of the name goes.
Done remove_name(const char* name, File file);

// Async-signal-safe: deletes the name in the held directory only while it names the file of
// `identity`, open as `file`; a file that cannot be deleted is emptied and synced, so that no
// copy of the data stays.
void discard(const char* name, const Status& identity, File file);

void close_file(File file);
Done sync(File file);
Done sync_directory();

// How the held directory's file system puts a run's changes on disk, as far as the run can tell:
// - step_by_step: the kind is not known, or it may write any change ahead of another (ext4
//   without a journal): each change a later one depends on is put on disk by a sync of its own.
// - names_with_files: as step_by_step, on a file system whose sync of a file made since it was
//   last synced puts that file's directory on disk with it (ext4 without a journal): a new file's
//   name needs no sync of the directory of its own, and a file linked under a side name before
//   its first sync is synced once, with its name and its count of names.
// - in_order: it logs its names and its files' records in the order they change (xfs, btrfs,
//   ext4 with a journal): a file synced before it had a name is on disk with it once the
//   directory is, a deletion cannot come back after a power cut on a file made later, and a
//   change to the names never lands before one made ahead of it.
// - not_kept: it is in memory alone (tmpfs), and a power cut leaves nothing of it.
enum class Durability { step_by_step, names_with_files, in_order, not_kept };
Durability durability();

// Asks the system to start writing out the file's data, and waits for nothing (nothing where the
// system has no such request).
void start_write_out(File file);

// Writes out the file's data and waits until the disk has it, without flushing the disk's
// cache: the next sync on the same file system then puts it on disk (Fault::io where a write
// failed).
Done write_out(File file);

// A descriptor of the held directory's own, kept for sync_file_system after the directory is let
// go; NO_FILE where none can be had.
File keep_file_system();

// Puts on disk everything written to the file system of `file`, a kept directory (syncfs where
// the system has it, else the directory itself), and closes it.
Done sync_file_system(File file);

// Sets the permission bits of a file just made. Where the file system cannot set modes at all,
// the mode it was made with does, as long as it lets no one in whom `widest` keeps out.
Done set_mode(File file, unsigned mode, unsigned widest);

// The original's access list, read while the original is there, for its new file: in the
// system's own form; `known` false where it could not be read.
struct Access {
    bool known = false;
    bool has_list = false;         // false: the file has no list beyond its permission bits
    bool kept_from_parent = false; // Windows: the list takes nothing from the directory's
    std::vector<unsigned char> list;
};
Access read_access(File original_fd);

// Gives the new file open as `fd` the group of the original, whose status is `original`, its
// owner too when the run is root's, and its access list `access`, or none when the original has
// none. Returns the permission bits the new file is then to get: the original's, narrowed where
// something cannot be kept (a group that cannot be given clears the group's bits; a list that
// could not be read or cannot be given clears the group's and the others'). Cannot fail
// otherwise.
unsigned give_owner_and_list(File fd, const Access& access, const Status& original);

// Locks the file against other runs and other programs that lock it, exclusively or shared,
// without waiting: locked, held by another, or failed with the error.
enum class Lock { locked, held_elsewhere, failed };
struct Locking {
    Lock lock = Lock::failed;
    Error error{};
    bool operator==(Lock other) const { return lock == other; }
};
Locking try_lock(File file, bool shared);

// Whether the lock that another holds on the file is a run's: each run's exclusive lock marks the
// file as a run's too, which a lock of another program's does not.
bool held_by_a_run(File file);

// A descriptor of its own, for reading, on the file open as `file`, whatever its name now is;
// NO_FILE where the system has no way to it.
Opened reopen_for_reading(File file);

// Writes all `count` bytes at the file's offset (a write that took nothing: Fault::io with no
// reason).
Done write_bytes(File file, const void* bytes, std::size_t count);

// Copies every byte of `from` into `to`, an empty file on `device`: a clone where the file
// system shares extents, else a copy in the kernel, else a read from the start and a write to
// the end (a write that took nothing: Fault::io with no reason).
Done copy_file(File from, File to, std::uint64_t device);

// Reads up to `count` bytes at `offset` without moving the file's offset: the bytes read, 0 at
// the end, -1 on failure.
long read_at(File file, void* bytes, std::size_t count, std::uint64_t offset);

// Makes `onto` a second descriptor of `file`'s open file, the lock going with it.
Done duplicate_onto(File file, File onto);

// A binary stdio stream on the file ("rb" or "wb"), which then closes it, or null with the file
// still open and the error in `error`; the file of a stream; drops what a writing stream holds
// unwritten.
std::FILE* stream_on(File file, const char* mode, Error& error);

// Writes out what a writing stream holds.
Done flush(std::FILE* stream);
File file_of(std::FILE* stream);
void drop_unwritten(std::FILE* stream);

// The run's user; a user's name, or "user N" where the system knows none.
std::uint32_t user();
std::string user_name(std::uint32_t user);

// No core file, and, where the system allows, no other process of the user attached: the
// password and the key live in this process's memory. Cannot fail a run.
void keep_memory_private();

} // namespace driver::sys
