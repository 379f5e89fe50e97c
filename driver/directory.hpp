#pragma once
// The directory that holds a file, its temporary file and the new file, opened once when the
// file's turn comes and held until the file is done: every later call on those three names is
// made relative to it, so that renaming or replacing any directory of the path meanwhile changes
// nothing of where the run reads, writes and deletes. Async-signal-safe readers.
#include "driver/system.hpp"

#include <string>

namespace driver {

// How holding the directory of a path went: held; no such directory (or a component is no
// directory); a directory that may be searched but not read, so that nothing made in it can be
// put on disk; or refused for another reason.
enum class Hold { held, missing, unreadable, refused };

// Opens the directory part of `path` (up to its last '/', or "." without one) and holds it,
// letting go of one held before; the working directory ("."), once opened, is held for the rest
// of the run. Where it is not held, `error` tells why.
Hold hold_directory(const char* path, sys::Error& error);

// The held directory's descriptor, or -1.
sys::File held_directory();

// Lets the held directory go, if one is held (closed, unless it is the working directory).
void release_directory();

// The directory of a path as the user would name it: its directory part less the last '/' ("/"
// for a name in the root), or "." for a name without one.
std::string directory_name(const char* path);

// The directory part of a path as given: up to and including its last '/', or nothing.
std::string directory_part(const char* path);

// The last component of a path, as it is looked up in the held directory: what follows its last
// '/', or "." for a path that ends in '/' (the directory itself).
const char* last_component(const char* path);

} // namespace driver
