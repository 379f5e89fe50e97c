#include "driver/console.hpp"

#include <array>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <fcntl.h>
#include <poll.h>
#include <string.h> // NOLINT(modernize-deprecated-headers): explicit_bzero
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace driver {

namespace {

constexpr char LINE_FEED = '\n';
constexpr char CARRIAGE_RETURN = '\r';
constexpr char SHOWN_FOR_UNPRINTABLE = '?';

// The catchable signals whose default effect ends the run, those of them this system has;
// SIGTSTP's stops it, with the terminal given back.
constexpr auto ENDING_SIGNALS = std::to_array<int>({
    SIGINT,
    SIGTERM,
    SIGHUP,
    SIGQUIT,
    SIGUSR1,
    SIGUSR2,
    SIGALRM,
    SIGVTALRM,
    SIGPROF,
#ifdef SIGIO
    SIGIO, // SIGPOLL where both exist
#elif defined(SIGPOLL)
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
    SIGXCPU,
    SIGSYS,
});
// Signals of a fault in the program itself: the terminal is given back, and nothing is
// deleted, since the run's own state cannot be trusted any more.
constexpr auto CRASH_SIGNALS =
    std::to_array<int>({SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP});
// Signals whose default effect would end the run in the middle of a write.
constexpr std::array<int, 2> IGNORED_SIGNALS = {SIGPIPE, SIGXFSZ};

// The terminal's state, file-scope because the ending signals' handler and the stop handler put
// the terminal back from it, and run the clean-up the driver set, at any moment of the run.
termios saved_mode{};   // the terminal as the user has it, while a read has it changed
termios reading_mode{}; // the same as the read has it
volatile sig_atomic_t mode_is_changed = 0;
void do_nothing() {}
void (*ending_clean_up)() = do_nothing; // what an ending signal does first
struct sigaction previous_stop_action {};
sigset_t mask_before_hold{}; // the signal mask that release_ending_signals puts back

// What standard input is, which decides how much of it a read may take: a line of a terminal
// in canonical mode is all one read gives; a file's offset can be set back to just past the line
// used; a pipe cannot give anything back, so a byte at a time is all that may be taken from it,
// or the next reader of the same input (a script's own `read` after the run) would miss the
// bytes read ahead.
enum class Source { unknown, terminal, seekable, stream };

constexpr int STANDARD_DESCRIPTORS = 3; // 0, 1 and 2, whose kind is learnt once a run
constexpr int KIND_UNKNOWN = -1;
std::array<int, STANDARD_DESCRIPTORS> terminal_kind = {KIND_UNKNOWN, KIND_UNKNOWN, KIND_UNKNOWN};

// The one reader of the dialogue's input for the whole run, which spans the files (standard input
// is the run's, not a file's): bytes read and not yet used are
// ahead[ahead_begin, ahead_end), so that nothing taken for one line is lost to the next.
constexpr std::size_t READ_AHEAD_SIZE = 4096;
int input_fd = -1;
Source input_source = Source::unknown;
off_t input_end_offset = 0;  // seekable: the file offset just past the last byte in `ahead`
off_t input_told_offset = 0; // seekable: the descriptor's own offset, as last set
std::array<char, READ_AHEAD_SIZE> ahead{};
std::size_t ahead_begin = 0;
std::size_t ahead_end = 0;

volatile sig_atomic_t echo_is_off = 0;       // the terminal's echo switched off by the read
volatile sig_atomic_t stopped_meanwhile = 0; // a stop came and went while the terminal was changed

enum class Fill { bytes, end, failed, stopped };

void drop_read_ahead() {
    explicit_bzero(ahead.data(), ahead.size()); // password bytes may be among them
    ahead_begin = 0;
    ahead_end = 0;
}

void select_input(int fd) {
    if (fd == input_fd && input_source != Source::unknown) {
        return;
    }
    drop_read_ahead();
    input_fd = fd;
    if (is_terminal(fd)) {
        input_source = Source::terminal;
        return;
    }
    // Only a regular file or a disk is read ahead: what else seeks (a device such as
    // /dev/null) may not read at an offset. A descriptor that cannot be asked is a stream.
    struct stat status {};
    input_source = Source::stream;
    if (fstat(fd, &status) == 0 && (S_ISREG(status.st_mode) || S_ISBLK(status.st_mode))) {
        const off_t at = lseek(fd, 0, SEEK_CUR);
        if (at >= 0) {
            input_source = Source::seekable;
            input_end_offset = at;
            input_told_offset = at;
        }
    }
}

// At a terminal, waits for input with the stop let through only inside the wait, so that a stop
// and continuation is never missed between the check and the wait.
Fill fill_from_terminal() {
    sigset_t stop{};
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    sigset_t before{};
    sigprocmask(SIG_BLOCK, &stop, &before);
    Fill result = Fill::failed;
    for (;;) {
        if (stopped_meanwhile != 0) {
            result = Fill::stopped;
            break;
        }
        pollfd ready = {input_fd, POLLIN, 0};
        if (ppoll(&ready, 1, nullptr, &before) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        const ssize_t got = read(input_fd, ahead.data(), ahead.size());
        if (got > 0) {
            ahead_end = static_cast<std::size_t>(got);
            result = Fill::bytes;
            break;
        }
        if (got == 0) {
            result = Fill::end;
            break;
        }
        if (errno != EINTR) {
            break;
        }
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
    return result;
}

// Reads more of the input into the empty read-ahead buffer.
Fill fill() {
    ahead_begin = 0;
    ahead_end = 0;
    if (input_source == Source::terminal) {
        return fill_from_terminal();
    }
    for (;;) {
        // A file is read at an offset, which leaves its descriptor's own where the last line ended.
        const ssize_t got = input_source == Source::seekable
                                ? pread(input_fd, ahead.data(), ahead.size(), input_end_offset)
                                : read(input_fd, ahead.data(), 1);
        if (got > 0) {
            ahead_end = static_cast<std::size_t>(got);
            input_end_offset += got;
            return Fill::bytes;
        }
        if (got == 0) {
            return Fill::end;
        }
        if (errno != EINTR) {
            return Fill::failed;
        }
    }
}

// Sets a file's offset just past the bytes used, for whoever reads the same input next.
void give_back_read_ahead() {
    if (input_source != Source::seekable) {
        return;
    }
    const off_t used_to = input_end_offset - static_cast<off_t>(ahead_end - ahead_begin);
    if (used_to != input_told_offset && lseek(input_fd, used_to, SEEK_SET) == used_to) {
        input_told_offset = used_to;
    }
}

// Reads one line through its end, or to the end of the input, keeping its first `room` bytes
// that are not carriage returns in `kept` (their count in `count`) and dropping the line's end
// and the rest of the line. A line ends at a line feed, and at a terminal at a carriage return
// too, which is what Enter sends there when the terminal does not translate it. Returns
// `count`, END_OF_INPUT when the input ends before any byte of the line or any read of it
// fails (a line cut short by a failure is not the one typed), or STOPPED when a stop came
// meanwhile, the line then dropped with what was read ahead.
long read_line(int fd, char* kept, std::size_t room, std::size_t& count) {
    select_input(fd);
    count = 0;
    bool any = false;
    const bool at_terminal = input_source == Source::terminal;
    Fill got = Fill::bytes;
    bool ended = false;
    while (!ended) {
        if (at_terminal && stopped_meanwhile != 0) {
            got = Fill::stopped;
            break;
        }
        if (ahead_begin == ahead_end && (got = fill()) != Fill::bytes) {
            break;
        }
        any = true;
        const std::size_t from = ahead_begin;
        while (ahead_begin < ahead_end) {
            const char c = ahead[ahead_begin++];
            if (c == LINE_FEED || (at_terminal && c == CARRIAGE_RETURN)) {
                ended = true;
                break;
            }
            if (c != CARRIAGE_RETURN && count < room) {
                kept[count++] = c;
            }
        }
        explicit_bzero(&ahead[from], ahead_begin - from); // the line may be a password entry
    }
    if (got == Fill::stopped) {
        stopped_meanwhile = 0;
        drop_read_ahead();
        count = 0;
        return STOPPED;
    }
    give_back_read_ahead();
    return any && got != Fill::failed ? static_cast<long>(count) : END_OF_INPUT;
}

sigset_t ending_set() {
    sigset_t set{};
    sigemptyset(&set);
    for (const int sig : ENDING_SIGNALS) {
        sigaddset(&set, sig);
    }
    return set;
}

// The ending signals and the stop, each of whose handlers runs with all of them held.
sigset_t guarded_set() {
    sigset_t set = ending_set();
    sigaddset(&set, SIGTSTP);
    return set;
}

bool is_ending(int sig) {
    for (const int ending : ENDING_SIGNALS) {
        if (sig == ending) {
            return true;
        }
    }
    return false;
}

void restore_and_raise(int sig);

void guard(int sig) {
    struct sigaction action {};
    action.sa_handler = restore_and_raise;
    action.sa_mask = guarded_set();
    sigaction(sig, &action, nullptr);
}

// Async-signal-safe.
void restore_terminal() {
    if (mode_is_changed != 0) {
        // Keys typed and not yet read would go to whoever reads the terminal next, the shell.
        tcflush(STDIN_FILENO, TCIFLUSH);
        tcsetattr(STDIN_FILENO, TCSANOW, &saved_mode);
    }
}

// Async-signal-safe throughout. An ending signal first deletes the incomplete temporary file;
// a crash signal deletes nothing. The raised signal stays blocked until the mask is lifted, and
// then takes its default effect: the end of the process, or a stop, after which the process
// goes on here with the terminal as the read had it. A stop at an entry typed unseen ends its
// line on the screen first, since the Enter that would have is not echoed.
void restore_and_raise(int sig) {
    const int saved_errno = errno;
    if (is_ending(sig)) {
        ending_clean_up();
    }
    if (sig == SIGTSTP && mode_is_changed != 0 && echo_is_off != 0) {
        const char line_end = LINE_FEED;
        if (write(STDOUT_FILENO, &line_end, 1) < 0) {
            // The screen is no place to report to from here; the prompt comes again after.
        }
    }
    restore_terminal();
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    sigaction(sig, &default_action, nullptr);
    (void)raise(sig); // cannot fail for a valid signal number
    sigset_t only{};
    sigemptyset(&only);
    sigaddset(&only, sig);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    if (mode_is_changed != 0) {
        tcsetattr(STDIN_FILENO, TCSANOW, &reading_mode);
        if (sig == SIGTSTP) {
            stopped_meanwhile = 1;
        }
    }
    guard(sig);
    errno = saved_errno;
}

// At a terminal on descriptor 0: the terminal as a read of a line needs it whatever mode the
// user has it in: canonical, so that the line is edited as at a sane terminal; with the
// signal keys; echo off when `quiet`; and carriage returns read as line feeds where a line
// would end only at a line feed. Nothing is changed when nothing needs to be.
void change_terminal(bool quiet) {
    if (!is_terminal(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved_mode) != 0) {
        return;
    }
    reading_mode = saved_mode;
    reading_mode.c_lflag |= static_cast<tcflag_t>(ICANON | ISIG);
    if (quiet) {
        reading_mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    }
    if ((saved_mode.c_iflag & (ICRNL | IGNCR)) == 0) {
        reading_mode.c_iflag |= ICRNL;
    }
    if (!quiet && reading_mode.c_lflag == saved_mode.c_lflag &&
        reading_mode.c_iflag == saved_mode.c_iflag) {
        return;
    }
    // The handler comes first, so that no stop finds the terminal changed and unguarded.
    sigaction(SIGTSTP, nullptr, &previous_stop_action);
    if (previous_stop_action.sa_handler != SIG_IGN) {
        guard(SIGTSTP);
    }
    echo_is_off = quiet ? 1 : 0;
    stopped_meanwhile = 0;
    mode_is_changed = 1;
    tcsetattr(STDIN_FILENO, TCSANOW, &reading_mode);
}

} // namespace

long read_answer_line(int fd, char* line) {
    std::size_t kept = 0;
    long got = STOPPED;
    while (got == STOPPED) { // the answer is asked for once; a stop only drops what was typed
        got = read_line(fd, line, ANSWER_LINE_SIZE - 1, kept);
    }
    line[kept] = '\0';
    return got;
}

long read_entry(int fd, char* kept, std::size_t room) {
    std::size_t count = 0;
    return read_line(fd, kept, room, count);
}

bool is_terminal(int fd) {
    if (fd >= 0 && fd < STANDARD_DESCRIPTORS) {
        int& kind = terminal_kind.at(static_cast<std::size_t>(fd));
        if (kind == KIND_UNKNOWN) {
            kind = isatty(fd);
        }
        return kind != 0;
    }
    return isatty(fd) != 0;
}

void forget_descriptors() {
    terminal_kind.fill(KIND_UNKNOWN);
    drop_read_ahead();
    input_fd = -1;
    input_source = Source::unknown;
}

std::string shown_name(int fd, const char* name) {
    if (!is_terminal(fd)) {
        return name;
    }
    std::string shown;
    const char* rest = name;
    std::size_t left = std::strlen(name);
    std::mbstate_t state{};
    while (left > 0) {
        wchar_t wide = 0;
        const std::size_t took = std::mbrtowc(&wide, rest, left, &state);
        if (took == static_cast<std::size_t>(-1) || took == 0) {
            // A byte that begins no character: one mark for it, and the next byte starts afresh.
            shown += SHOWN_FOR_UNPRINTABLE;
            state = std::mbstate_t{};
            ++rest;
            --left;
        } else if (took == static_cast<std::size_t>(-2)) {
            shown += SHOWN_FOR_UNPRINTABLE; // a character cut short by the end of the name
            break;
        } else {
            if (std::iswprint(static_cast<std::wint_t>(wide)) != 0) {
                shown.append(rest, took);
            } else {
                shown += SHOWN_FOR_UNPRINTABLE;
            }
            rest += took;
            left -= took;
        }
    }
    return shown;
}

void set_up_console(void (*clean_up)()) {
    ending_clean_up = clean_up; // before any handler that calls it is in place
    forget_descriptors();       // a run in a process that ran before may have others on 0 to 2
    // Names are shown as the user's locale reads them; a locale that cannot be had leaves "C".
    (void)std::setlocale(LC_CTYPE, "");
    for (const int sig : IGNORED_SIGNALS) {
        (void)signal(sig, SIG_IGN); // cannot fail for a valid signal number
    }
    // A signal ignored by whoever started the run stays ignored. One the process handles already
    // stays handled as it was: a program starts with none, but a harness that runs the driver in
    // its own process (a fuzzer's timer) keeps its own.
    for (const int sig : ENDING_SIGNALS) {
        struct sigaction before {};
        sigaction(sig, nullptr, &before);
        if (before.sa_handler == SIG_DFL) { // a handler taking SA_SIGINFO is never SIG_DFL
            guard(sig);
        }
    }
    for (const int sig : CRASH_SIGNALS) {
        guard(sig);
    }
    if (is_terminal(STDOUT_FILENO)) {
        // A stream left buffered still works; nothing to report.
        (void)std::setvbuf(stdout, nullptr, _IONBF, 0);
    }
    (void)std::setvbuf(stderr, nullptr, _IONBF, 0);
}

void echo_off() {
    change_terminal(true);
}

void enter_ends_lines() {
    change_terminal(false);
}

void terminal_as_before() {
    if (mode_is_changed == 0) {
        return;
    }
    // Held back while the terminal and the stop's handler are put back, a signal then finds both
    // as they were before the change, and a stop cannot change the terminal again after its
    // restoring.
    const sigset_t guarded = guarded_set();
    sigset_t before{};
    sigprocmask(SIG_BLOCK, &guarded, &before);
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_mode);
    sigaction(SIGTSTP, &previous_stop_action, nullptr);
    mode_is_changed = 0;
    echo_is_off = 0;
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

void hold_ending_signals() {
    const sigset_t ending = ending_set();
    sigprocmask(SIG_BLOCK, &ending, &mask_before_hold);
}

void release_ending_signals() {
    sigprocmask(SIG_SETMASK, &mask_before_hold, nullptr);
}

bool ending_signal_pending() {
    sigset_t pending{};
    if (sigpending(&pending) != 0) {
        return false;
    }
    for (const int sig : ENDING_SIGNALS) {
        if (sigismember(&pending, sig) == 1) {
            return true;
        }
    }
    return false;
}

} // namespace driver
