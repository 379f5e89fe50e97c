#pragma once
// The command driver: for each file named on the command line, the mode question, a password
// typed twice alike, the file cipher pass into the temporary file, and the copy-back that puts
// the result in the file's place. The named file is deleted only once the pass's output is on
// disk, and the temporary file only once the copy-back is complete. Only the driver prints, and
// only run() chooses the exit status; nothing here exits the process.
#include "driver/messages.hpp"

#include <string>

namespace driver {

inline constexpr char TEMP_SUFFIX[] = ".$$$";

// The file name's directory part as given (up to and including its last '/'), then its last
// component up to, not including, that component's first '.', then TEMP_SUFFIX: every spelling
// of a file in one directory names one temporary file, beside it.
std::string temp_name_for(const char* file_name);

// Treats one file, from its temporary name to the deletion of its temporary file, reading the
// dialogue from descriptor 0. Not reentrant: the pass and the held directory are one at a time.
FileResult run_file(const char* name);

// The whole run over argv[1] .. argv[argc - 1], with core files off and, on Linux, the process
// not dumpable, from before the first prompt; returns the process's exit status.
int run(int argc, char** argv);

} // namespace driver
