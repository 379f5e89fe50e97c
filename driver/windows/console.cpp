// The console on Windows. A line is read from a console with ReadConsoleW, a line a read, and
// from a pipe or a file a byte at a time, so that what is left is where the next reader finds
// it. Standard input, output and error are binary. Ctrl-C, Ctrl-Break and the console's closing
// are the ending signals: the handler, which the system runs on a thread of its own, cleans up,
// gives the console its mode back and ends the run, unless they are held back meanwhile.
#include "driver/console.hpp"

#include "cipher/system.hpp"

#include "driver/windows/native.hpp"

#include <array>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <string>

namespace driver {

namespace {

constexpr int STANDARD_COUNT = 3;
// How a run ended by Ctrl-C ends on Windows.
constexpr UINT ENDED_BY_CONSOLE = 0xC000013A;
constexpr std::size_t CONSOLE_READ_SIZE = 256;
constexpr unsigned char DELETE_CHARACTER = 0x7F;
constexpr unsigned char SPACE = 0x20;
constexpr unsigned char C1_LEAD = 0xC2;
constexpr unsigned char C1_LAST = 0x9F;

// Whether each of the three standard descriptors is a console, once asked: -1 not yet asked.
std::array<int, STANDARD_COUNT> terminal_known = {-1, -1, -1};

// What a console read gave past the byte asked for, in UTF-8, for the next read:
// console_ahead[ahead_begin, ahead_end). A password's bytes may be among them: each byte is wiped
// as it is taken, and the UTF-16 it was converted from as soon as it is converted. A UTF-16 unit
// takes at most 3 bytes in UTF-8 (a pair of them, 4).
constexpr std::size_t CONSOLE_AHEAD_SIZE = 3 * CONSOLE_READ_SIZE;
std::array<char, CONSOLE_AHEAD_SIZE> console_ahead{};
std::size_t ahead_begin = 0;
std::size_t ahead_end = 0;

// The console's input mode as it was before echo_off or enter_ends_lines, while changed.
DWORD mode_before = 0;
bool mode_changed = false;
// The output code page as it was before the run set UTF-8.
UINT output_page_before = 0;

void (*clean_up_run)() = nullptr;

// The ending signals: held back between hold and release, and one waiting meanwhile.
CRITICAL_SECTION ending_lock;
bool held_back = false;
volatile LONG ending_waiting = 0;

HANDLE standard_handle(int fd) {
    return native::handle_of(fd);
}

void restore_console() {
    if (mode_changed) {
        (void)SetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), mode_before);
        mode_changed = false;
    }
    if (output_page_before != 0) {
        (void)SetConsoleOutputCP(output_page_before);
    }
}

[[noreturn]] void end_run() {
    if (clean_up_run != nullptr) {
        clean_up_run();
    }
    restore_console();
    (void)TerminateProcess(GetCurrentProcess(), ENDED_BY_CONSOLE);
    ExitProcess(ENDED_BY_CONSOLE); // not reached
}

BOOL WINAPI on_console_event(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT &&
        event != CTRL_LOGOFF_EVENT && event != CTRL_SHUTDOWN_EVENT) {
        return FALSE;
    }
    EnterCriticalSection(&ending_lock);
    if (held_back) {
        ending_waiting = 1;
        LeaveCriticalSection(&ending_lock);
        return TRUE; // taken when released
    }
    end_run();
}

// Reads one byte of a pipe or a file: 1, 0 at its end, -1 on failure.
int read_byte(int fd, char& byte) {
    DWORD got = 0;
    if (ReadFile(standard_handle(fd), &byte, 1, &got, nullptr) == 0) {
        return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
    }
    return got == 1 ? 1 : 0;
}

// Reads one byte of the console, a line at a time: 1, 0 at its end (Ctrl-Z), -1 on failure.
int read_console_byte(int fd, char& byte) {
    while (ahead_begin == ahead_end) {
        std::array<wchar_t, CONSOLE_READ_SIZE> typed{};
        DWORD got = 0;
        const bool read =
            ReadConsoleW(standard_handle(fd), typed.data(), CONSOLE_READ_SIZE, &got, nullptr) != 0;
        constexpr wchar_t END_OF_FILE_KEY = 0x1A; // Ctrl-Z at the start of a line
        const bool ended = read && (got == 0 || typed[0] == END_OF_FILE_KEY);
        const int length =
            read && !ended
                ? WideCharToMultiByte(CP_UTF8, 0, typed.data(), static_cast<int>(got),
                                      console_ahead.data(), static_cast<int>(console_ahead.size()),
                                      nullptr, nullptr)
                : 0;
        cipher::detail::wipe(typed.data(), sizeof typed);
        if (!read || (!ended && length <= 0)) {
            return -1;
        }
        if (ended) {
            return 0;
        }
        ahead_begin = 0;
        ahead_end = static_cast<std::size_t>(length);
    }
    byte = console_ahead.at(ahead_begin);
    cipher::detail::wipe(&console_ahead.at(ahead_begin), 1);
    ++ahead_begin;
    return 1;
}

// Reads one line, keeping its first `room` bytes in `kept`; carriage returns are dropped
// wherever they are (a console ends its lines with one and a line feed). The line's length,
// or END_OF_INPUT.
long read_line(int fd, char* kept, std::size_t room) {
    const bool console = is_terminal(fd);
    std::size_t count = 0;
    bool any = false;
    for (;;) {
        char byte = 0;
        const int got = console ? read_console_byte(fd, byte) : read_byte(fd, byte);
        if (got < 0) {
            return END_OF_INPUT;
        }
        if (got == 0) {
            return any ? static_cast<long>(count) : END_OF_INPUT;
        }
        any = true;
        if (byte == '\n') {
            return static_cast<long>(count);
        }
        if (byte == '\r') {
            continue;
        }
        if (count < room) {
            kept[count] = byte;
        }
        ++count;
    }
}

