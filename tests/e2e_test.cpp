// The built program end to end: scripted runs through pipes, as a table of (arguments, typed
// input, files before, expected stdout and stderr, status, every file afterwards), and runs at a
// pseudo-terminal for the screen and the echo. Containers are made and read back with OpenSSL's
// DES, so the key the program used is checked independently of its own engine.
//
// KALMO_TEST_WRAPPER, when set, is a command prefix (split on spaces) that every run of the
// program is started through, e.g. "valgrind -q --error-exitcode=99".
#include "des_oracle.hpp"
#include "expected_text.hpp"
#include "fault_points.hpp"
#include "program_run.hpp"
#include "pty_screen.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr std::size_t BLOCK = 8;
using program_run::Options;
using program_run::read_file;
using program_run::Result;
using program_run::run_piped;
using program_run::Scratch;
constexpr mode_t DEFAULT_MODE = 0644;

using oracle::seal;
using oracle::unseal;

// ---- files in the scratch directory

enum class Kind { bytes, sealed, symlink, directory, fifo };

// A file before or after a run. bytes: `content` exactly; sealed: a container of `content`
// under `password`; symlink: a link to `content`.
struct File {
    std::string name;
    Kind kind;
    std::string content;
    std::string password;
    mode_t mode = DEFAULT_MODE;
};

File plain(std::string name, std::string content, mode_t mode = DEFAULT_MODE) {
    return {std::move(name), Kind::bytes, std::move(content), "", mode};
}
File sealed(std::string name, std::string content, std::string password,
            mode_t mode = DEFAULT_MODE) {
    return {std::move(name), Kind::sealed, std::move(content), std::move(password), mode};
}
File link_to(std::string name, std::string target) {
    return {std::move(name), Kind::symlink, std::move(target), "", 0};
}
File directory(std::string name) {
    return {std::move(name), Kind::directory, "", "", 0};
}
File fifo(std::string name) {
    return {std::move(name), Kind::fifo, "", "", 0};
}

void write_file(const fs::path& path, const std::string& bytes, mode_t mode) {
    std::ofstream(path, std::ios::binary) << bytes;
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

void make(const fs::path& root, const File& f) {
    const fs::path path = root / f.name;
    switch (f.kind) {
    case Kind::bytes:
        write_file(path, f.content, f.mode);
        break;
    case Kind::sealed:
        write_file(path, seal(f.content, f.password), f.mode);
        break;
    case Kind::symlink:
        fs::create_symlink(f.content, path);
        break;
    case Kind::directory:
        fs::create_directories(path);
        break;
    case Kind::fifo:
        ASSERT_EQ(mkfifo(path.c_str(), DEFAULT_MODE), 0);
        break;
    }
}

void expect_file(const fs::path& root, const File& f) {
    const fs::path path = root / f.name;
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0) << f.name << " is missing";
    switch (f.kind) {
    case Kind::bytes:
        EXPECT_TRUE(S_ISREG(st.st_mode)) << f.name;
        EXPECT_EQ(read_file(path), f.content) << f.name;
        break;
    case Kind::sealed: {
        EXPECT_TRUE(S_ISREG(st.st_mode)) << f.name;
        const auto content = unseal(read_file(path), f.password);
        ASSERT_TRUE(content.has_value()) << f.name << " is no container";
        EXPECT_EQ(*content, f.content) << f.name << " under \"" << f.password << "\"";
        break;
    }
    case Kind::symlink:
        ASSERT_TRUE(S_ISLNK(st.st_mode)) << f.name;
        EXPECT_EQ(fs::read_symlink(path).string(), f.content) << f.name;
        return;
    case Kind::directory:
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << f.name;
        return;
    case Kind::fifo:
        EXPECT_TRUE(S_ISFIFO(st.st_mode)) << f.name;
        return;
    }
    EXPECT_EQ(st.st_mode & 07777, f.mode) << f.name;
}

// Every path under root, relative, sorted.
std::vector<std::string> listing(const fs::path& root) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        names.push_back(entry.path().lexically_relative(root).string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// ---- running the program

Options in_dir(std::string cwd) {
    Options o;
    o.cwd = std::move(cwd);
    return o;
}
Options size_limit(rlim_t bytes) {
    Options o;
    o.file_size_limit = bytes;
    return o;
}
Options untrapped_size_limit(rlim_t bytes) {
    Options o;
    o.file_size_limit = bytes;
    o.ignore_size_signal = false;
    return o;
}
Options output_unread() {
    Options o;
    o.output_unread = true;
    return o;
}
// A call of the C library failed, counted as in a run that syncs each step on its own, whatever
// the scratch directory's file system.
Options failing(std::string fault) {
    Options o;
    o.fault = std::move(fault);
    o.seam_fault = fault_points::STEP_BY_STEP;
    return o;
}

// ---- the screen

using expected_text::as_it_was;
using expected_text::ask;
using expected_text::copy_left;
using expected_text::dialogue;
using expected_text::finished;
using expected_text::finished_here;
using expected_text::reason;
using expected_text::type;
using expected_text::verify;

std::string repeat(const std::string& s, int times) {
    std::string all;
    for (int i = 0; i < times; ++i) {
        all += s;
    }
    return all;
}

const std::string USAGE = "Usage: kalmo <filename> [filename] ...\n";
// What --help writes between the usage line and the pointer to the manual, and --version's text.
const std::string HELP_BODY =
    "Encrypts or decrypts each file in place with DES under a password typed twice.\n"
    "DES is weak by today's standards, and only a password's first 8 characters count.\n"
    "\n"
    "  --help     show this help and exit (alone on the command line)\n"
    "  --version  show the version and exit (alone on the command line)\n"
    "\n"
    "Exit status: 0 if every file was replaced, 1 if any error was reported;\n"
    "128+N, as a shell shows it, if signal N ended the run.\n"
    "\n";
const std::string VERSION_TEXT =
    "kalmo " KALMO_VERSION "\n"
    "Copyright (C) 2026 the kalmo developers\n"
    "License MIT: <https://opensource.org/licenses/MIT>.\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";
const std::string NOTES = "Meeting at noon; bring the keys.\n"; // 33 bytes: a part block
const std::string EIGHT = "12345678";
const std::string BIG(3000, 'b');
// Longer than any read of a fixed size the program might make; only "horse ba" counts.
const std::string PASSPHRASE = repeat("horse battery staple correct ", 11);
const std::string LONG_LINE(520, 'p');
// Names that would rewrite the line at a terminal: erase it and go back to its start.
const std::string PAINTING = "a\x1b[2K\rb.txt";
const std::string PAINTING_MISSING = "no\x1b[2K\rne";

struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string typed;
    std::vector<File> before;
    std::string out;
    std::string err;
    int status;
    std::vector<File> after; // every path that exists afterwards
    Options options = {};
};

