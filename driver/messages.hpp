#pragma once
// Every message the program writes to standard error, and the outcome of one file. Each message
// takes the one name it is written with; a message that cannot be written is not reported.
#include <cstddef>

namespace driver {

inline constexpr int EXIT_DONE = 0;
inline constexpr int EXIT_FATAL = 1;

enum class Message {
    usage,
    cant_read,
    would_overwrite,
    cant_write,
    io_error,
    end_of_input,
    wrong_password,
};

void report(Message message, const char* name);

// One file's outcome: done, left unchanged with a reported reason (the run goes on, and ends
// with `status`), or fatal, after which the run ends at once with `status`.
struct FileResult {
    bool fatal;
    int status;
};

inline constexpr FileResult DONE = {false, EXIT_DONE};
inline constexpr FileResult UNCHANGED = {false, EXIT_FATAL};

// Reports the message and gives the fatal outcome.
FileResult fatal(Message message, const char* name);

} // namespace driver
