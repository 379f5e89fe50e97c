#include "driver/console.hpp"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string.h> // NOLINT(modernize-deprecated-headers): explicit_bzero
#include <termios.h>
#include <unistd.h>

namespace driver {

namespace {

constexpr char LINE_FEED = '\n';
constexpr char CARRIAGE_RETURN = '\r';
constexpr unsigned char FIRST_PRINTABLE = 0x20; // the control characters lie below it
constexpr unsigned char DELETE = 0x7F;          // and this one control character above
constexpr char SHOWN_FOR_CONTROL = '?';

// Signals whose default effect ends the run; SIGTSTP's stops it, with the terminal given back.
constexpr std::array<int, 4> ENDING_SIGNALS = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// Signals whose default effect would end the run in the middle of a write.
constexpr std::array<int, 2> IGNORED_SIGNALS = {SIGPIPE, SIGXFSZ};

termios saved_mode{}; // the terminal as it was before echo went off
termios quiet_mode{}; // the same without ECHO
volatile sig_atomic_t echo_is_off = 0;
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

// Reads one line through its line feed, or to the end of the input, keeping its first `room`
// bytes that are not carriage returns in `kept` (their count in `count`) and dropping the line
// feed and the rest of the line. Returns `count`, or END_OF_INPUT when the input ends before any
// byte of the line or any read of it fails: a line cut short by a failure is not the one typed.
long read_line(int fd, char* kept, std::size_t room, std::size_t& count) {
    count = 0;
    bool any = false;
    char c = 0;
    ByteRead got = ByteRead::byte;
    while ((got = read_byte(fd, c)) == ByteRead::byte) {
        any = true;
        if (c == LINE_FEED) {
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

void restore_and_raise(int sig);

void guard(int sig) {
    struct sigaction action {};
    action.sa_handler = restore_and_raise;
    action.sa_mask = guarded_set();
    sigaction(sig, &action, nullptr);
}

// Async-signal-safe.
void restore_terminal() {
    if (echo_is_off != 0) {
        // Keys typed and not yet read would go to whoever reads the terminal next, the shell.
        tcflush(STDIN_FILENO, TCIFLUSH);
        tcsetattr(STDIN_FILENO, TCSANOW, &saved_mode);
    }
}

// Async-signal-safe throughout. An ending signal first deletes the incomplete temporary file.
// The raised signal stays blocked until the mask is lifted, and then takes its default effect:
// the end of the process, or a stop, after which the process goes on here with echo as before.
void restore_and_raise(int sig) {
    const int saved_errno = errno;
    if (sig != SIGTSTP) {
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
    if (echo_is_off != 0) {
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet_mode);
    }
    guard(sig);
    errno = saved_errno;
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
    std::string shown(name);
    if (isatty(fd) != 0) {
        for (char& c : shown) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte < FIRST_PRINTABLE || byte == DELETE) {
                c = SHOWN_FOR_CONTROL;
            }
        }
    }
    return shown;
}

void set_up_console(void (*clean_up)()) {
    ending_clean_up = clean_up; // before any handler that calls it is in place
    for (const int sig : IGNORED_SIGNALS) {
        (void)signal(sig, SIG_IGN); // cannot fail for a valid signal number
    }
    // A signal ignored by whoever started the run stays ignored.
    for (const int sig : ENDING_SIGNALS) {
        struct sigaction before {};
        sigaction(sig, nullptr, &before);
        if (before.sa_handler != SIG_IGN) {
            guard(sig);
        }
    }
    if (isatty(STDOUT_FILENO) != 0) {
        // A stream left buffered still works; nothing to report.
        (void)std::setvbuf(stdout, nullptr, _IONBF, 0);
    }
    (void)std::setvbuf(stderr, nullptr, _IONBF, 0);
}

void echo_off() {
    if (isatty(STDIN_FILENO) == 0 || tcgetattr(STDIN_FILENO, &saved_mode) != 0) {
        return;
    }
    quiet_mode = saved_mode;
    quiet_mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // The handler comes first, so that no stop finds echo off and the terminal unguarded.
    sigaction(SIGTSTP, nullptr, &previous_stop_action);
    if (previous_stop_action.sa_handler != SIG_IGN) {
        guard(SIGTSTP);
    }
    echo_is_off = 1;
    tcsetattr(STDIN_FILENO, TCSANOW, &quiet_mode);
}

void echo_on() {
    if (echo_is_off == 0) {
        return;
    }
    // Held back while the terminal and the stop's handler are put back, a signal then finds both
    // as they were before echo_off, and a stop cannot switch echo off again after its restoring.
    const sigset_t guarded = guarded_set();
    sigset_t before{};
    sigprocmask(SIG_BLOCK, &guarded, &before);
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_mode);
    sigaction(SIGTSTP, &previous_stop_action, nullptr);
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