// clang-format off
const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        {"no_name_prints_usage", {}, "e\n", {plain("a", "x")},
         "", USAGE, 1, {plain("a", "x")}},
        // Alone, --help and --version are answered on standard output; anywhere else, or spelt
        // with a directory, they are file names.
        {"help_alone", {"--help"}, "e\nk\nk\n", {plain("--help", NOTES)},
         USAGE + HELP_BODY + "See kalmo(1) for the whole manual.\n", "", 0, {plain("--help", NOTES)}},
        {"version_alone", {"--version"}, "e\nk\nk\n", {plain("--version", NOTES)},
         VERSION_TEXT, "", 0, {plain("--version", NOTES)}},
        {"help_that_cannot_be_written", {"--help"}, "", {}, "", "", 1, {}, output_unread()},
        {"help_before_a_name_is_a_name", {"--help", "a"}, "e\n", {plain("a", NOTES)},
         ask("--help"), "Can't read --help.\n" + reason("--help", ENOENT), 1, {plain("a", NOTES)}},
        {"version_after_a_name_is_a_name", {"a", "--version"}, "e\nk\nk\ne\nk\nk\n",
         {plain("a", NOTES), plain("--version", EIGHT)},
         dialogue("a") + dialogue("--version"), "", 0, {sealed("--version", EIGHT, "k"), sealed("a", NOTES, "k")}},
        {"help_spelt_with_its_directory_is_a_name", {"./--help"}, "e\nk\nk\n", {plain("--help", NOTES)},
         dialogue("./--help"), "", 0, {sealed("--help", NOTES, "k")}},
        {"encrypts_scripted_input", {"notes.txt"}, "e\nsecret\nsecret\n", {plain("notes.txt", NOTES)},
         dialogue("notes.txt"), "", 0, {sealed("notes.txt", NOTES, "secret")}},
        {"decrypts_scripted_input", {"notes.txt"}, "d\nsecret\nsecret\n", {sealed("notes.txt", NOTES, "secret")},
         dialogue("notes.txt"), "", 0, {plain("notes.txt", NOTES)}},
        {"carriage_returns_are_dropped", {"notes.txt"}, "e\r\nsecret\r\nsecret\r\n", {plain("notes.txt", NOTES)},
         dialogue("notes.txt"), "", 0, {sealed("notes.txt", NOTES, "secret")}},
        {"empty_and_whole_block_files", {"empty", "eight"}, "e\nk\nk\ne\nk\nk\n", {plain("empty", ""), plain("eight", EIGHT)},
         dialogue("empty") + dialogue("eight"), "", 0, {sealed("eight", EIGHT, "k"), sealed("empty", "", "k")}},
        {"wrong_answers_ask_again", {"n"}, "x\nyes\n\n encrypt\nEncrypt\nk\nk\n", {plain("n", NOTES)},
         repeat(ask("n"), 4) + dialogue("n"), "", 0, {sealed("n", NOTES, "k")}},
        {"first_letter_d_decrypts", {"n"}, "delete\nk\nk\n", {sealed("n", NOTES, "k")},
         dialogue("n"), "", 0, {plain("n", NOTES)}},
        {"mismatch_compares_newest_with_the_one_before", {"n"}, "e\na\nb\na\na\n", {plain("n", NOTES)},
         ask("n") + type("n") + repeat(verify("n"), 3), "", 0, {sealed("n", NOTES, "a")}},
        {"mismatch_then_agreement_after_a_long_first", {"n"}, "e\nverylongfirst\nsecond\nsecond\n", {plain("n", NOTES)},
         ask("n") + type("n") + repeat(verify("n"), 2), "", 0, {sealed("n", NOTES, "second")}},
        {"only_eight_characters_count", {"n"}, "e\nlongpassword1\nlongpassword2\n", {plain("n", NOTES)},
         dialogue("n"), "", 0, {sealed("n", NOTES, "longpass")}},
        {"long_passphrase_typed_twice", {"n"}, "e\n" + PASSPHRASE + "\n" + PASSPHRASE + "\n", {plain("n", NOTES)},
         dialogue("n"), "", 0, {sealed("n", NOTES, PASSPHRASE.substr(0, BLOCK))}},
        {"long_line_is_one_entry_not_its_own_verify", {"n"}, "e\n" + LONG_LINE + "\n", {plain("n", NOTES)},
         dialogue("n"), "n: End of input -- File unchanged\n", 1, {plain("n", NOTES)}},
        {"long_last_line_is_one_entry_not_its_own_verify", {"n"}, "e\n" + LONG_LINE, {plain("n", NOTES)},
         dialogue("n"), "n: End of input -- File unchanged\n", 1, {plain("n", NOTES)}},
        {"rest_of_a_long_line_is_no_entry", {"n"}, "e\n" + LONG_LINE + "\nkey\nkey\n", {plain("n", NOTES)},
         ask("n") + type("n") + repeat(verify("n"), 2), "", 0, {sealed("n", NOTES, "key")}},
        {"entry_ends_at_a_zero_byte", {"n"}, "e\n" + std::string("ab\0cd\nab\0xy\n", 12), {plain("n", NOTES)},
         dialogue("n"), "", 0, {sealed("n", NOTES, "ab")}},
        {"empty_password_is_eight_zero_bytes", {"n"}, "e\n\n\n", {plain("n", NOTES)},
         dialogue("n"), "", 0, {sealed("n", NOTES, "")}},
        {"two_files_own_passwords_sharing_a_temp_name", {"x.c", "x.h"}, "e\nlongsecret\nlongsecret\ne\nab\nab\n",
         {plain("x.c", NOTES), plain("x.h", EIGHT)},
         dialogue("x.c") + dialogue("x.h"), "", 0, {sealed("x.c", NOTES, "longsecr"), sealed("x.h", EIGHT, "ab")}},
        {"name_with_a_dot_in_its_directory", {"../x.txt"}, "e\nk\nk\n", {directory("sub"), plain("x.txt", NOTES)},
         dialogue("../x.txt"), "", 0, {directory("sub"), sealed("x.txt", NOTES, "k")}, in_dir("sub")},
        {"leftover_temp_file_stops_the_run", {"report.txt", "later.txt"}, "e\nk\nk\ne\nk\nk\n",
         {plain("report.txt", NOTES), plain("report.$$$", "old"), plain("later.txt", EIGHT)},
         ask("report.txt"), "report.$$$ would be overwritten.\n" + as_it_was("report.txt", "report.$$$"), 1,
         {plain("later.txt", EIGHT), plain("report.$$$", "old"), plain("report.txt", NOTES)}},
        {"temp_name_cut_at_the_first_dot", {"a.b.c"}, "e\n", {plain("a.b.c", NOTES), plain("a.$$$", "")},
         ask("a.b.c"), "a.$$$ would be overwritten.\n" + as_it_was("a.b.c", "a.$$$"), 1, {plain("a.$$$", ""), plain("a.b.c", NOTES)}},
        {"temp_name_of_a_dot_file", {".profile"}, "e\n", {plain(".profile", NOTES), plain(".$$$", "")},
         ask(".profile"), ".$$$ would be overwritten.\n" + as_it_was(".profile", ".$$$"), 1, {plain(".$$$", ""), plain(".profile", NOTES)}},
        {"temp_name_beside_the_file", {"../x.txt"}, "e\n", {directory("sub"), plain("x.$$$", ""), plain("x.txt", NOTES)},
         ask("../x.txt"), "../x.$$$ would be overwritten.\n" + as_it_was("../x.txt", "../x.$$$"), 1,
         {directory("sub"), plain("x.$$$", ""), plain("x.txt", NOTES)}, in_dir("sub")},
        {"temp_form_spelt_another_way_is_its_own_temp_name", {"./.$$$"}, "e\n", {plain(".$$$", NOTES)},
         ask("./.$$$"), "./.$$$ would be overwritten.\n", 1, {plain(".$$$", NOTES)}},
        {"temp_form_is_its_own_temp_name", {"x.$$$"}, "e\n", {plain("x.$$$", NOTES)},
         ask("x.$$$"), "x.$$$ would be overwritten.\n", 1, {plain("x.$$$", NOTES)}},
        // What stands under the temporary name decides the advice; a link is never followed.
        {"temp_name_taken_by_a_dangling_link", {"a.txt"}, "e\n", {plain("a.txt", NOTES), link_to("a.$$$", "nowhere")},
         ask("a.txt"), "a.$$$ would be overwritten.\n" + as_it_was("a.txt", "a.$$$"), 1,
         {link_to("a.$$$", "nowhere"), plain("a.txt", NOTES)}},
        {"temp_name_taken_by_a_link_to_a_copy", {"a.txt"}, "e\n", {plain("a.txt", NOTES), link_to("a.$$$", "a.txt")},
         ask("a.txt"), "a.$$$ would be overwritten.\n" + as_it_was("a.txt", "a.$$$"), 1,
         {link_to("a.$$$", "a.txt"), plain("a.txt", NOTES)}},
        {"temp_name_taken_by_a_directory", {"a.txt"}, "e\n", {plain("a.txt", NOTES), directory("a.$$$")},
         ask("a.txt"), "a.$$$ would be overwritten.\n" + as_it_was("a.txt", "a.$$$"), 1,
         {directory("a.$$$"), plain("a.txt", NOTES)}},
        {"temp_name_taken_by_a_fifo", {"a.txt"}, "e\n", {plain("a.txt", NOTES), fifo("a.$$$")},
         ask("a.txt"), "a.$$$ would be overwritten.\n" + as_it_was("a.txt", "a.$$$"), 1,
         {fifo("a.$$$"), plain("a.txt", NOTES)}},
        {"leftover_result_with_an_empty_file", {"a.txt"}, "e\n", {plain("a.txt", ""), sealed("a.$$$", NOTES, "k", 0600)},
         ask("a.txt"), "a.$$$ would be overwritten.\n" + finished("a.$$$", "a.txt"), 1,
         {sealed("a.$$$", NOTES, "k", 0600), plain("a.txt", "")}},
        {"leftover_result_with_its_prefix", {"a.txt"}, "e\n",
         {plain("a.txt", seal(NOTES, "k").substr(0, 2 * BLOCK)), sealed("a.$$$", NOTES, "k", 0600)},
         ask("a.txt"), "a.$$$ would be overwritten.\n" + finished("a.$$$", "a.txt"), 1,
         {sealed("a.$$$", NOTES, "k", 0600), plain("a.txt", seal(NOTES, "k").substr(0, 2 * BLOCK))}},
        {"leftover_copy_of_the_result", {"a.txt"}, "d\n", {sealed("a.txt", NOTES, "k"), sealed("a.$$$", NOTES, "k", 0600)},
         ask("a.txt"), "a.$$$ would be overwritten.\n" + copy_left("a.$$$", "a.txt"), 1,
         {sealed("a.$$$", NOTES, "k", 0600), sealed("a.txt", NOTES, "k")}},
        {"leftover_longer_than_an_unlike_file", {"a.txt"}, "e\n", {plain("a.txt", "Meeting"), plain("a.$$$", NOTES)},
         ask("a.txt"), "a.$$$ would be overwritten.\n" + finished("a.$$$", "a.txt"), 1,
         {plain("a.$$$", NOTES), plain("a.txt", "Meeting")}},
        {"leftover_unlike_at_one_byte", {"a.txt"}, "e\n", {plain("a.txt", "Meetinh"), plain("a.$$$", NOTES)},
         ask("a.txt"), "a.$$$ would be overwritten.\n" + as_it_was("a.txt", "a.$$$"), 1,
         {plain("a.$$$", NOTES), plain("a.txt", "Meetinh")}},
        {"missing_file_with_its_result_left", {"a.txt", "b"}, "e\ne\n", {sealed("a.$$$", NOTES, "k", 0600), plain("b", NOTES)},
         ask("a.txt"), "Can't read a.txt.\n" + reason("a.txt", ENOENT) + finished("a.$$$", "a.txt"), 1,
         {sealed("a.$$$", NOTES, "k", 0600), plain("b", NOTES)}},
        {"missing_file_with_a_directory_left", {"a.txt"}, "e\n", {directory("a.$$$")},
         ask("a.txt"), "Can't read a.txt.\n" + reason("a.txt", ENOENT), 1, {directory("a.$$$")}},
        {"missing_file", {"missing.txt"}, "e\n", {},
         ask("missing.txt"), "Can't read missing.txt.\n" + reason("missing.txt", ENOENT), 1, {}},
        // A link is not followed: opening it so is what the system refuses, with ELOOP.
        {"link_refused", {"link.txt"}, "e\n", {plain("target.txt", NOTES), link_to("link.txt", "target.txt")},
         ask("link.txt"), "Can't read link.txt.\n" + reason("link.txt", ELOOP), 1, {link_to("link.txt", "target.txt"), plain("target.txt", NOTES)}},
        {"directory_refused", {"dir.d"}, "e\n", {directory("dir.d")},
         ask("dir.d"), "Can't read dir.d.\n" + reason("dir.d", EISDIR), 1, {directory("dir.d")}},
        // Of what is not a regular file the system gives a reason for a directory alone.
        {"fifo_refused", {"pipe.f"}, "e\n", {fifo("pipe.f")},
         ask("pipe.f"), "Can't read pipe.f.\n", 1, {fifo("pipe.f")}},
        {"control_characters_of_a_name_written_as_given", {PAINTING}, "e\nk\nk\n", {plain(PAINTING, NOTES)},
         dialogue(PAINTING), "", 0, {sealed(PAINTING, NOTES, "k")}},
        {"control_characters_in_a_message_written_as_given", {PAINTING_MISSING}, "e\n", {},
         ask(PAINTING_MISSING), "Can't read " + PAINTING_MISSING + ".\n" + reason(PAINTING_MISSING, ENOENT), 1, {}},
        {"device_refused", {"/dev/null"}, "e\n", {},
         ask("/dev/null"), "Can't read /dev/null.\n", 1, {}},
        {"end_of_input_at_the_question", {"n"}, "", {plain("n", NOTES)},
         ask("n"), "n: End of input -- File unchanged\n", 1, {plain("n", NOTES)}},
        {"end_of_input_after_a_wrong_answer", {"n"}, "x\n", {plain("n", NOTES)},
         repeat(ask("n"), 2), "n: End of input -- File unchanged\n", 1, {plain("n", NOTES)}},
        {"end_of_input_at_the_password", {"n"}, "e\n", {plain("n", NOTES)},
         ask("n") + type("n"), "n: End of input -- File unchanged\n", 1, {plain("n", NOTES)}},
        {"end_of_input_at_the_verify", {"n"}, "e\nsecret\n", {plain("n", NOTES)},
         ask("n") + type("n") + verify("n"), "n: End of input -- File unchanged\n", 1, {plain("n", NOTES)}},
        {"end_of_input_after_a_mismatch", {"n"}, "e\na\nb", {plain("n", NOTES)},
         ask("n") + type("n") + repeat(verify("n"), 2), "n: End of input -- File unchanged\n", 1, {plain("n", NOTES)}},
        {"end_of_input_at_the_second_file", {"a", "b"}, "e\nk\nk\n", {plain("a", NOTES), plain("b", EIGHT)},
         dialogue("a") + ask("b"), "b: End of input -- File unchanged\n", 1, {sealed("a", NOTES, "k"), plain("b", EIGHT)}},
        {"last_line_without_line_feed_counts", {"n"}, "e\nk\nk", {plain("n", NOTES)},
         dialogue("n"), "", 0, {sealed("n", NOTES, "k")}},
        {"permissions_kept", {"a", "b", "c"}, "e\nk\nk\ne\nk\nk\nd\nk\nk\n",
         {plain("a", NOTES, 0600), plain("b", NOTES, 0666), sealed("c", EIGHT, "k", 0751)},
         dialogue("a") + dialogue("b") + dialogue("c"), "", 0,
         {sealed("a", NOTES, "k", 0600), sealed("b", NOTES, "k", 0666), plain("c", EIGHT, 0751)}},
        {"write_failure_in_the_pass_keeps_the_file", {"big", "small"}, "e\nk\nk\ne\nk\nk\n",
         {plain("big", BIG), plain("small", NOTES)},
         dialogue("big") + dialogue("small"), "big: I/O Error -- File unchanged\n" + reason(".", EFBIG), 1,
         {plain("big", BIG), sealed("small", NOTES, "k")}, size_limit(2048)},
        {"size_limit_with_no_trap_keeps_the_file", {"big", "small"}, "e\nk\nk\ne\nk\nk\n",
         {plain("big", BIG), plain("small", NOTES)},
         dialogue("big") + dialogue("small"), "big: I/O Error -- File unchanged\n" + reason(".", EFBIG), 1,
         {plain("big", BIG), sealed("small", NOTES, "k")}, untrapped_size_limit(2048)},
        {"standard_output_closed_early", {"a", "b"}, "e\nk\nk\ne\nk\nk\n", {plain("a", NOTES), plain("b", EIGHT)},
         "", "", 0, {sealed("a", NOTES, "k"), sealed("b", EIGHT, "k")}, output_unread()},
        // The driver's calls on one small file (fault_test's table lists them all): read 1-2 the
        // answer "e\n", 3-6 the password entries; fread 1 the pass's first read; fsync 1 the
        // temporary file, 2 its directory, 3 the new file; openat 4 the new file, made unnamed;
        // fchmod 2 its permissions; copy_file_range 1 the copy into it; unlinkat 1 the original,
        // under the side name the exchange gave it; close 2 the new file. Where the exchange is
        // refused, fsync 6 is the new file's, synced again once named after the deletion.
        {"sync_failure_after_the_pass_keeps_the_file", {"a", "b"}, "e\nk\nk\ne\nk\nk\n",
         {plain("a", NOTES), plain("b", EIGHT)},
         dialogue("a") + dialogue("b"), "a: I/O Error -- File unchanged\n" + reason(".", EIO), 1,
         {plain("a", NOTES), sealed("b", EIGHT, "k")}, failing("fsync:1:EIO")},
        {"directory_sync_failure_after_the_pass_keeps_the_file", {"a"}, "e\nk\nk\n", {plain("a", NOTES)},
         dialogue("a"), "a: I/O Error -- File unchanged\n" + reason(".", EIO), 1, {plain("a", NOTES)}, failing("fsync:2:EIO")},
        {"read_failure_in_the_pass_keeps_the_file", {"a"}, "e\nk\nk\n", {plain("a", NOTES)},
         dialogue("a"), "a: I/O Error -- File unchanged\n" + reason("a", EIO), 1, {plain("a", NOTES)}, failing("fread:1:EIO")},
        // The new file is made whole before the named file is deleted: a failure until then
        // leaves the file as it was and no temporary file.
        {"copy_back_cannot_create_the_file", {"a.txt"}, "e\nk\nk\n", {plain("a.txt", NOTES)},
         dialogue("a.txt"), "a.txt: I/O Error -- File unchanged\n" + reason(".", EACCES), 1, {plain("a.txt", NOTES)},
         failing("openat:4:EACCES")},
        {"copy_back_cannot_set_permissions", {"a.txt"}, "e\nk\nk\n", {plain("a.txt", NOTES)},
         dialogue("a.txt"), "a.txt: I/O Error -- File unchanged\n" + reason(".", EIO), 1, {plain("a.txt", NOTES)},
         failing("fchmod:2:EIO")},
        {"copy_back_read_failure", {"a.txt"}, "e\nk\nk\n", {plain("a.txt", NOTES)},
         dialogue("a.txt"), "a.txt: I/O Error -- File unchanged\n" + reason(".", EIO), 1, {plain("a.txt", NOTES)},
         failing("copy_file_range:1:EIO")},
        // Where the named file goes first (no room for the new file beside it, or no exchange of
        // two names), from its deletion on a failure keeps the finished result in the temporary
        // file and leaves no partial file under the name.
        {"copy_back_full_disk", {"a.txt"}, "e\nk\nk\n", {plain("a.txt", NOTES)},
         dialogue("a.txt"), "Can't write a.txt.\n" + reason(".", ENOSPC) + finished_here("a.$$$", "a.txt"), 1,
         {sealed("a.$$$", NOTES, "k", 0600)}, failing("copy_file_range:1+:ENOSPC")},
        {"copy_back_sync_failure", {"a.txt"}, "e\nk\nk\n", {plain("a.txt", NOTES)},
         dialogue("a.txt"), "Can't write a.txt.\n" + reason(".", EIO) + finished_here("a.$$$", "a.txt"), 1,
         {sealed("a.$$$", NOTES, "k", 0600)}, [] {
             Options o = failing("fsync:6:EIO");
             o.seam_fault = fault_points::STEP_BY_STEP + "," + fault_points::EXCHANGE_REFUSED;
             return o;
         }()},
        {"copy_back_close_failure_after_the_syncs_loses_nothing", {"a.txt"}, "e\nk\nk\n", {plain("a.txt", NOTES)},
         dialogue("a.txt"), "", 0, {sealed("a.txt", NOTES, "k")}, failing("close:2:EIO")},
        // The original that cannot be deleted, under the side name, is swapped back under its
        // name, as it was; the run ends there.
        {"failed_deletion_of_the_named_file_keeps_it", {"a.txt", "b"}, "e\nk\nk\ne\nk\nk\n", {plain("a.txt", NOTES), plain("b", EIGHT)},
         dialogue("a.txt"), "Can't write a.txt.\n" + reason("a.txt", EPERM), 1, {plain("a.txt", NOTES), plain("b", EIGHT)},
         failing("unlinkat:1:EPERM")},
        {"plain_file_decrypted_by_mistake_is_refused", {"n"}, "d\nk\nk\n", {plain("n", NOTES)},
         dialogue("n"), "n: Wrong password or not encrypted -- File unchanged\n", 1, {plain("n", NOTES)}},
        {"whole_blocks_without_a_trailer_are_refused", {"eight"}, "d\nk\nk\n", {plain("eight", EIGHT)},
         dialogue("eight"), "eight: Wrong password or not encrypted -- File unchanged\n", 1, {plain("eight", EIGHT)}},
        {"wrong_password_refused_then_the_next_file_done", {"a", "b"}, "d\nwrong\nwrong\nd\nk\nk\n",
         {plain("a", seal(NOTES, "right")), sealed("b", NOTES, "k")},
         dialogue("a") + dialogue("b"), "a: Wrong password or not encrypted -- File unchanged\n", 1,
         {plain("a", seal(NOTES, "right")), plain("b", NOTES)}},
        {"failed_password_read_is_end_of_input", {"a.txt"}, "e\nk\nk\n", {plain("a.txt", NOTES)},
         ask("a.txt") + type("a.txt"), "a.txt: End of input -- File unchanged\n", 1, {plain("a.txt", NOTES)},
         failing("read:3:EIO")},
    };
    return all;
}
// clang-format on

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

