#pragma once
// What the program writes, as the end-to-end and protocol suites expect it: the question and
// the prompts on standard output, the messages and advice lines on standard error, for the
// names given.
#include <cstring>
#include <string>

namespace expected_text {

// The line after a failure's message that gives the system's reason: the file or directory the
// failed call was made on, as the run names it, and the error as strerror gives it.
inline std::string reason(const std::string& about, int error) {
    return about + ": " + std::strerror(error) + "\n";
}

// An advice line's command: indented two spaces, each name single-quoted for a POSIX shell, a
// single quote in a name as '\''.
inline void append_quoted(std::string& line, const std::string& name) {
    line.push_back('\'');
    for (const char c : name) {
        if (c == '\'') {
            line.append("'\\''");
        } else {
            line.push_back(c);
        }
    }
    line.push_back('\'');
}
inline std::string command(const std::string& words, const std::string& a,
                           const std::string& b = "") {
    std::string line(2, ' ');
    line.append(words).append(" --");
    for (const std::string* name : {&a, &b}) {
        if (!name->empty()) {
            line.push_back(' ');
            append_quoted(line, *name);
        }
    }
    line.push_back('\n');
    return line;
}

inline std::string ask(const std::string& f) {
    return "Do you want to decrypt or encrypt " + f + "?(D or E):";
}
inline std::string type(const std::string& f) {
    return "Type password for " + f + ": \n";
}
inline std::string verify(const std::string& f) {
    return "Verify password for " + f + ": \n";
}
inline std::string dialogue(const std::string& f) {
    return ask(f) + type(f) + verify(f);
}

inline std::string cant_read(const std::string& f) {
    return "Can't read " + f + ".\n";
}
inline std::string cant_write(const std::string& f) {
    return "Can't write " + f + ".\n";
}
inline std::string would_overwrite(const std::string& temp) {
    return temp + " would be overwritten.\n";
}
inline std::string io_error(const std::string& f) {
    return f + ": I/O Error -- File unchanged\n";
}
inline std::string end_of_input(const std::string& f) {
    return f + ": End of input -- File unchanged\n";
}
inline std::string busy(const std::string& f) {
    return f + " is being treated by another run.\n";
}
inline std::string finished(const std::string& temp, const std::string& f) {
    return temp + " holds the finished result of an interrupted run: rename it to " + f + ".\n" +
           command("mv -T", temp, f);
}
inline std::string finished_here(const std::string& temp, const std::string& f) {
    return temp + " holds the finished result: rename it to " + f + ".\n" +
           command("mv -i -T", temp, f);
}
inline std::string name_taken(const std::string& temp, const std::string& f) {
    return temp + " holds the finished result, and " + f +
           " is another file made meanwhile: rename " + temp + " to a free name.\n" +
           command("mv -i -T", temp, f + ".kalmo");
}
inline std::string in_use(const std::string& temp) {
    return temp + " is in use by another run.\n";
}
inline std::string changed(const std::string& f) {
    return f + ": Changed during the run -- File left as it is\n";
}
inline std::string copy_left(const std::string& temp, const std::string& f) {
    return temp + " is a copy of " + f + " left by an interrupted run: delete it.\n" +
           command("rm", temp);
}
inline std::string open_elsewhere(const std::string& f) {
    return f + ": Open for writing elsewhere -- File unchanged\n";
}
inline std::string left_for_other_file(const std::string& temp, const std::string& other) {
    return temp + " was left by an interrupted run on " + other + ": run kalmo on " + other +
           " first.\n";
}
inline std::string as_it_was(const std::string& f, const std::string& temp) {
    return f + " is as it was; " + temp +
           " is left from an interrupted run or is another file: move it away first.\n" +
           command("mv -i -T", temp, temp + ".old");
}

} // namespace expected_text
