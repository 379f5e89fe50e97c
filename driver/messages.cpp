#include "driver/messages.hpp"

#include "driver/console.hpp"

#include <array>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace driver {

namespace {

// Indexed by Message.
constexpr std::array<const char*, 15> MESSAGE_FORMATS = {
    "Usage: kalmo <filename> [filename] ...\n",
    "Can't read %s.\n",
    "%s would be overwritten.\n",
    "Can't write %s.\n",
    "%s: I/O Error -- File unchanged\n",
    "%s: End of input -- File unchanged\n",
    "%s: Wrong password or not encrypted -- File unchanged\n",
    "%s is being treated by another run.\n",
    "%s holds the finished result of an interrupted run: rename it to %s.\n",
    "%s is a copy of %s left by an interrupted run: delete it.\n",
    "%s is as it was; %s is left from an interrupted run or is another file: move it away "
    "first.\n",
    "%s is in use by another run.\n",
    "%s holds the finished result: rename it to %s.\n",
    "%1$s holds the finished result, and %2$s is another file made meanwhile: rename %1$s to a "
    "free name.\n",
    "%s: Changed during the run -- File left as it is\n",
};

constexpr char MANUAL_POINTER[] = "See kalmo(1) for the whole manual.\n";
constexpr char VERSION_LINE[] = "kalmo " KALMO_VERSION "\n";

int print_out(const char* text) {
    return std::fputs(text, stdout) >= 0 && std::fflush(stdout) == 0 ? EXIT_DONE : EXIT_FATAL;
}

} // namespace

int print_help() {
    const std::string help =
        std::string(MESSAGE_FORMATS[static_cast<std::size_t>(Message::usage)]) + MANUAL_POINTER;
    return print_out(help.c_str());
}

int print_version() {
    return print_out(VERSION_LINE);
}

void report(Message message, const char* name) {
    report(message, name, "");
}

void report(Message message, const char* first, const char* second) {
    const std::string first_shown = shown_name(STDERR_FILENO, first);
    const std::string second_shown = shown_name(STDERR_FILENO, second);
    // What the screen shows so far comes first where both streams go to one file. A message that
    // cannot be written has nowhere else to go; the status still tells. A format with one name
    // leaves the second unread.
    (void)std::fflush(stdout);
    (void)std::fprintf(stderr, MESSAGE_FORMATS[static_cast<std::size_t>(message)],
                       first_shown.c_str(), second_shown.c_str());
}

FileResult fatal(Message message, const char* name) {
    report(message, name);
    return FATAL;
}

FileResult fatal(Message message, const char* first, const char* second) {
    report(message, first, second);
    return FATAL;
}

} // namespace driver
