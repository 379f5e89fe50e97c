#pragma once
// The file protocol that replaces a file in place: the named file opened for reading and locked
// against other runs, the temporary file created beside it and locked, and, once the pass's
// output and its name are on disk and the name still names the file as it was read, the named
// file deleted and the temporary file copied back into a new file that gets the name only once
// it is whole (made unnamed where the system allows it, else created by name). From the
// deletion until the temporary file is deleted the ending signals are held back; before it they
// delete the temporary file. The temporary file is kept after any failure of the copy-back: it
// holds the only copy. A temporary file that cannot be deleted is emptied instead.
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
// (flock, exclusive) until its stream is closed; what fstat said of it once opened in `status`.
// Null on any failure, with the reason in `why`.
std::FILE* open_input(const char* name, struct stat& status, Refusal& why);

// A new file of that name, read-write with a binary writing stream, owner-only whatever the
// umask, never one that exists already or a link, locked, and armed for the ending signals to
// delete. `original` is the named file's status: where modes cannot be set, a file no wider
// open than it is accepted. Null, and nothing left, on any failure.
std::FILE* create_temp(const char* name, const struct stat& original);

// Async-signal-safe: deletes the armed temporary file, if its name still names it, or empties
// it if it cannot be deleted; and disarms.
void discard_armed_temp();

// Closes a stream whose data no longer matters, if open, and forgets it.
void close_stream(std::FILE*& stream);

// Flushes and syncs filepass::job's temporary file, keeping it open, then syncs its directory.
// 0 or -1.
int secure_temp();

// Deletes filepass::job's temporary file if its name still names it (else empties it), drops
// what its stream has not written, closes it, and closes the named file.
void drop_files();

// Unless the named file changed since it was opened as `original` (another file under its name,
// or other size or times), deletes it and copies the temporary file into a new file under that
// name, given the original's access before any byte is written into it (see give_access), then
// deletes the temporary file; closes both. Reports a failure. The ending signals are held back
// meanwhile.
FileResult put_in_place(const struct stat& original);

} // namespace driver
