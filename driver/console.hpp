#pragma once
// The console underneath the dialogue. All lines of a run are read through one reader, so that
// what one read takes past its line is kept for the next, and what is left when the run ends is
// where the next reader of the same input finds it: a terminal gives a line a read, a file is
// read ahead and its offset set back to just past each line used, and a pipe, which cannot give
// bytes back, is read one byte at a time. A line ends at a line feed, and at a terminal at a
// carriage return too; other carriage returns are dropped as they are read and do not count.
#include <cstddef>
#include <string>

namespace driver {

// The standard input, output and error, as the functions below take them.
inline constexpr int STANDARD_INPUT = 0;
inline constexpr int STANDARD_OUTPUT = 1;
inline constexpr int STANDARD_ERROR = 2;

inline constexpr long END_OF_INPUT = -1;
inline constexpr long STOPPED = -2; // a stop and continuation came during a terminal's entry
inline constexpr std::size_t ANSWER_LINE_SIZE = 200; // the answer keeps this less one

// Reads one line, up to and including its line feed, keeping at most ANSWER_LINE_SIZE - 1
// characters in `line` (ANSWER_LINE_SIZE bytes, zero-terminated) and dropping the rest of the
// line. A last line without a line feed counts. Returns the characters kept, or END_OF_INPUT
// when the input ends before any byte of the line or any read of it fails.
long read_answer_line(int fd, char* line);

// Reads one whole line as a password entry, keeping its first `room` bytes in `kept` (that many
// bytes) and reading and dropping the line feed and the rest, so that nothing of a longer line
// is left for the next entry. A last line without a line feed counts. Returns the bytes kept, or
// END_OF_INPUT when the input ends before any byte of the line or any read of it fails, or
// STOPPED when the run was stopped and continued at a terminal meanwhile: what was typed is
// dropped, and the entry is to be prompted for again. Every buffer in which the reader holds the
// line's bytes (a read ahead, a console's own characters) is wiped as they are taken: only
// `kept`, the caller's, holds them after.
long read_entry(int fd, char* kept, std::size_t room);

// Whether fd is a terminal; for descriptors 0 to 2 asked once a run and remembered.
bool is_terminal(int fd);

// Forgets what was learnt of descriptors 0 to 2 and of the input, and drops what was read
// ahead: for a caller that puts other files on them between runs. set_up_console does it.
void forget_descriptors();

// `name` as it is to be written to descriptor fd: at a terminal each character that the user's
// locale does not print (C0 and C1 controls, DEL) and each byte that begins no character shown
// as '?', so that a name cannot move the cursor or rewrite what the screen shows; printable
// characters of any script as they are. Through a pipe or into a file exactly as given.
std::string shown_name(int fd, const char* name);

// Takes LC_CTYPE from the user's locale. Standard output unbuffered when it is a terminal;
// standard error unbuffered. SIGPIPE and SIGXFSZ ignored, so that a write they would end fails
// instead. From here on every catchable signal whose default effect ends the run (SIGINT,
// SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGIO, SIGPWR,
// SIGSTKFLT, SIGXCPU, SIGSYS, those the system has), unless ignored or handled already, calls
// `clean_up` (which must be async-signal-safe) and restores the terminal before taking its
// default effect; SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT and SIGTRAP restore the terminal
// alone.
void set_up_console(void (*clean_up)());

// At a terminal on descriptor 0, puts it in canonical mode with the signal keys, whatever mode
// the user has it in, so that Backspace, Ctrl-U, Ctrl-C and Ctrl-D work as at a sane terminal,
// until terminal_as_before() gives back the exact mode it had. echo_off() also switches echo
// off (ECHO alone, nothing typed ahead is dropped); enter_ends_lines() leaves echo as it is.
// Both have carriage returns read as line feeds meanwhile where the terminal ends a line only
// at a line feed, so that Enter ends the line there too. While the terminal is changed, an
// ending signal (see set_up_console) and SIGTSTP first discard what was typed and not yet read;
// SIGTSTP restores the terminal while the process is stopped, and with echo off ends the
// prompt's line first. Elsewhere all three do nothing.
void echo_off();
void enter_ends_lines();
void terminal_as_before();

// Holds the ending signals (see set_up_console) back until release_ending_signals(), which puts
// the signal mask back as it was and lets a held signal take its effect. Not nested.
void hold_ending_signals();
void release_ending_signals();

// Whether an ending signal is held back and waiting, so that a wait may end early for it.
bool ending_signal_pending();

} // namespace driver
