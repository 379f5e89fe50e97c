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
// The copy-back cannot give the unnamed new file the name once the named file is deleted (in the
// order without the exchange, where the name is missing meanwhile); made by
// name, the new file's name after the rename cannot be looked at, so that the name is another
// file's as far as the run knows.
const std::string CREATE_REFUSED = fault_points::EXCHANGE_REFUSED + "," +
                                   fault_points::LINK_UNNAMED + ":" +
                                   std::to_string(fault_points::LINK_AFTER_DELETION) + ":io";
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

// A leftover made as a killed or failed run leaves it, for the case and the name: what the
// next run's advice is, and where the data is once the command has run.
struct Prepared {
    fs::path file;
    fs::path temp;
    Options options;
    std::string advice;
    fs::path data_at;
    std::string data;
};

Prepared prepare(const fs::path& root, const Case& c, const Name& n) {
    // What a clean run makes of the file: the run's pad bytes are the same in every run.
    fs::create_directory(root / "clean");
    write_file(root / "clean" / n.file, PLAIN);
    EXPECT_EQ(run_piped(root, {n.file}, ENCRYPT, in("clean")).status, 0);
    const std::string sealed = read_file(root / "clean" / n.file);
    fs::create_directory(root / "case");
    Prepared p;
    p.file = root / "case" / n.file;
    p.temp = root / "case" / n.temp;
    p.options.cwd = "case";
    p.data_at = p.file;
    p.data = sealed;
    switch (c.leftover) {
    case Leftover::result_alone:
        write_file(p.temp, sealed);
        p.advice = expected_text::cant_read(n.file) + expected_text::reason(n.file, ENOENT) +
                   expected_text::finished(n.temp, n.file);
        break;
    case Leftover::result_beside_its_beginning:
        write_file(p.temp, sealed);
        write_file(p.file, sealed.substr(0, sealed.size() / 2));
        p.advice = expected_text::would_overwrite(n.temp) + expected_text::finished(n.temp, n.file);
        break;
    case Leftover::copy:
        write_file(p.temp, PLAIN);
        write_file(p.file, PLAIN);
        p.advice =
            expected_text::would_overwrite(n.temp) + expected_text::copy_left(n.temp, n.file);
        p.data = PLAIN;
        break;
    case Leftover::other_temp:
        write_file(p.temp, JUNK);
        write_file(p.file, PLAIN);
        p.advice =
            expected_text::would_overwrite(n.temp) + expected_text::as_it_was(n.file, n.temp);
        p.data = PLAIN;
        break;
    case Leftover::own_result:
        write_file(p.file, PLAIN);
        p.options.seam_fault = CREATE_REFUSED;
        p.advice = expected_text::cant_write(n.file) + expected_text::reason(n.file, EIO) +
                   expected_text::finished_here(n.temp, n.file);
        break;
    case Leftover::name_taken:
        write_file(p.file, PLAIN);
        p.options.seam_fault = NAME_UNKNOWN;
        p.advice = expected_text::cant_write(n.file) + expected_text::reason(n.file, EIO) +
                   expected_text::name_taken(n.temp, n.file);
        p.data_at = p.file.string() + ".kalmo";
        break;
    }
    if (fs::exists(p.temp)) {
        fs::permissions(p.temp,
                        fs::perms::owner_read | fs::perms::owner_write); // as a run makes it
    }
    return p;
}

// The command is the advice's last line, less its indent and line feed.
std::string command_of(const std::string& err) {
    const std::size_t command_at = err.rfind("\n  ", err.size() - 2) + 3;
    return err.substr(command_at, err.size() - command_at - 1);
}

class Advice : public testing::TestWithParam<std::tuple<Case, Name>> {};

TEST_P(Advice, CommandAsTypedDoesWhatTheLineSays) {
    const Case& c = std::get<0>(GetParam());
    const Name& n = std::get<1>(GetParam());
    Scratch scratch;
    const fs::path& root = scratch.root();
    const Prepared p = prepare(root, c, n);
    const Result leftover = run_piped(root, {n.file}, ENCRYPT, p.options);
    ASSERT_EQ(leftover.status, 1);
    ASSERT_EQ(leftover.err, p.advice);
    const std::string other_file = c.leftover == Leftover::name_taken ? read_file(p.file) : "";

    const std::string command = command_of(leftover.err);
    ASSERT_EQ(run_sh(root / "case", command), 0) << command;

    EXPECT_EQ(read_file(p.data_at), p.data) << command;
    EXPECT_FALSE(fs::exists(fs::symlink_status(p.temp))) << command;
    if (c.leftover == Leftover::other_temp) {
        EXPECT_EQ(read_file(p.temp.string() + ".old"), JUNK) << "moved away, not deleted";
    }
    if (c.leftover == Leftover::name_taken) {
        EXPECT_EQ(read_file(p.file), other_file) << "the other file is left alone";
    }

    // Nothing is left over for the next run: it treats the file at once.
    const std::string next_name = p.data_at.filename().string();
    const bool is_sealed = p.data != PLAIN;
    const Result next = run_piped(root, {next_name}, is_sealed ? DECRYPT : ENCRYPT, in("case"));
    EXPECT_EQ(next.err, "");
    EXPECT_EQ(next.status, 0);
    if (is_sealed) {
        EXPECT_EQ(read_file(p.data_at), PLAIN);
    }
}

// A directory made under the rename's target after the advice was given (in a shared
// directory, anyone may make one) must leave the pasted command undone, not let it move the
// leftover into the directory, where the directory's owner could take or delete it.
class AdviceAgainstADirectory : public testing::TestWithParam<Case> {};

TEST_P(AdviceAgainstADirectory, RenameRefusesToMoveIntoIt) {
    const Case& c = GetParam();
    const Name& n = NAMES.front();
    Scratch scratch;
    const fs::path& root = scratch.root();
    const Prepared p = prepare(root, c, n);
    const Result leftover = run_piped(root, {n.file}, ENCRYPT, p.options);
    ASSERT_EQ(leftover.status, 1);
    ASSERT_EQ(leftover.err, p.advice);
    const std::string command = command_of(leftover.err);
    const std::string kept = read_file(p.temp);
    const fs::path target =
        c.leftover == Leftover::other_temp ? fs::path(p.temp.string() + ".old") : p.data_at;
    fs::remove(target);
    fs::create_directory(target);

    // The command fails, or, where it asks first, asks and, declined, does nothing.
    (void)run_sh(root / "case", command);
    EXPECT_EQ(read_file(p.temp), kept) << "the leftover stays where it was: " << command;
    EXPECT_TRUE(fs::is_empty(target)) << "nothing moved into the directory: " << command;
}

INSTANTIATE_TEST_SUITE_P(
    Renames, AdviceAgainstADirectory,
    testing::Values(Case{"result_to_a_missing_file", Leftover::result_alone},
                    Case{"result_over_its_beginning", Leftover::result_beside_its_beginning},
                    Case{"another_temp_away", Leftover::other_temp},
                    Case{"own_result", Leftover::own_result},
                    Case{"to_a_free_name", Leftover::name_taken}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.label); });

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
