#pragma once
// What stands under a file's temporary name, judged without changing it, and the advice line
// that tells the user what it is and what to do with it.
#include "driver/messages.hpp"
#include "driver/replace.hpp"
#include "driver/system.hpp"

namespace driver {

// What stands under the temporary name. none: nothing that opens (a link counts as something);
// own_name: the file's name is its own temporary name, or both name the same file; busy: a file
// another run holds for this file; in_use: one another run holds for another file of the same
// temporary name; finished: a regular file of the user's whose bytes the named file's are a
// proper prefix of; copy: a regular file of the user's with the named file's bytes; other_file:
// one whose record says it was left for another file of the same temporary name; foreign:
// another user's, in a directory where only they may move it; other:
// anything else, another user's file too, and one whose record says it was made from the named
// file as it still is.
enum class Leftover { none, own_name, busy, in_use, finished, copy, other_file, foreign, other };

// Judges the temporary name of `name` against the open named file, which it reads without
// moving the descriptor's offset. The temporary file is opened without blocking and without
// following a link, and left as it was.
Leftover judge_leftover(const char* name, const char* temp, sys::File input_fd);

// For a named file that is missing: busy for a regular file under the temporary name that
// another run holds, other_file for one whose record names another file, finished for one of
// the user's that none holds; none otherwise.
Leftover judge_orphan(const char* name, const char* temp);

// The advice line on what stands under the temporary name, after the message about the file,
// and the fatal outcome.
FileResult advise(const char* name, const char* temp, Leftover leftover);

// This run's own copy-back failed with the finished result under the temporary name: the line
// to rename it to the name, or, when a file stands under the name now, to a free name; and the
// fatal outcome.
FileResult advise_own_result(const char* name, const char* temp);

// The named file could not be opened: why, and what its temporary name holds if that helps. A
// file open for writing elsewhere is left as it is and the run goes on.
FileResult refused(const char* name, const char* temp, Refusal why);

} // namespace driver
