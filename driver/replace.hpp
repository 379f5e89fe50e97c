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
#include <sys/types.h>

namespace driver {

inline constexpr mode_t TEMP_MODE = 0600; // the temporary file is the owner's alone

// Why open_input refused: another run holds the file, there is no file of that name, or any
// other reason.
enum class Refusal { busy, missing, unreadable };

// The named file for binary reading, only if it is a regular file, a link not followed, locked
// (flock, exclusive) until its stream is closed; its permission bits in `permissions`. Null on
// any failure, with the reason in `why`.
std::FILE* open_input(const char* name, mode_t& permissions, Refusal& why);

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
// name with the given permission bits, then deletes the temporary file; closes both. Reports a
// failure. The ending signals are held back meanwhile.
FileResult put_in_place(mode_t permissions);

} // namespace driver