class Scripted : public testing::TestWithParam<Case> {};

TEST_P(Scripted, Run) {
    const Case& c = GetParam();
    Scratch scratch;
    for (const File& f : c.before) {
        make(scratch.root(), f);
    }
    const Result r = run_piped(scratch.root(), c.args, c.typed, c.options);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
    std::vector<std::string> expected;
    for (const File& f : c.after) {
        expected.push_back(f.name);
        expect_file(scratch.root(), f);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listing(scratch.root()), expected);
}

INSTANTIATE_TEST_SUITE_P(Pipe, Scripted, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// The first cipher block is DES of the first 8 plain bytes under the password zero-filled,
// computed here by OpenSSL without going through the container reader.
TEST(ScriptedKey, FirstBlockIsDesOfThePlainText) {
    Scratch scratch;
    make(scratch.root(), plain("notes.txt", NOTES));
    const Result r = run_piped(scratch.root(), {"notes.txt"}, "e\nsecret\nsecret\n");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string container = read_file(scratch.root() / "notes.txt");
    ASSERT_GE(container.size(), BLOCK);
    EXPECT_EQ(container.substr(0, BLOCK),
              oracle::des_blocks(NOTES.substr(0, BLOCK), "secret", true));

    const Result back = run_piped(scratch.root(), {"notes.txt"}, "d\nsecret\nsecret\n");
    ASSERT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(read_file(scratch.root() / "notes.txt"), NOTES);
}

// For each trailer that leaves a pair of pad bytes to check, a wrong password is refused and
// the file stays byte for byte as it was; the right one then decrypts it.
TEST(ScriptedKey, WrongPasswordRefusedForTrailersOneToSix) {
    for (std::size_t real = 1; real + 1 < BLOCK; ++real) {
        Scratch scratch;
        const std::string plain_text = NOTES.substr(0, BLOCK + real);
        const std::string container = seal(plain_text, "right");
        make(scratch.root(), plain("f", container));
        const Result r = run_piped(scratch.root(), {"f"}, "d\nwrong\nwrong\n");
        EXPECT_EQ(r.err, "f: Wrong password or not encrypted -- File unchanged\n") << real;
        EXPECT_EQ(r.status, 1) << real;
        EXPECT_EQ(read_file(scratch.root() / "f"), container) << real;
        EXPECT_EQ(listing(scratch.root()), std::vector<std::string>{"f"}) << real;
        const Result right = run_piped(scratch.root(), {"f"}, "d\nright\nright\n");
        EXPECT_EQ(right.status, 0) << real << ": " << right.err;
        EXPECT_EQ(read_file(scratch.root() / "f"), plain_text) << real;
    }
}

// Files that no encryption writes, refused before anything is replaced, in one run per group so
// that the run is seen to go on after each: 2 to 7 bytes led by 1 to 8; containers that the
// password opens, of one block and of more than one read of the pass, with 1 to 6 bytes after
// their trailer; a lone byte 1 to 7. The run's last name, a container alone, is decrypted.
TEST(ScriptedKey, RefusesEveryLengthButWholeBlocksAndATrailer) {
    const std::string text = repeat(NOTES, 260); // 8580 bytes
    const std::size_t past_a_read = 1030;        // blocks: 8240 bytes
    std::vector<std::vector<std::string>> groups(4);
    for (std::size_t lead = 1; lead <= BLOCK; ++lead) {
        for (std::size_t length = 2; length < BLOCK; ++length) {
            groups[0].push_back(std::string(1, static_cast<char>(lead)) +
                                text.substr(0, length - 1));
        }
    }
    for (const std::size_t blocks : {std::size_t{1}, past_a_read}) {
        for (std::size_t real = 1; real <= BLOCK; ++real) {
            const std::string container = seal(text.substr(0, BLOCK * (blocks - 1) + real), "k");
            for (std::size_t extra = 1; extra + 1 < BLOCK; ++extra) {
                groups[blocks == 1 ? 1 : 2].push_back(container + text.substr(real, extra));
            }
        }
    }
    for (std::size_t byte = 1; byte < BLOCK; ++byte) {
        groups[3].emplace_back(1, static_cast<char>(byte));
    }
    for (const std::vector<std::string>& refused : groups) {
        Scratch scratch;
        std::vector<std::string> names;
        std::string typed;
        std::string out;
        std::string err;
        for (std::size_t i = 0; i < refused.size(); ++i) {
            names.push_back(std::string("f").append(std::to_string(i)));
            make(scratch.root(), plain(names.back(), refused[i]));
            typed += "d\nk\nk\n";
            out += dialogue(names.back());
            err += names.back() + ": Wrong password or not encrypted -- File unchanged\n";
        }
        names.emplace_back("last");
        make(scratch.root(), sealed("last", NOTES, "k"));
        typed += "d\nk\nk\n";
        out += dialogue("last");

        const Result r = run_piped(scratch.root(), names, typed);
        EXPECT_EQ(r.out, out);
        EXPECT_EQ(r.err, err);
        EXPECT_EQ(r.status, 1);
        for (std::size_t i = 0; i < refused.size(); ++i) {
            EXPECT_EQ(read_file(scratch.root() / names[i]), refused[i])
                << names[i] << ", " << refused[i].size() << " bytes";
        }
        expect_file(scratch.root(), plain("last", NOTES));
        std::sort(names.begin(), names.end());
        EXPECT_EQ(listing(scratch.root()), names);
    }
}

// ---- at a pseudo-terminal

using pty_screen::Job;
using pty_screen::Script;
using pty_screen::Terminal;

// The screen of one file at a terminal, with a wrong answer and a mismatched verify: the answer
// echoed, the password entries not, and each prompt and "\n" as the program writes them.
TEST(AtTerminal, ScreenWithEchoOffForPasswordsOnly) {
    Scratch scratch;
    make(scratch.root(), plain("notes.txt", NOTES));
    Terminal t(scratch.root(), {"notes.txt"});
    ASSERT_TRUE(t.wait_for(ask("notes.txt")));
    EXPECT_TRUE(t.echo());
    t.type("x\r");
    ASSERT_TRUE(t.wait_for(ask("notes.txt")));
    t.type("e\r");
    ASSERT_TRUE(t.wait_for("Type password for notes.txt: "));
    EXPECT_FALSE(t.echo());
    t.type("first\r");
    ASSERT_TRUE(t.wait_for("Verify password for notes.txt: "));
    EXPECT_FALSE(t.echo());
    t.type("secret\r");
    ASSERT_TRUE(t.wait_for("Verify password for notes.txt: "));
    EXPECT_FALSE(t.echo());
    t.type("secret\r");
    EXPECT_EQ(t.finish(), 0);
    EXPECT_TRUE(t.echo());
    const std::string q = ask("notes.txt");
    EXPECT_EQ(t.screen(), q + "x\r\n" + q + "e\r\n" + "Type password for notes.txt: \r\n" +
                              "Verify password for notes.txt: \r\n" +
                              "Verify password for notes.txt: \r\n");
    expect_file(scratch.root(), sealed("notes.txt", NOTES, "secret"));
}

// Typed ahead of the prompts, the answer and both entries are all taken, none dropped.
TEST(AtTerminal, InputTypedAheadIsKept) {
    Scratch scratch;
    make(scratch.root(), plain("a", NOTES));
    make(scratch.root(), plain("b", EIGHT));
    Terminal t(scratch.root(), {"a", "b"});
    t.type("e\rone\rone\re\rtwo\rtwo\r");
    EXPECT_EQ(t.finish(), 0) << t.screen();
    expect_file(scratch.root(), sealed("a", NOTES, "one"));
    expect_file(scratch.root(), sealed("b", EIGHT, "two"));
}

// A signal that ends the run while echo is off restores the echo first; the run ends by that
// signal, the named file untouched and no temporary file left behind.
TEST(AtTerminal, EndingSignalWhileEchoIsOffRestoresEcho) {
    struct Case {
        int sig;
        const char* keys; // typed to raise it, or empty to send it
    };
    const Case signals[] = {{SIGINT, "\x03"}, {SIGTERM, ""}, {SIGHUP, ""}, {SIGQUIT, "\x1c"}};
    for (const Case& c : signals) {
        SCOPED_TRACE(strsignal(c.sig));
        Scratch scratch;
        make(scratch.root(), plain("n.txt", NOTES));
        Terminal t(scratch.root(), {"n.txt"});
        ASSERT_TRUE(t.wait_for(ask("n.txt")));
        t.type("e\r");
        ASSERT_TRUE(t.wait_for("Type password for n.txt: "));
        ASSERT_FALSE(t.echo());
        if (*c.keys != '\0') {
            t.type(c.keys);
        } else {
            t.send(c.sig);
        }
        EXPECT_EQ(t.finish(), -c.sig);
        EXPECT_TRUE(t.echo());
        expect_file(scratch.root(), plain("n.txt", NOTES));
        EXPECT_EQ(listing(scratch.root()), std::vector<std::string>{"n.txt"});
    }
}

// A stop while echo is off gives the terminal back with echo; the continued run switches it off
// again and goes on with the entry.
TEST(AtTerminal, StopWhileEchoIsOffRestoresEchoUntilContinued) {
    if (std::getenv("KALMO_TEST_WRAPPER") != nullptr) {
        // Seen with valgrind: the terminal's stop never stops a wrapped program, handler or not.
        GTEST_SKIP() << "job control does not reach a program run through KALMO_TEST_WRAPPER";
    }
    Scratch scratch;
    make(scratch.root(), plain("n", NOTES));
    Terminal t(scratch.root(), {"n"}, Job{});
    ASSERT_TRUE(t.wait_for(ask("n")));
    t.type("e\r");
    ASSERT_TRUE(t.wait_for("Type password for n: "));
    ASSERT_FALSE(t.echo());
    t.type("\x1a");
    ASSERT_TRUE(t.wait_for_stop());
    EXPECT_TRUE(t.echo());
    t.continue_job();
    EXPECT_TRUE(t.wait_for_echo(false));
    t.type("k\r");
    ASSERT_TRUE(t.wait_for("Verify password for n: "));
    EXPECT_FALSE(t.echo());
    t.type("k\r");
    EXPECT_EQ(t.finish(), 0) << t.screen();
    EXPECT_TRUE(t.echo());
    expect_file(scratch.root(), sealed("n", NOTES, "k"));
}

// A passphrase longer than any fixed read, typed twice, is one entry each time: the verify
// prompt comes once, and the key is its first 8 bytes.
TEST(AtTerminal, LongPassphraseTypedTwiceIsAccepted) {
    Scratch scratch;
    make(scratch.root(), plain("n", NOTES));
    Terminal t(scratch.root(), {"n"});
    ASSERT_TRUE(t.wait_for(ask("n")));
    t.type("e\r");
    ASSERT_TRUE(t.wait_for("Type password for n: "));
    t.type(PASSPHRASE + "\r");
    ASSERT_TRUE(t.wait_for("Verify password for n: "));
    t.type(PASSPHRASE + "\r");
    EXPECT_EQ(t.finish(), 0);
    EXPECT_EQ(t.screen(),
              ask("n") + "e\r\n" + "Type password for n: \r\n" + "Verify password for n: \r\n");
    expect_file(scratch.root(), sealed("n", NOTES, PASSPHRASE.substr(0, BLOCK)));
}

// A run ended from outside while a password is half typed leaves nothing of it in the terminal
// for whatever reads it next: here cat, started by the same shell after the program.
TEST(AtTerminal, EndingSignalDiscardsWhatWasHalfTyped) {
    // The terminal takes in the keys written to it on its own time, and with echo off nothing
    // on the screen shows when; this is a margin for that, not a measure of speed.
    constexpr int KEYS_SETTLE_MS = 200;
    Scratch scratch;
    make(scratch.root(), plain("n.txt", NOTES));
    Terminal t(scratch.root(), Script{R"(sh -c 'echo "pid $$"; exec "$@"' sh "$@"; cat >cat.read)"},
               {"n.txt"});
    ASSERT_TRUE(t.wait_for(ask("n.txt")));
    const std::size_t pid_at = t.screen().find("pid ");
    ASSERT_NE(pid_at, std::string::npos);
    const pid_t program = std::stoi(t.screen().substr(pid_at + std::strlen("pid ")));
    t.type("e\r");
    ASSERT_TRUE(t.wait_for("Type password for n.txt: "));
    ASSERT_FALSE(t.echo());
    t.type("hunter2");
    std::this_thread::sleep_for(std::chrono::milliseconds(KEYS_SETTLE_MS));
    ASSERT_EQ(kill(program, SIGTERM), 0);
    ASSERT_TRUE(t.wait_for_echo(true));
    t.type("\r\x04"); // Enter, then the end of cat's input
    EXPECT_EQ(t.finish(), 0) << t.screen();
    EXPECT_EQ(read_file(scratch.root() / "cat.read"), "\n");
    expect_file(scratch.root(), plain("n.txt", NOTES));
}

// At a terminal each control character of a name shows as '?', in the question, the prompts and
// a message, so that no name can rewrite what the screen shows; the file is still treated.
TEST(AtTerminal, ControlCharactersOfANameShowAsQuestionMarks) {
    const std::string shown = "a?[2K?b.txt";
    const std::string missing_shown = "no?[2K?ne";
    Scratch scratch;
    make(scratch.root(), plain(PAINTING, NOTES));
    Terminal t(scratch.root(), {PAINTING, PAINTING_MISSING});
    ASSERT_TRUE(t.wait_for(ask(shown)));
    t.type("e\r");
    ASSERT_TRUE(t.wait_for("Type password for " + shown + ": "));
    t.type("k\r");
    ASSERT_TRUE(t.wait_for("Verify password for " + shown + ": "));
    t.type("k\r");
    ASSERT_TRUE(t.wait_for(ask(missing_shown)));
    t.type("e\r");
    EXPECT_EQ(t.finish(), 1);
    EXPECT_EQ(t.screen(), ask(shown) + "e\r\n" + "Type password for " + shown + ": \r\n" +
                              "Verify password for " + shown + ": \r\n" + ask(missing_shown) +
                              "e\r\n" + "Can't read " + missing_shown + ".\r\n" + missing_shown +
                              ": " + std::strerror(ENOENT) + "\r\n");
    expect_file(scratch.root(), sealed(PAINTING, NOTES, "k"));
}

} // namespace
