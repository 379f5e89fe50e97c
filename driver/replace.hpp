#pragma once
// The steps of the file protocol that replaces a file in place (their order is treatment.cpp's),
// every name looked up in the directory held for the file (see directory.hpp): the named file
// opened for reading, locked against other runs and leased against writers (see lease.hpp), the
// temporary file created beside it and locked, and, once the pass's output and its name are on
// disk, the temporary file copied into a new file made unnamed; then, if the name still names
// the file as it was read, the named file deleted and the new file, whole, given the name. Where
// no file can be made unnamed, or there is no room for one beside the temporary file, the named
// file is deleted first and the new file made after (by name where it cannot be unnamed),
// getting the name only once it is whole. Before the deletion the ending signals delete the
// temporary file; after it, it is kept after any failure: it holds the only copy. A temporary
// file that cannot be deleted is emptied instead. No step prints: a failure's reason is kept in
// the file's job for the message that reports it.
#include "driver/leftover.hpp"
#include "driver/messages.hpp"
#include "driver/system.hpp"
#include "filepass/filepass.hpp"

#include <cstdio>
#include <optional>

namespace driver {

// One file's treatment as its steps share it: the job context that the pass reads, and the
// system's reason for the step that failed last, for the message that reports it.
struct FileJob : filepass::Job {
    Reason reason;
    // How the held directory's file system puts changes on disk (sys::durability), asked of the
    // system once a file, when first needed.
    std::optional<sys::Durability> durability;
    // Whether the temporary file and its name are synced. Where the file system logs in order,
    // the pass's output is only written out (secure_temp), and synced only where the named file
    // is to be deleted before the new file takes the name (temp_on_disk).
    bool temp_on_disk = false;
    // Whether the whole new file made unnamed waits for its one sync until it has its side name
    // (where the file system syncs a new file's name with it).
    bool made_unsynced = false;
    // The original's access list, read while it is there, for the new file (sys::read_access).
    sys::Access access;
    // Whether the step that failed last failed for want of room on the disk or in the quota.
    bool short_of_room = false;
    // The run's own new file, left empty under the name where it could not be deleted again.
    std::optional<sys::Status> emptied_under_name;
};

// Whether a file stands under the job's name that is not the run's own emptied new file: another
// file made meanwhile, which no advice may rename over.
bool name_taken_by_another(const FileJob& job);

inline constexpr unsigned TEMP_MODE = 0600; // the temporary file is the owner's alone

// Why open_input refused: another run holds the file, there is no file of that name, another
// program has it open for writing, another program holds a lock on it, or any other reason.
enum class Refusal { busy, missing, open_elsewhere, locked_elsewhere, unreadable };

// The named file, in the held directory, for binary reading, only if it is a regular file, a
// link not followed, locked (exclusively) until its stream is closed, and nobody has it open for
// writing (where the file system grants leases); its status once opened in `status`. Null on any
// failure, with the reason in `why`.
std::FILE* open_input(FileJob& job, const char* name, sys::Status& status, Refusal& why);

// The lease taken on the named file, open as the job's input, once the dialogue is done (so that
// a run stopped at a prompt keeps no writer waiting), and the file checked to be still the one
// the name names: held; open_elsewhere, someone has it open for writing; changed, the name now
// names another file. Where it was written meanwhile, `original` becomes its status now, and the
// temporary file's record says so.
enum class Held { held, open_elsewhere, changed };
Held hold_input(FileJob& job, sys::Status& original);

// A new file of that name, read-write with a binary writing stream, owner-only whatever the
// umask, never one that exists already or a link, locked, and armed for the ending signals to
// delete. `original` is the named file's status: where modes cannot be set, a file no wider
// open than it is accepted. Null, and nothing left, on any failure.
std::FILE* create_temp(FileJob& job, const char* name, const sys::Status& original);

// Async-signal-safe: deletes the armed temporary file, if its name still names it, or empties
// it if it cannot be deleted; and disarms.
void discard_armed_temp();

// Closes a stream whose data no longer matters, if open, and forgets it.
void close_stream(std::FILE*& stream);

// Lets the named file's lease go and closes its stream, if open.
void close_input(FileJob& job);

// Flushes the job's temporary file, keeping it open, and puts it on disk as far as the file system
// needs before the new file is made: synced with the held directory where each step is synced
// on its own (temp_on_disk), written out where the file system logs in order, so that the new
// file's sync puts it on disk too. 0 or -1.
int secure_temp(FileJob& job);

// The temporary file and its name synced, unless they are already or nothing outlives a power
// cut there: before the named file is deleted ahead of its new file. False on failure.
bool temp_on_disk(FileJob& job);

// Deletes the job's temporary file if its name still names it (else empties it), drops
// what its stream has not written, closes it, and closes the named file.
void drop_files(FileJob& job);

// How making the new file went: done (whole, synced, locked), refused (this system cannot make
// a file unnamed, or name one after; nothing was made), no_room (the disk or the quota had no
// room for it; nothing is left of it), or failed.
enum class Made { done, refused, no_room, failed };

// The new file made unnamed in the held directory, locked, given the access of the file open as
// the job's input, whose status is `original`, filled with the temporary file's bytes and
// synced; its descriptor in `made_fd` when done. `beside`: it is to be named beside the temporary
// file first, and where the file system syncs a new file's name with it, its sync waits for that
// name (job.made_unsynced).
Made make_unnamed(FileJob& job, const sys::Status& original, sys::File& made_fd, bool beside);

// The new file synced, where make_unnamed left its sync for later and it is not to be named
// beside the temporary file after all. False on failure.
bool made_on_disk(FileJob& job, sys::File made_fd);

// Whether the temporary name still names the file the pass wrote; where someone removed or
// replaced it, whether a whole copy could be made under it again from the output still open.
// With the ending signals held.
bool temp_is_named(FileJob& job, const sys::Status& original);

// Whether the name still names the file opened as `original`, with its size and times, and
// nobody opened it for writing meanwhile.
bool unchanged(FileJob& job, const sys::Status& original);

// Deletes the named file, which the name was just seen to name; false on failure, its reason
// noted. Then disarm_temp: from here the temporary file may hold the only copy.
bool delete_original(FileJob& job);
void disarm_temp();

// The whole unnamed file open as made_fd given the name, or, where the system cannot name such a
// file, one made by name; copy_back makes the new file after the named file's deletion
// (unnamed first unless `unnamed` is false). The new file's descriptor, still locked, once it is
// complete under the name, or NO_FILE, with the reason noted.
sys::File name_made(FileJob& job, const sys::Status& original, sys::File made_fd);
sys::File copy_back(FileJob& job, const sys::Status& original, bool unnamed);

// Whether nobody opened the file read as `original` for writing, or changed its size or its
// modification time, since it was read, whatever its name is now; its status now in `open`.
bool unwritten(FileJob& job, const sys::Status& original, sys::Status& open);

// How swapping the whole unnamed new file in went. done: the new file under the name, checked,
// and the original deleted. changed: another program replaced or wrote the file meanwhile: the
// name as it left it, the new file gone. failed: the file as it was, the new file gone, the
// reason kept. cannot_link: this system cannot name an unnamed file, or the side name is another
// file's, nothing done.
// cannot_exchange: this file system cannot exchange names (remembered for the device), the new
// file gone. cant_delete: the exchange failed, or the original could not be deleted and is back
// under the name: the file as it was, the new file gone, the reason kept. stranded: the new file is
// under the name, and the exchange back failed: what it swapped out is left under the side name.
enum class Swap { done, changed, failed, cannot_link, cannot_exchange, cant_delete, stranded };

// The whole unnamed new file open as made_fd given a side name beside the temporary file, then
// exchanged with the name in one step, so that the name never misses a whole file; then what it
// swapped out is checked to be the file as it was read (its identity, its size and times, and
// the lease unbroken) before it is deleted, and where it is not, swapped back. With the ending
// signals held and the lease kept on a break (see lease.hpp).
Swap swap_in(FileJob& job, const sys::Status& original, sys::File made_fd);

// What an interrupted run left under the side name beside a temporary file it left (judged
// `kind`), deleted, so that no copy of the file's contents stays beside it unmentioned: its new
// file (whole or not; its record names the file, and the temporary file holds the result or the
// file is as it was), or, where the temporary file is a copy of the file under the name, the
// original that an interrupted exchange had swapped out (the record on the temporary file tells
// its identity).
void clear_beside_leftover(FileJob& job, const char* temp, Leftover kind);

// Once the new file took the name: the temporary file deleted (and that put on disk where each
// step is synced on its own, else left to the sync at the run's end), the new file and both
// streams closed.
void finish(FileJob& job, sys::File made);

} // namespace driver
