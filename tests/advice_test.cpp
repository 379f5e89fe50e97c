// The command under each advice line that asks for a rename or a deletion, run through sh as a
// user would type it, for names that need quoting: it does what the line says, the data is whole
// under the name it gives, and the next run finds nothing left over. The leftovers are made as a
// killed or failed run leaves them; the failed runs with a step of the seam failed by name
// (kalmo_faults).
#include "expected_text.hpp"
#include "fault_points.hpp"
#include "program_run.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using program_run::Options;
using program_run::read_file;
using program_run::Result;
using program_run::run_piped;
using program_run::Scratch;

const std::string PLAIN = "Plain text of a few blocks, and a part block at its end.\n";
const std::string ENCRYPT = "e\nk\nk\n";
const std::string DECRYPT = "d\nk\nk\n";
const std::string JUNK = "not kalmo's";
// The copy-back cannot give the unnamed new file the name once the named file is deleted; made by
// name, the new file's name after the rename cannot be looked at, so that the name is another
// file's as far as the run knows.
const std::string CREATE_REFUSED = fault_points::LINK_UNNAMED + ":1:io";
const std::string NAME_UNKNOWN = fault_points::UNNAMED_REFUSED + "," + fault_points::STATUS_AT +
                                 ":" + std::to_string(fault_points::NEW_NAME_LOOKED_AT) + ":io";

enum class Leftover {
    result_alone,
    result_beside_its_beginning,
    copy,
    other_temp,
    own_result,
    name_taken
};

struct Case {
    const char* label;
    Leftover leftover;
};

// A name with a space, one with a quote, one that looks like an option, one with a line feed and
// a dollar: the quoting must carry each to the command unchanged.
struct Name {
    const char* label;
    std::string file;
    std::string temp;
};
const std::vector<Name> NAMES = {
    {"space", "my notes.txt", "my notes.$$$"},
    {"quote", "it's.txt", "it's.$$$"},
    {"dash", "-n.txt", "-n.$$$"},
    {"line_feed_and_dollar", "a\nb$HOME.txt", "a\nb$HOME.$$$"},
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.label;
}
void PrintTo(const Name& n, std::ostream* os) {
    *os << n.label;
}

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

Options in(const std::string& cwd) {
    Options options;
    options.cwd = cwd;
    return options;
}

// Runs `command` through /bin/sh in `dir`, standard input empty, as typed at a prompt.
int run_sh(const fs::path& dir, const std::string& command) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0 || freopen("/dev/null", "r", stdin) == nullptr) {
            _exit(program_run::CHILD_FAILED);
        }
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(program_run::CHILD_FAILED);
    }
    int wait_status = 0;
    EXPECT_EQ(waitpid(pid, &wait_status, 0), pid);
    return program_run::status_of(wait_status);
}

class Advice : public testing::TestWithParam<std::tuple<Case, Name>> {};

