#include "driver/messages.hpp"

#include "driver/console.hpp"
#include "driver/progress.hpp"
#include "driver/shell.hpp"

#include <array>
#include <cstdio>
#include <cstring>
#include <string>

namespace driver {

namespace {

// Indexed by Message.
constexpr std::array<const char*, 19> MESSAGE_FORMATS = {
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
    "%s: Open for writing elsewhere -- File unchanged\n",
    "%1$s was left by an interrupted run on %2$s: run kalmo on %2$s first.\n",
    "%s belongs to %s, who must move it away first.\n",
    "%s: Locked by another program -- File unchanged\n",
};
// One format for each message, locked_elsewhere the last of them.
static_assert(MESSAGE_FORMATS.size() == static_cast<std::size_t>(Message::locked_elsewhere) + 1);

constexpr char MANUAL_POINTER[] = "See kalmo(1) for the whole manual.\n";
// Between the usage line and the pointer to the manual.
constexpr char HELP_BODY[] =
    "Encrypts or decrypts each file in place with DES under a password typed twice.\n"
    "DES is weak by today's standards, and only a password's first 8 characters count.\n"
    "\n"
    "  --help     show this help and exit (alone on the command line)\n"
    "  --version  show the version and exit (alone on the command line)\n"
    "\n"
    "Exit status: 0 if every file was replaced, 1 if any error was reported;\n"
    "128+N, as a shell shows it, if signal N ended the run.\n"
    "\n";
constexpr char VERSION_TEXT[] =
    "kalmo " KALMO_VERSION "\n"
    "Copyright (C) " KALMO_COPYRIGHT "\n"
    "License MIT: <https://opensource.org/licenses/MIT>.\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

// The advice commands (shell.hpp): a rename or a deletion. A rename onto a name that should be
// free must not replace a file made since; the result that its own FILE's name holds someone
// else's file goes beside it, to FILE.kalmo; a TEMP to be moved away goes to TEMP.old, kept rather
// than deleted, since it may be someone else's file.
constexpr char COMMAND_INDENT[] = "  ";
constexpr char FREE_NAME_SUFFIX[] = ".kalmo";
constexpr char MOVED_AWAY_SUFFIX[] = ".old";

// The command for an advice line with its names in the message's order, or "" for a message
// that asks for no rename or deletion.
std::string advice_command(Message message, const std::string& first, const std::string& second) {
    switch (message) {
    case Message::finished_elsewhere: // TEMP, FILE: FILE is missing or holds only a beginning
        return shell::rename_command(false, first, second);
    case Message::copy_left:
        return shell::delete_command(first);
    case Message::finished_here: // TEMP, FILE: FILE was not there
        return shell::rename_command(true, first, second);
    case Message::name_taken:
        return shell::rename_command(true, first, second + FREE_NAME_SUFFIX);
    case Message::as_it_was: // FILE, TEMP
        return shell::rename_command(true, second, second + MOVED_AWAY_SUFFIX);
    default:
        return "";
    }
}

// Whether the message reports a failure the system may have given a reason for.
bool takes_reason(Message message) {
    return message == Message::cant_read || message == Message::cant_write ||
           message == Message::io_error;
}

int print_out(const char* text) {
    return std::fputs(text, stdout) >= 0 && std::fflush(stdout) == 0 ? EXIT_DONE : EXIT_FATAL;
}

// A message's format with its names put in: "%s" takes the next name, "%1$s" and "%2$s" a
// given one, "%%" is a '%'. Done here, not by printf, since not every C library takes the
// numbered form.
std::string filled_in(const char* format, const std::array<const char*, 2>& names) {
    constexpr char POSITIONAL_END[] = "$s";
    std::string text;
    std::size_t next = 0;
    for (const char* at = format; *at != '\0'; ++at) {
        const bool numbered = at[0] == '%' && (at[1] == '1' || at[1] == '2') &&
                              std::strncmp(at + 2, POSITIONAL_END, 2) == 0;
        if (numbered) {
            text += names.at(static_cast<std::size_t>(at[1] - '1'));
            at += 3;
        } else if (at[0] == '%' && at[1] == 's') {
            text += next < names.size() ? names.at(next++) : "";
            ++at;
        } else {
            text += *at;
            at += at[0] == '%' && at[1] == '%' ? 1 : 0; // "%%" is one '%'
        }
    }
    return text;
}

} // namespace

int print_help() {
    const std::string help =
        std::string(MESSAGE_FORMATS[static_cast<std::size_t>(Message::usage)]) + HELP_BODY +
        MANUAL_POINTER;
    return print_out(help.c_str());
}

int print_version() {
    return print_out(VERSION_TEXT);
}

void print_whole(std::FILE* stream, const std::string& text) {
    (void)std::fputs(text.c_str(), stream);
}

void report(Message message, const char* name, const Reason& reason) {
    report(message, name, "", reason);
}

void report(Message message, const char* first, const char* second, const Reason& reason) {
    const std::string first_shown = shown_name(STANDARD_ERROR, first);
    const std::string second_shown = shown_name(STANDARD_ERROR, second);
    // What the screen shows so far comes first where both streams go to one file. A message that
    // cannot be written has nowhere else to go; the status still tells. A format with one name
    // leaves the second unread.
    (void)std::fflush(stdout);
    erase_progress();
    const std::string text = filled_in(MESSAGE_FORMATS[static_cast<std::size_t>(message)],
                                       {first_shown.c_str(), second_shown.c_str()});
    (void)std::fputs(text.c_str(), stderr);
    // The command goes only where every name in it is shown as given: one made of a name shown
    // with '?' marks would name another file, and one made of the bytes themselves would put
    // the control characters on the screen that the marks keep off it.
    const std::string command = advice_command(message, first, second);
    if (!command.empty() && first_shown == first && second_shown == second) {
        print_whole(stderr, COMMAND_INDENT + command + "\n");
    }
    if (reason.error != 0 && takes_reason(message)) {
        print_whole(stderr, shown_name(STANDARD_ERROR, reason.about.c_str()) + ": " +
                                std::strerror(reason.error) + "\n");
    }
}

FileResult fatal(Message message, const char* name, const Reason& reason) {
    report(message, name, reason);
    return FATAL;
}

FileResult fatal(Message message, const char* first, const char* second, const Reason& reason) {
    report(message, first, second, reason);
    return FATAL;
}

} // namespace driver
