#pragma once
// What stands under a file's temporary name, judged without changing it (the advice that tells
// the user what it is and what to do with it is the treatment's, treatment.cpp).
#include "driver/system.hpp"

#include <cstdint>
#include <string>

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

// What the judgement found, with whose it is where that is told: for other_file the last
// component of the file its record names, for foreign its owner.
struct Judged {
    Leftover kind = Leftover::none;
    std::string for_file{};
    std::uint32_t owner = 0;
};

// Judges the temporary name of `name` against the open named file, which it reads without
// moving the descriptor's offset. The temporary file is opened without blocking and without
// following a link, and left as it was.
Judged judge_leftover(const char* name, const char* temp, sys::File input_fd);

// For a named file that is missing: busy for a regular file under the temporary name that
// another run holds, other_file for one whose record names another file, finished for one of
// the user's that none holds; none otherwise.
Judged judge_orphan(const char* name, const char* temp);

// Whether all `size` bytes from offset 0 of both open files are alike.
bool same_start(sys::File a, sys::File b, std::uint64_t size);

} // namespace driver