void change_console(bool quiet) {
    if (!is_terminal(STANDARD_INPUT)) {
        return;
    }
    auto* const input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (!mode_changed) {
        if (GetConsoleMode(input, &mode) == 0) {
            return;
        }
        mode_before = mode;
    }
    mode = mode_before | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT | ENABLE_ECHO_INPUT;
    if (quiet) {
        mode &= ~static_cast<DWORD>(ENABLE_ECHO_INPUT);
    }
    mode_changed = SetConsoleMode(input, mode) != 0 || mode_changed;
}

// The length of the UTF-8 character that starts at `at`, with `left` bytes there, or 0 where
// no whole character does.
std::size_t character_length(const unsigned char* at, std::size_t left) {
    constexpr unsigned char CONTINUATION_MASK = 0xC0;
    constexpr unsigned char CONTINUATION = 0x80;
    constexpr unsigned char TWO = 0xC2;
    constexpr unsigned char THREE = 0xE0;
    constexpr unsigned char FOUR = 0xF0;
    constexpr unsigned char PAST = 0xF5;
    std::size_t length = 0;
    if (at[0] < CONTINUATION) {
        return 1;
    }
    if (at[0] >= TWO && at[0] < THREE) {
        length = 2;
    } else if (at[0] >= THREE && at[0] < FOUR) {
        length = 3;
    } else if (at[0] >= FOUR && at[0] < PAST) {
        length = 4;
    } else {
        return 0;
    }
    if (length > left) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((at[i] & CONTINUATION_MASK) != CONTINUATION) {
            return 0;
        }
    }
    return length;
}

} // namespace

long read_answer_line(int fd, char* line) {
    const long count = read_line(fd, line, ANSWER_LINE_SIZE - 1);
    if (count == END_OF_INPUT) {
        line[0] = '\0';
        return END_OF_INPUT;
    }
    const std::size_t kept = std::min(static_cast<std::size_t>(count), ANSWER_LINE_SIZE - 1);
    line[kept] = '\0';
    return static_cast<long>(kept);
}

long read_entry(int fd, char* kept, std::size_t room) {
    const long count = read_line(fd, kept, room);
    if (count == END_OF_INPUT) {
        return END_OF_INPUT;
    }
    return static_cast<long>(std::min(static_cast<std::size_t>(count), room));
}

bool is_terminal(int fd) {
    if (fd >= 0 && fd < STANDARD_COUNT && terminal_known.at(fd) >= 0) {
        return terminal_known.at(fd) != 0;
    }
    DWORD mode = 0;
    const bool console = GetConsoleMode(standard_handle(fd), &mode) != 0;
    if (fd >= 0 && fd < STANDARD_COUNT) {
        terminal_known.at(fd) = console ? 1 : 0;
    }
    return console;
}

void forget_descriptors() {
    terminal_known = {-1, -1, -1};
    cipher::detail::wipe(console_ahead.data(), console_ahead.size());
    ahead_begin = 0;
    ahead_end = 0;
}

std::string shown_name(int fd, const char* name) {
    if (!is_terminal(fd)) {
        return name;
    }
    std::string shown;
    const auto* at = reinterpret_cast<const unsigned char*>(name);
    std::size_t left = std::strlen(name);
    while (left > 0) {
        const std::size_t length = character_length(at, left);
        const bool control = length == 1 && (at[0] < SPACE || at[0] == DELETE_CHARACTER);
        const bool c1 = length == 2 && at[0] == C1_LEAD && at[1] <= C1_LAST;
        if (length == 0 || control || c1) {
            shown += '?';
            at += length == 0 ? 1 : length;
            left -= length == 0 ? 1 : length;
            continue;
        }
        shown.append(reinterpret_cast<const char*>(at), length);
        at += length;
        left -= length;
    }
    return shown;
}

void set_up_console(void (*clean_up)()) {
    forget_descriptors();
    for (int fd = STANDARD_INPUT; fd <= STANDARD_ERROR; ++fd) {
        (void)_setmode(fd, _O_BINARY);
    }
    if (is_terminal(STANDARD_OUTPUT) || is_terminal(STANDARD_ERROR)) {
        output_page_before = GetConsoleOutputCP();
        (void)SetConsoleOutputCP(CP_UTF8);
        (void)std::atexit([] {
            if (output_page_before != 0) {
                (void)SetConsoleOutputCP(output_page_before);
            }
        });
    }
    if (is_terminal(STANDARD_OUTPUT)) {
        (void)std::setvbuf(stdout, nullptr, _IONBF, 0);
    }
    (void)std::setvbuf(stderr, nullptr, _IONBF, 0);
    clean_up_run = clean_up;
    InitializeCriticalSection(&ending_lock);
    (void)SetConsoleCtrlHandler(on_console_event, TRUE);
}

void echo_off() {
    change_console(true);
}

void enter_ends_lines() {
    change_console(false);
}

void terminal_as_before() {
    if (mode_changed) {
        (void)SetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), mode_before);
        mode_changed = false;
    }
}

void hold_ending_signals() {
    EnterCriticalSection(&ending_lock);
    held_back = true;
    LeaveCriticalSection(&ending_lock);
}

void release_ending_signals() {
    EnterCriticalSection(&ending_lock);
    held_back = false;
    if (ending_waiting != 0) {
        end_run();
    }
    LeaveCriticalSection(&ending_lock);
}

bool ending_signal_pending() {
    return ending_waiting != 0;
}

} // namespace driver
