#pragma once
// The file protocol that replaces a file in place: the named file opened for reading and locked
// against other runs, the temporary file created beside it and locked, and, once the pass's
// output and its name are on disk, the named file deleted and the temporary file copied back,
// through the descriptor it was written through, into a new file created under the name. From
// the deletion until the temporary file is deleted the ending signals are held back; before it
// they delete the temporary file. The temporary file is kept after any failure of the
// copy-back: it holds the only copy.
#include "driver/messages.hpp"

#include <cstdio>
#include <sys/stat.h>
#include <sys/types.h>

namespace driver {

inline constexpr mode_t TEMP_MODE = 0600; // the temporary file is the owner's alone

// Why open_input refused: another run holds the file, there is no file of that name, or any
// other reason.
enum class Refusal { busy, missing, unreadable };

// The named file for binary reading, only if it is a regular file, a link not followed, locked
// (flock, exclusive) until its stream is closed; its status in `status`. Null on any failure,
// with the reason in `why`.
std::FILE* open_input(const char* name, struct stat& status, Refusal& why);

// What stands under the temporary name. none: nothing that opens (a link counts as something);
// own_name: the file's name is its own temporary name, or both name the same file; busy: a file
// another run holds; finished: a regular file whose bytes the named file's are a proper prefix of;
// copy: a regular file with the named file's bytes; other: anything else.
enum class Leftover { none, own_name, busy, finished, copy, other };

// Judges the temporary name of `name` against the open named file, which it reads without
// moving the descriptor's offset. The temporary file is opened without blocking and without
// following a link, and left as it was.
Leftover judge_leftover(const char* name, const char* temp, int input_fd);

// For a named file that is missing: busy or finished for a regular file under the temporary
// name, as another run holds it or not; none otherwise.
Leftover judge_orphan(const char* temp);

// A new file of that name, read-write with a binary writing stream, owner-only, never one that
// exists already or a link, locked, and armed for the ending signals to delete. Null, and
// nothing left, on any failure.
std::FILE* create_temp(const char* name);

// Async-signal-safe: deletes the armed temporary file, if its name still names it, and disarms.
void discard_armed_temp();

// Closes a stream whose data no longer matters, if open, and forgets it.
void close_stream(std::FILE*& stream);

// Flushes and syncs filepass::job's temporary file, keeping it open, then syncs its directory.
// 0 or -1.
int secure_temp();

// Deletes filepass::job's temporary file if its name still names it, closes it, and closes the
// named file.
void drop_files();

// Deletes filepass::job's named file and copies the temporary file into a new file under that
// name, given the access of the original, whose status open_input gave (see give_access), then
// deletes the temporary file; closes both. Reports a failure. The ending signals are held back
// meanwhile.
FileResult put_in_place(const struct stat& original);

} // namespace driver
