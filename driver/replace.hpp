#pragma once
// The file protocol that replaces a file in place: the named file opened for reading, the
// temporary file created beside it, and, once the pass's output is on disk, the named file
// deleted and the temporary file copied back into a new file under its name. The temporary file
// is kept after any failure of the copy-back: it may hold the only copy.
#include "driver/messages.hpp"

#include <cstdio>
#include <sys/types.h>

namespace driver {

inline constexpr mode_t TEMP_MODE = 0600; // the temporary file is the owner's alone

// The named file for binary reading, only if it is a regular file, a link not followed; its
// permission bits in `permissions`. Null on any failure.
std::FILE* open_input(const char* name, mode_t& permissions);

// Whether a file of that name exists and can be opened for reading.
bool can_be_read(const char* name);

// A new file of that name for binary writing, owner-only, never one that exists already or a
// link. Null on any failure.
std::FILE* create_temp(const char* name);

// Closes a stream whose data no longer matters, if open, and forgets it.
void close_stream(std::FILE*& stream);

// Flushes, syncs and closes; the stream is closed and forgotten whatever fails. 0 or -1.
int close_synced(std::FILE*& stream);

// Deletes filepass::job's named file and copies its temporary file into a new file under that
// name with the given permission bits, then deletes the temporary file. Reports a failure.
FileResult put_in_place(mode_t permissions);

} // namespace driver
