// The built program's standard streams as a script sees them, away from a terminal: standard
// output and standard error into one log in the order written, and standard input, a pipe or a
// file, left where the run stopped using it for whatever the script reads next.
//
// KALMO_TEST_WRAPPER, when set, is a command prefix (split on spaces) that every run of the
// program is started through, e.g. "valgrind -q --error-exitcode=99".
#include "des_oracle.hpp"
#include "expected_text.hpp"
#include "program_run.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

using expected_text::ask;
using expected_text::dialogue;
using expected_text::type;
using expected_text::verify;
using program_run::read_file;
using program_run::Scratch;

const std::string NOTES = "Meeting at noon; bring the keys.\n";

enum class Input { pipe, file };

// `sh -c script sh PROGRAM args...` in `root`: standard input `typed`, through a pipe or from a
// file; standard output and standard error both into one log, a single open file. Returns the
// log; the shell's status in `status`.
std::string run_script(const fs::path& root, const std::string& script,
                       const std::vector<std::string>& args, Input input, const std::string& typed,
                       int& status) {
    const fs::path log_path = root.parent_path() / (root.filename().string() + ".log");
    const fs::path in_path = root.parent_path() / (root.filename().string() + ".in");
    int in = -1;
    if (input == Input::file) {
        std::ofstream(in_path, std::ios::binary) << typed;
        in = open(in_path.c_str(), O_RDONLY);
        EXPECT_GE(in, 0);
    } else {
        int ends[2];
        EXPECT_EQ(pipe(ends), 0);
        // The inputs here are far below a pipe's capacity.
        EXPECT_EQ(write(ends[1], typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
        close(ends[1]);
        in = ends[0];
    }
    std::vector<std::string> words = {"sh", "-c", script, "sh"};
    for (std::string& word : program_run::command_for(args, {})) {
        words.push_back(std::move(word));
    }
    const pid_t pid = fork();
    if (pid == 0) {
        const int log = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (log < 0 || dup2(in, STDIN_FILENO) < 0 || dup2(log, STDOUT_FILENO) < 0 ||
            dup2(log, STDERR_FILENO) < 0 || chdir(root.c_str()) != 0) {
            _exit(program_run::CHILD_FAILED);
        }
        std::vector<char*> argv;
        argv.reserve(words.size() + 1);
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        execv("/bin/sh", argv.data());
        _exit(program_run::CHILD_FAILED);
    }
    close(in);
    int wait_status = 0;
    EXPECT_EQ(waitpid(pid, &wait_status, 0), pid);
    status = program_run::status_of(wait_status);
    std::string log = read_file(log_path);
    fs::remove(log_path);
    fs::remove(in_path);
    return log;
}

void write_notes(const fs::path& path) {
    std::ofstream(path, std::ios::binary) << NOTES;
}

struct Logged {
    const char* what;
    std::vector<std::string> names; // each holding NOTES
    std::string typed;
    std::string log;
    int status;
};

void PrintTo(const Logged& l, std::ostream* out) {
    *out << l.what;
}

// With standard output and standard error in one file, each message comes after the question or
// prompt it follows on the screen, for input from a pipe and from a file alike.
class SharedLog : public testing::TestWithParam<Logged> {};

TEST_P(SharedLog, MessagesComeAfterWhatTheScreenShowedBefore) {
    const Logged& l = GetParam();
    for (const Input input : {Input::pipe, Input::file}) {
        SCOPED_TRACE(input == Input::pipe ? "pipe" : "file");
        Scratch scratch;
        for (const std::string& name : l.names) {
            write_notes(scratch.root() / name);
        }
        int status = 0;
        const std::string log =
            run_script(scratch.root(), R"(exec "$@")", l.names, input, l.typed, status);
        EXPECT_EQ(log, l.log);
        EXPECT_EQ(status, l.status);
    }
}

const std::string Z = "z.txt";
const std::string END = expected_text::end_of_input(Z);
const std::string WRONG = Z + ": Wrong password or not encrypted -- File unchanged\n";

// clang-format off
const Logged LOGS[] = {
    {"EndAtTheQuestion",    {Z},        "",                 ask(Z) + END,                     1},
    {"EndAtTheVerify",      {Z},        "e\nk\n",           ask(Z) + type(Z) + verify(Z) + END, 1},
    {"WrongPasswordThenOn", {Z, "y"},   "d\nk\nk\ne\nk\nk\n", dialogue(Z) + WRONG + dialogue("y"), 1},
    {"EndAtTheSecondFile",  {"y", Z},   "e\nk\nk\n",        dialogue("y") + ask(Z) + END,     1},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Order, SharedLog, testing::ValuesIn(LOGS),
                         [](const testing::TestParamInfo<Logged>& info) {
                             return info.param.what;
                         });

struct Left {
    const char* what;
    std::vector<std::string> names;     // each holding NOTES, unless absent
    std::string typed;                  // the dialogue's lines, then the rest
    std::vector<std::string> passwords; // the key each file is to be sealed with
    std::string rest;                   // what the next reader finds
};

void PrintTo(const Left& l, std::ostream* out) {
    *out << l.what;
}

// What the run does not use of its standard input is left for the next reader of the same
// input, here cat after it in the same script: from a pipe, read a byte at a time, and from a
// file, read ahead and then set back to just past the last line used, even when that line is
// longer than any read ahead.
class InputLeft : public testing::TestWithParam<Left> {};

TEST_P(InputLeft, ForTheNextReader) {
    const Left& l = GetParam();
    for (const Input input : {Input::pipe, Input::file}) {
        SCOPED_TRACE(input == Input::pipe ? "pipe" : "file");
        Scratch scratch;
        for (std::size_t i = 0; i < l.passwords.size(); ++i) {
            write_notes(scratch.root() / l.names[i]);
        }
        int status = 0;
        run_script(scratch.root(), R"("$@" >/dev/null 2>&1; cat >cat.read)", l.names, input,
                   l.typed, status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(read_file(scratch.root() / "cat.read"), l.rest);
        for (std::size_t i = 0; i < l.passwords.size(); ++i) {
            const auto content =
                oracle::unseal(read_file(scratch.root() / l.names[i]), l.passwords[i]);
            ASSERT_TRUE(content.has_value()) << l.names[i] << " is no container";
            EXPECT_EQ(*content, NOTES);
        }
    }
}

const std::string LONG_ENTRY = std::string(10000, 'p'); // longer than any read ahead

// clang-format off
const Left LEFTS[] = {
    {"AfterOneFile",      {"a"},      "e\nk\nk\nthe rest\n",                   {"k"},        "the rest\n"},
    {"AfterTwoFiles",     {"a", "b"}, "e\nk\nk\nE\r\nj\nj\nthe rest\nmore\n",  {"k", "j"},   "the rest\nmore\n"},
    {"AfterLongEntries",  {"a"},      "e\n" + LONG_ENTRY + "\n" + LONG_ENTRY + "\nthe rest\n",
                                                                               {"pppppppp"}, "the rest\n"},
    {"AfterALongAnswer",  {"a"},      "e" + LONG_ENTRY + "\nk\nk\nthe rest",   {"k"},        "the rest"},
    {"AfterAFileNotRead", {"a", "absent"}, "e\nk\nk\ne\nk\nk\n",               {"k"},        "k\nk\n"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Rest, InputLeft, testing::ValuesIn(LEFTS),
                         [](const testing::TestParamInfo<Left>& info) { return info.param.what; });

} // namespace
