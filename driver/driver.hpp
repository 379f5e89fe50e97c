#pragma once
// The command driver: for each file named on the command line, the mode question, a password
// typed twice alike, the file cipher pass into the temporary file, and the copy-back that puts
// the result in the file's place. The named file is deleted only once the pass's output is on
// disk, and the temporary file only once the copy-back is complete. Only the driver prints, and
// only run() chooses the exit status; nothing here exits the process.
#include <cstddef>
#include <string>
#include <sys/types.h>

namespace driver {

inline constexpr std::size_t PASSWORD_MAX = 8;         // characters of an entry that count
inline constexpr std::size_t PASSWORD_READ_SIZE = 256; // most bytes one password read takes
inline constexpr std::size_t ANSWER_LINE_SIZE = 200;   // the answer keeps this less one
inline constexpr char TEMP_SUFFIX[] = ".$$$";
inline constexpr mode_t TEMP_MODE = 0600; // the temporary file is the owner's alone
inline constexpr int EXIT_DONE = 0;
inline constexpr int EXIT_FATAL = 1;

// One file's outcome: done (also after an I/O error of the pass, which was reported), or fatal,
// after which the run ends at once with `status`.
struct FileResult {
    bool fatal;
    int status;
};

// The file name up to, not including, its first '.' (anywhere in the name, a directory part
// too), followed by TEMP_SUFFIX; a name without '.' keeps all its characters.
std::string temp_name_for(const char* file_name);

// Treats one file, from its temporary name to the deletion of its temporary file, reading the
// dialogue from descriptor 0. Not reentrant: it fills filepass::job.
FileResult run_file(const char* name);

// The whole run over argv[1] .. argv[argc - 1]; returns the process's exit status.
int run(int argc, char** argv);

} // namespace driver
