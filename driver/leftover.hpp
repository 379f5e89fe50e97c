#pragma once
// What stands under a file's temporary name, judged without changing it, and the advice line
// that tells the user what it is and what to do with it.
#include "driver/messages.hpp"
#include "driver/replace.hpp"

namespace driver {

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

// The advice line on what stands under the temporary name, after the message about the file,
// and the fatal outcome.
FileResult advise(const char* name, const char* temp, Leftover leftover);

// The named file could not be opened: why, and what its temporary name holds if that helps.
FileResult refused(const char* name, const char* temp, Refusal why);

} // namespace driver
