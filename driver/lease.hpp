#pragma once
// A read lease on the named file from its opening to its deletion: the kernel grants it only
// while no process has the file open for writing (a descriptor or a shared mapping), and breaks
// it when one opens it so. A broken lease is let go at once, so that the other program does not
// wait for this run, and the file then counts as changed; but for the last moments before the
// new file takes the name (keep_lease_on_break).
#include "driver/system.hpp"

namespace driver {

// granted: held on fd; open_elsewhere: refused, someone has the file open for writing; none: the
// file system grants no lease (NFS, FUSE) or this user may take none, so that only the file's
// size and times tell whether it changed.
enum class Lease { granted, open_elsewhere, none };

// Takes a read lease on fd, open for reading, letting go of one held before.
Lease take_lease(sys::File fd);

// With `keep`, until the lease is let go or this is called again, a break no longer lets it go at
// once: the writer's open waits for drop_lease, which comes once the new file has the name or the
// file is left as it is, so that no write reaches the old file unseen. Otherwise a break lets the
// writer go on at once (the file then counts as changed, and stays).
void keep_lease_on_break(bool keep);

// Whether the lease taken last was broken since, or is being broken now: someone opened the file
// for writing.
bool lease_broken();

// Lets the lease go, if one is held.
void drop_lease();

} // namespace driver
