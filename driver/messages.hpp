#pragma once
// Every message the program writes to standard error, and the outcome of one file. A message
// takes the one or two names it is written with, in the order its text names them; a message
// that cannot be written is not reported.
#include <cstddef>
#include <cstdio>
#include <string>

namespace driver {

inline constexpr int EXIT_DONE = 0;
inline constexpr int EXIT_FATAL = 1;

// The advice lines follow a message about the file and say what stands under the temporary
// name and what to do with it: busy (the file name) and temp_in_use (the temporary name) for
// another run's files; finished_elsewhere, copy_left (the temporary name, then the file name)
// for what an interrupted run left; finished_here and name_taken (the temporary name, then the
// file name) for this run's own result after its copy-back failed; as_it_was (the file name,
// then the temporary name) for anything else; left_for_other_file (the temporary name, then the
// file it was left for) for another file's leftover; foreign_temp (the temporary name, then its
// owner) for another user's that this user cannot move. changed, open_elsewhere and
// locked_elsewhere take the file name.
enum class Message {
    usage,
    cant_read,
    would_overwrite,
    cant_write,
    io_error,
    end_of_input,
    wrong_password,
    busy,
    finished_elsewhere,
    copy_left,
    as_it_was,
    temp_in_use,
    finished_here,
    name_taken,
    changed,
    open_elsewhere,
    left_for_other_file,
    foreign_temp,
    locked_elsewhere,
};

// The system's reason for a failure that a message reports: the file or directory the failed
// call was made on, as the user names it, and the call's error number (0: the system gave none).
// A report of cant_read, cant_write or io_error given one writes it on the line after its own,
// as "NAME: REASON" with REASON as strerror gives it.
struct Reason {
    std::string about;
    int error = 0;
};

void report(Message message, const char* name, const Reason& reason = {});
void report(Message message, const char* first, const char* second, const Reason& reason = {});

// Writes `text` to `stream` in one call, so that a line reaches a console whole: a console may
// show a character whose bytes came in two writes as two wrong ones.
void print_whole(std::FILE* stream, const std::string& text);

// `kalmo --help`: the usage text and where the manual is; `kalmo --version`: "kalmo VERSION".
// Each writes to standard output and gives the exit status: EXIT_FATAL if it could not be written.
int print_help();
int print_version();

// One file's outcome: done, left unchanged with a reported reason (the run goes on, and ends
// with `status`), or fatal, after which the run ends at once with `status`.
struct FileResult {
    bool fatal;
    int status;
};

inline constexpr FileResult DONE = {false, EXIT_DONE};
inline constexpr FileResult UNCHANGED = {false, EXIT_FATAL};
inline constexpr FileResult FATAL = {true, EXIT_FATAL};

// Reports the message and gives the fatal outcome.
FileResult fatal(Message message, const char* name, const Reason& reason = {});
FileResult fatal(Message message, const char* first, const char* second, const Reason& reason = {});

} // namespace driver
