#pragma once
// What a run leaves to its end. Where a file system logs its changes in order, a replaced file's
// last steps (the exchange, the deletions after the new file took the name) are not synced one
// by one: the next file's sync there puts them on disk, and one sync of each such file system
// before the run ends puts on disk whatever is left, so that no power cut after the run brings
// an original back.
#include "driver/messages.hpp"

#include <cstdint>

namespace driver {

// The held directory's file system, on `device`, that of the file `name`, to be synced before the
// run ends: once, however many of the run's files are there.
void sync_at_run_end(const char* name, std::uint64_t device);

// Syncs each file system kept for the run's end, and forgets them; false, with the directory
// whose file system could not be synced and why, if one could not (the results there may not
// survive a power cut).
bool sync_file_systems_kept(Reason& failure);

} // namespace driver
