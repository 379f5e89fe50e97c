#include "driver/console.hpp"

#include <array>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <string.h> // NOLINT(modernize-deprecated-headers): explicit_bzero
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

termios saved_mode{};   // the terminal as the user has it, while a read has it changed
termios reading_mode{}; // the same as the read has it
volatile sig_atomic_t mode_is_changed = 0;
void do_nothing() {}
void (*ending_clean_up)() = do_nothing; // what an ending signal does first
struct sigaction previous_stop_action {};
sigset_t mask_before_hold{}; // the signal mask that release_ending_signals puts back

enum class ByteRead { byte, end, failed };

ByteRead read_byte(int fd, char& c) {
    for (;;) {
        const ssize_t got = read(fd, &c, 1);
        if (got == 1) {
            return ByteRead::byte;
        }
        if (got == 0) {
            return ByteRead::end;
        }
        if (errno != EINTR) {
            return ByteRead::failed;
        }
    }
}

// Reads one line through its end, or to the end of the input, keeping its first `room` bytes
// that are not carriage returns in `kept` (their count in `count`) and dropping the line's end
// and the rest of the line. A line ends at a line feed, and at a terminal at a carriage return
// too, which is what Enter sends there when the terminal does not translate it. Returns
// `count`, or END_OF_INPUT when the input ends before any byte of the line or any read of it
// fails: a line cut short by a failure is not the one typed.
long read_line(int fd, char* kept, std::size_t room, std::size_t& count) {
    count = 0;
    bool any = false;
    const bool at_terminal = isatty(fd) != 0;
    char c = 0;
    ByteRead got = ByteRead::byte;
    while ((got = read_byte(fd, c)) == ByteRead::byte) {
        any = true;
        if (c == LINE_FEED || (at_terminal && c == CARRIAGE_RETURN)) {
            break;
        }
        if (c != CARRIAGE_RETURN && count < room) {
            kept[count++] = c;
        }
    }
    explicit_bzero(&c, sizeof c); // the last byte of a password entry may be in it
    return any && got != ByteRead::failed ? static_cast<long>(count) : END_OF_INPUT;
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
// goes on here with the terminal as the read had it.
void restore_and_raise(int sig) {
    const int saved_errno = errno;
    if (is_ending(sig)) {
        ending_clean_up();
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
    }
    guard(sig);
    errno = saved_errno;
}

// At a terminal on descriptor 0: the terminal as a read of a line needs it, echo off when
// `quiet`, and carriage returns read as line feeds where a line would end only at a line feed.
// Nothing is changed when nothing needs to be.
void change_terminal(bool quiet) {
    if (isatty(STDIN_FILENO) == 0 || tcgetattr(STDIN_FILENO, &saved_mode) != 0) {
        return;
    }
    reading_mode = saved_mode;
    if (quiet) {
        reading_mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    }
    const bool whole_lines = (saved_mode.c_lflag & ICANON) != 0;
    if (whole_lines && (saved_mode.c_iflag & (ICRNL | IGNCR)) == 0) {
        reading_mode.c_iflag |= ICRNL;
    } else if (!quiet) {
        return;
    }
    // The handler comes first, so that no stop finds the terminal changed and unguarded.
    sigaction(SIGTSTP, nullptr, &previous_stop_action);
    if (previous_stop_action.sa_handler != SIG_IGN) {
        guard(SIGTSTP);
    }
    mode_is_changed = 1;
    tcsetattr(STDIN_FILENO, TCSANOW, &reading_mode);
}

} // namespace

long read_answer_line(int fd, char* line) {
    std::size_t kept = 0;
    const long got = read_line(fd, line, ANSWER_LINE_SIZE - 1, kept);
    line[kept] = '\0';
    return got;
}

long read_entry(int fd, char* kept, std::size_t room) {
    std::size_t count = 0;
    return read_line(fd, kept, room, count);
}

std::string shown_name(int fd, const char* name) {
    if (isatty(fd) == 0) {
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
    if (isatty(STDOUT_FILENO) != 0) {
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
