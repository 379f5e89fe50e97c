#pragma once
// A line on standard error, at a terminal only, while a long file is treated: the file, how much
// of it the pass has done, the speed and the time left, updated a few times a second once the
// file has taken more than about a second, and erased when the file is done or before any
// message, so that the screen ends as it would without it. Through a pipe or into a file
// nothing is written.
namespace driver {

// From here until end_progress(), the pass's progress on `name` is shown.
void start_progress(const char* name);

// Erases the line if one is shown; the progress of the file goes on being shown.
void erase_progress();

// Erases the line, if shown, and shows no more progress.
void end_progress();

} // namespace driver
