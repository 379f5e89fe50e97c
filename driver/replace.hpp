#pragma once
// The file protocol that replaces a file in place, every name looked up in the directory held for
// the file (see directory.hpp): the named file opened for reading, locked against other runs and
// leased against writers (see lease.hpp), the temporary file created beside it and locked, and,
// once the pass's output and its name are on disk, the temporary file copied into a new file
// made unnamed; then, if the name still names the file as it was read, the named file deleted
// and the new file, whole, given the name. Where no file can be made unnamed, or there is no
// room for one beside the temporary file, the named file is deleted first and the new file made
// after (by name where it cannot be unnamed), getting the name only once it is whole. From the
// deletion until the temporary file is deleted the ending signals are held back; before it they
// delete the temporary file. The temporary file is kept after any failure once the named file
// is gone: it holds the only copy. A temporary file that cannot be deleted is emptied instead.
#include "driver/messages.hpp"
#include "driver/system.hpp"

#include <cstdio>

namespace driver {

inline constexpr unsigned TEMP_MODE = 0600; // the temporary file is the owner's alone

// Why open_input refused: another run holds the file, there is no file of that name, another
// program has it open for writing, or any other reason.
enum class Refusal { busy, missing, open_elsewhere, unreadable };

// The named file, in the held directory, for binary reading, only if it is a regular file, a
// link not followed, locked (exclusively) until its stream is closed, and leased where the
// file system grants it; its status once opened in `status`. Null on any failure,
// with the reason in `why`.
std::FILE* open_input(const char* name, sys::Status& status, Refusal& why);

// A new file of that name, read-write with a binary writing stream, owner-only whatever the
// umask, never one that exists already or a link, locked, and armed for the ending signals to
// delete. `original` is the named file's status: where modes cannot be set, a file no wider
// open than it is accepted. Null, and nothing left, on any failure.
std::FILE* create_temp(const char* name, const sys::Status& original);

// Async-signal-safe: deletes the armed temporary file, if its name still names it, or empties
// it if it cannot be deleted; and disarms.
void discard_armed_temp();

// Closes a stream whose data no longer matters, if open, and forgets it.
void close_stream(std::FILE*& stream);

// Lets the named file's lease go and closes its stream, if open.
void close_input();

// Flushes and syncs filepass::job's temporary file, keeping it open, then syncs the held
// directory. 0 or -1.
int secure_temp();

// Deletes filepass::job's temporary file if its name still names it (else empties it), drops
// what its stream has not written, closes it, and closes the named file.
void drop_files();

// Copies the temporary file into a new file given the original's access before any byte is
// written into it (see give_owner_and_list); then, unless the named file changed since it was
// opened as `original` (another file under its name, other size or times, or opened for writing
// meanwhile), deletes it and gives the new file its name; then deletes the temporary file;
// closes both. Reports a failure. The ending signals are held back from the deletion on.
FileResult put_in_place(const sys::Status& original);

} // namespace driver