TEST_P(Advice, CommandAsTypedDoesWhatTheLineSays) {
    const Case& c = std::get<0>(GetParam());
    const Name& n = std::get<1>(GetParam());
    Scratch scratch;
    const fs::path& root = scratch.root();
    // What a clean run makes of the file: the run's pad bytes are the same in every run.
    fs::create_directory(root / "clean");
    write_file(root / "clean" / n.file, PLAIN);
    ASSERT_EQ(run_piped(root, {n.file}, ENCRYPT, in("clean")).status, 0);
    const std::string sealed = read_file(root / "clean" / n.file);
    fs::create_directory(root / "case");
    const fs::path file = root / "case" / n.file;
    const fs::path temp = root / "case" / n.temp;

    // The leftover, the advice it gets, and where the data is once the command has run.
    Options options;
    options.cwd = "case";
    std::string advice;
    fs::path data_at = file;
    std::string data = sealed;
    switch (c.leftover) {
    case Leftover::result_alone:
        write_file(temp, sealed);
        advice = expected_text::cant_read(n.file) + expected_text::reason(n.file, ENOENT) +
                 expected_text::finished(n.temp, n.file);
        break;
    case Leftover::result_beside_its_beginning:
        write_file(temp, sealed);
        write_file(file, sealed.substr(0, sealed.size() / 2));
        advice = expected_text::would_overwrite(n.temp) + expected_text::finished(n.temp, n.file);
        break;
    case Leftover::copy:
        write_file(temp, PLAIN);
        write_file(file, PLAIN);
        advice = expected_text::would_overwrite(n.temp) + expected_text::copy_left(n.temp, n.file);
        data = PLAIN;
        break;
    case Leftover::other_temp:
        write_file(temp, JUNK);
        write_file(file, PLAIN);
        advice = expected_text::would_overwrite(n.temp) + expected_text::as_it_was(n.file, n.temp);
        data = PLAIN;
        break;
    case Leftover::own_result:
        write_file(file, PLAIN);
        options.seam_fault = CREATE_REFUSED;
        advice = expected_text::cant_write(n.file) + expected_text::reason(n.file, EIO) +
                 expected_text::finished_here(n.temp, n.file);
        break;
    case Leftover::name_taken:
        write_file(file, PLAIN);
        options.seam_fault = NAME_UNKNOWN;
        advice = expected_text::cant_write(n.file) + expected_text::reason(n.file, EIO) +
                 expected_text::name_taken(n.temp, n.file);
        data_at = file.string() + ".kalmo";
        break;
    }
    if (fs::exists(temp)) {
        fs::permissions(temp, fs::perms::owner_read | fs::perms::owner_write); // as a run makes it
    }
    const Result leftover = run_piped(root, {n.file}, ENCRYPT, options);
    ASSERT_EQ(leftover.status, 1);
    ASSERT_EQ(leftover.err, advice);
    const std::string other_file = c.leftover == Leftover::name_taken ? read_file(file) : "";

    // The command is the line after the advice, less its indent and line feed.
    const std::size_t command_at = leftover.err.rfind("\n  ", leftover.err.size() - 2) + 3;
    const std::string command =
        leftover.err.substr(command_at, leftover.err.size() - command_at - 1);
    ASSERT_EQ(run_sh(root / "case", command), 0) << command;

    EXPECT_EQ(read_file(data_at), data) << command;
    EXPECT_FALSE(fs::exists(fs::symlink_status(temp))) << command;
    if (c.leftover == Leftover::other_temp) {
        EXPECT_EQ(read_file(temp.string() + ".old"), JUNK) << "moved away, not deleted";
    }
    if (c.leftover == Leftover::name_taken) {
        EXPECT_EQ(read_file(file), other_file) << "the other file is left alone";
    }

    // Nothing is left over for the next run: it treats the file at once.
    const std::string next_name = data_at.filename().string();
    const bool is_sealed = data == sealed;
    const Result next = run_piped(root, {next_name}, is_sealed ? DECRYPT : ENCRYPT, in("case"));
    EXPECT_EQ(next.err, "");
    EXPECT_EQ(next.status, 0);
    if (is_sealed) {
        EXPECT_EQ(read_file(data_at), PLAIN);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Names, Advice,
    testing::Combine(testing::Values(Case{"rename_result_to_a_missing_file",
                                          Leftover::result_alone},
                                     Case{"rename_result_over_its_beginning",
                                          Leftover::result_beside_its_beginning},
                                     Case{"delete_a_copy", Leftover::copy},
                                     Case{"move_another_temp_away", Leftover::other_temp},
                                     Case{"rename_own_result", Leftover::own_result},
                                     Case{"rename_to_a_free_name", Leftover::name_taken}),
                     testing::ValuesIn(NAMES)),
    [](const testing::TestParamInfo<std::tuple<Case, Name>>& info) {
        return std::string(std::get<0>(info.param).label) + "_" + std::get<1>(info.param).label;
    });

} // namespace
