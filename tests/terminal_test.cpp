// The built program at a pseudo-terminal, started by a small shell script that sets the scene
// (a signal ignored, the terminal's mode, the locale, the core limit), prints the program's pid,
// runs it, prints its status and then hands the terminal to cat, the next reader, whose input
// shows what the program left typed and unread.
//
// KALMO_TEST_WRAPPER, when set, is a command prefix (split on spaces) that every run of the
// program is started through, e.g. "valgrind -q --error-exitcode=99".
#include "des_oracle.hpp"
#include "expected_text.hpp"
#include "program_run.hpp"
#include "pty_screen.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

using expected_text::ask;
using program_run::names_in;
using program_run::read_file;
using program_run::Scratch;

// The terminal takes in the keys written to it on its own time, and with echo off nothing on
// the screen shows when; this is a margin for that, not a measure of speed.
constexpr int KEYS_SETTLE_MS = 200;
constexpr int SHELL_SIGNAL_BASE = 128; // the shell's status for a command ended by a signal

const std::string NOTES = "Meeting at noon; bring the keys.\n";
const std::string NAME = "n.txt";
const std::string TEMP = "n.$$$";

// The script around the program: `before` runs first, then the program (its arguments are the
// script's "$@"), then the status line, `after`, and cat reading the rest of the terminal's
// input, once the script says so.
std::string script_around(const std::string& before, const std::string& after) {
    return before + R"(; sh -c 'echo "pid $$"; exec "$@"' sh "$@"; echo "status $?"; )" + after +
           R"(; echo "cat reads"; cat >cat.read)";
}

// The script's terminal: the program's pid and status as the script prints them, and cat's
// input ended at the finish.
class ScriptTerminal : public pty_screen::Terminal {
  public:
    ScriptTerminal(const fs::path& cwd, const std::string& before,
                   const std::vector<std::string>& args, const std::string& after = "true")
        : Terminal(cwd, pty_screen::Script{script_around(before, after)}, args) {}

    // The program's pid, from the script's first line.
    pid_t program() {
        EXPECT_TRUE(wait_for("pid "));
        const std::size_t at = seen();
        EXPECT_TRUE(wait_for("\n"));
        return std::stoi(screen().substr(at, seen() - at));
    }

    // The program's status as the script printed it.
    int program_status() {
        EXPECT_TRUE(wait_for("status "));
        const std::size_t at = seen();
        EXPECT_TRUE(wait_for("\n")); // "\r\n" unless the output is raw
        return std::stoi(screen().substr(at, seen() - at));
    }

    // Ends cat's input, reads the screen to its end and returns the shell's status.
    int finish() {
        EXPECT_TRUE(wait_for("cat reads"));
        type("\x04");
        return Terminal::finish();
    }
};

void write_notes(const fs::path& root) {
    std::ofstream(root / NAME, std::ios::binary) << NOTES;
}

void expect_sealed(const fs::path& path, const std::string& password) {
    const auto content = oracle::unseal(read_file(path), password);
    ASSERT_TRUE(content.has_value()) << path.filename() << " is no container";
    EXPECT_EQ(*content, NOTES);
}

// Starts the program on NAME, answers e, and waits at the first password prompt with
// "hunter2" half typed; returns the program's pid.
pid_t half_typed_password(ScriptTerminal& t) {
    const pid_t program = t.program();
    EXPECT_TRUE(t.wait_for(ask(NAME)));
    t.type("e\r");
    EXPECT_TRUE(t.wait_for("Type password for " + NAME + ": "));
    EXPECT_FALSE(t.echo());
    t.type("hunter2");
    std::this_thread::sleep_for(std::chrono::milliseconds(KEYS_SETTLE_MS));
    return program;
}

// At the first password prompt for `shown`: types "k" and again "k" at the verify prompt,
// and expects the program and then the script to end well.
void enter_k_twice(ScriptTerminal& t, const std::string& shown) {
    t.type("k\r");
    ASSERT_TRUE(t.wait_for("Verify password for " + shown + ": "));
    t.type("k\r");
    EXPECT_EQ(t.program_status(), 0) << t.screen();
    EXPECT_EQ(t.finish(), 0);
}

struct Ended {
    int sig;
    bool deletes_temp; // an ending signal does; a crash signal deletes nothing
};

void PrintTo(const Ended& e, std::ostream* out) {
    *out << sigabbrev_np(e.sig);
}

// Each signal at the password prompt ends the run by that signal with echo back on, the
// half-typed password discarded (cat reads only the Enter typed after), and the file as it
// was; an ending signal deletes the temporary file, a crash signal leaves it.
class SignalAtThePrompt : public testing::TestWithParam<Ended> {};

TEST_P(SignalAtThePrompt, RestoresTheTerminal) {
    const Ended& e = GetParam();
    Scratch scratch;
    write_notes(scratch.root());
    ScriptTerminal t(scratch.root(), "true", {NAME});
    const pid_t program = half_typed_password(t);
    ASSERT_EQ(kill(program, e.sig), 0);
    EXPECT_EQ(t.program_status(), SHELL_SIGNAL_BASE + e.sig);
    EXPECT_TRUE(t.echo());
    t.type("\r");
    EXPECT_EQ(t.finish(), 0) << t.screen();
    EXPECT_EQ(read_file(scratch.root() / "cat.read"), "\n");
    EXPECT_EQ(read_file(scratch.root() / NAME), NOTES);
    std::vector<std::string> left = {"cat.read", NAME};
    if (!e.deletes_temp) {
        left.push_back(TEMP);
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(names_in(scratch.root()), left);
}

// clang-format off
const Ended SIGNALS[] = {
    {SIGUSR1, true},   {SIGUSR2, true},   {SIGALRM, true},   {SIGVTALRM, true},
    {SIGPROF, true},   {SIGIO, true},     {SIGPWR, true},    {SIGSTKFLT, true},
    {SIGXCPU, true},   {SIGSYS, true},    {SIGSEGV, false},  {SIGBUS, false},
    {SIGILL, false},   {SIGFPE, false},   {SIGABRT, false},  {SIGTRAP, false},
};
// clang-format on

std::string signal_name(const testing::TestParamInfo<Ended>& info) {
    return sigabbrev_np(info.param.sig);
}

INSTANTIATE_TEST_SUITE_P(Ending, SignalAtThePrompt, testing::ValuesIn(SIGNALS), signal_name);

// A signal ignored by whoever started the run stays ignored: the dialogue goes on.
TEST(AtTerminal, SignalIgnoredAtStartStaysIgnored) {
    Scratch scratch;
    write_notes(scratch.root());
    ScriptTerminal t(scratch.root(), "trap '' USR1", {NAME});
    const pid_t program = t.program();
    ASSERT_TRUE(t.wait_for(ask(NAME)));
    ASSERT_EQ(kill(program, SIGUSR1), 0);
    t.type("e\r");
    ASSERT_TRUE(t.wait_for("Type password for " + NAME + ": "));
    ASSERT_EQ(kill(program, SIGUSR1), 0);
    ASSERT_NO_FATAL_FAILURE(enter_k_twice(t, NAME));
    expect_sealed(scratch.root() / NAME, "k");
}

// Where Enter sends a carriage return, one not turned into a line feed, it still ends the answer
// and each entry: in canonical mode without that translation, and in raw mode. The terminal is
// left in the mode the user had.
TEST(AtTerminal, EnterThatSendsACarriageReturnEndsTheLine) {
    for (const char* mode : {"-icrnl", "raw"}) {
        SCOPED_TRACE(mode);
        Scratch scratch;
        write_notes(scratch.root());
        ScriptTerminal t(scratch.root(), std::string("stty ") + mode + "; stty -g >mode.before",
                         {NAME}, "stty -g >mode.after; stty sane");
        ASSERT_TRUE(t.wait_for(ask(NAME)));
        t.type("e\r");
        ASSERT_TRUE(t.wait_for("Type password for " + NAME + ": "));
        ASSERT_NO_FATAL_FAILURE(enter_k_twice(t, NAME));
        expect_sealed(scratch.root() / NAME, "k");
        EXPECT_EQ(read_file(scratch.root() / "mode.after"),
                  read_file(scratch.root() / "mode.before"));
    }
}

// The script's setting for a terminal in raw mode: the mode kept in mode.before, and the one the
// program leaves in mode.after, for the test to compare.
const std::string RAW_BEFORE = "stty raw; stty -g >mode.before";
const std::string RAW_AFTER = "stty -g >mode.after; stty sane";

void expect_mode_as_before(const fs::path& root) {
    EXPECT_EQ(read_file(root / "mode.after"), read_file(root / "mode.before"));
}

struct Edited {
    const char* what;
    std::string answer; // typed at the question, then Enter
    std::string entry;  // typed at each password prompt, then Enter
    std::string password;
};

void PrintTo(const Edited& e, std::ostream* out) {
    *out << e.what;
}

// At a terminal in raw mode the dialogue's lines are edited as at a sane terminal: Backspace
// takes back a character, Ctrl-U the whole line typed so far, and the key is that of the text
// as edited. The terminal is left in raw mode.
class EditedInRawMode : public testing::TestWithParam<Edited> {};

TEST_P(EditedInRawMode, TheKeyIsThatOfTheEditedText) {
    const Edited& e = GetParam();
    Scratch scratch;
    write_notes(scratch.root());
    ScriptTerminal t(scratch.root(), RAW_BEFORE, {NAME}, RAW_AFTER);
    ASSERT_TRUE(t.wait_for(ask(NAME)));
    t.type(e.answer + "\r");
    ASSERT_TRUE(t.wait_for("Type password for " + NAME + ": "));
    EXPECT_FALSE(t.echo());
    t.type(e.entry + "\r");
    ASSERT_TRUE(t.wait_for("Verify password for " + NAME + ": "));
    t.type(e.entry + "\r");
    EXPECT_EQ(t.program_status(), 0) << t.screen();
    EXPECT_EQ(t.finish(), 0);
    expect_sealed(scratch.root() / NAME, e.password);
    expect_mode_as_before(scratch.root());
}

// clang-format off
const Edited EDITS[] = {
    {"Backspace",         "e",           "pqx\x7fss",          "pqss"},
    {"BackspaceTwice",    "e",           "pqxy\x7f\x7fss",      "pqss"},
    {"CtrlU",             "e",           "wrong\x15pqss",       "pqss"},
    {"BackspaceInAnswer", "d\x7f" "e",    "k",                  "k"},
    {"CtrlUInAnswer",     "dd\x15" "e",   "k",                  "k"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Keys, EditedInRawMode, testing::ValuesIn(EDITS),
                         [](const testing::TestParamInfo<Edited>& info) {
                             return info.param.what;
                         });

// At a terminal in raw mode, Ctrl-C at the password prompt ends the run by SIGINT: the file as
// it was, no temporary file, what was half typed discarded, and the terminal back in raw mode.
TEST(AtTerminal, CtrlCInRawModeEndsTheRun) {
    Scratch scratch;
    write_notes(scratch.root());
    // Ctrl-C reaches the whole foreground group, the script too, which is to go on.
    ScriptTerminal t(scratch.root(), "trap : INT; " + RAW_BEFORE, {NAME}, RAW_AFTER);
    half_typed_password(t);
    t.type("\x03");
    EXPECT_EQ(t.program_status(), SHELL_SIGNAL_BASE + SIGINT);
    EXPECT_EQ(t.finish(), 0) << t.screen();
    EXPECT_EQ(read_file(scratch.root() / "cat.read"), "");
    EXPECT_EQ(read_file(scratch.root() / NAME), NOTES);
    EXPECT_EQ(names_in(scratch.root()),
              (std::vector<std::string>{"cat.read", "mode.after", "mode.before", NAME}));
    expect_mode_as_before(scratch.root());
}

// At a terminal in raw mode, Ctrl-D at the start of a line ends the input, at the question and
// at each password prompt: the file as it was, no temporary file, and the terminal in raw mode.
TEST(AtTerminal, CtrlDInRawModeEndsTheInput) {
    const std::vector<std::string> before_the_end[] = {
        {},
        {"Type password for " + NAME + ": "},
        {"Type password for " + NAME + ": ", "Verify password for " + NAME + ": "},
    };
    for (const std::vector<std::string>& prompts : before_the_end) {
        SCOPED_TRACE(prompts.size());
        Scratch scratch;
        write_notes(scratch.root());
        ScriptTerminal t(scratch.root(), RAW_BEFORE, {NAME}, RAW_AFTER);
        ASSERT_TRUE(t.wait_for(ask(NAME)));
        std::string answer = "e\r";
        for (const std::string& prompt : prompts) {
            t.type(answer);
            ASSERT_TRUE(t.wait_for(prompt));
            answer = "k\r";
        }
        t.type("\x04");
        ASSERT_TRUE(t.wait_for(expected_text::end_of_input(NAME)));
        EXPECT_EQ(t.program_status(), 1);
        EXPECT_EQ(t.finish(), 0);
        EXPECT_EQ(read_file(scratch.root() / NAME), NOTES);
        EXPECT_EQ(names_in(scratch.root()),
                  (std::vector<std::string>{"cat.read", "mode.after", "mode.before", NAME}));
        expect_mode_as_before(scratch.root());
    }
}

bool same_mode(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag;
}

// Stopped (Ctrl-Z) at the first password prompt with a password half typed and continued, the
// run gives the user's own terminal mode back while stopped, then shows the prompt again on a
// line of its own and takes the entry afresh: what was typed before the stop is not part of it.
// So at a sane terminal and at one in raw mode, where the screen's line ends are bare.
TEST(AtTerminal, AfterAStopThePromptComesAgainOnAFreshLine) {
    if (std::getenv("KALMO_TEST_WRAPPER") != nullptr) {
        // Seen with valgrind: the terminal's stop never stops a wrapped program, handler or not.
        GTEST_SKIP() << "job control does not reach a program run through KALMO_TEST_WRAPPER";
    }
    for (const bool raw : {false, true}) {
        SCOPED_TRACE(raw ? "raw" : "sane");
        const std::string line_end = raw ? "\n" : "\r\n";
        const std::string prompt = "Type password for " + NAME + ": ";
        Scratch scratch;
        write_notes(scratch.root());
        pty_screen::Terminal t(scratch.root(), {NAME}, pty_screen::Job{raw});
        ASSERT_TRUE(t.wait_for(ask(NAME)));
        t.type("e\r");
        ASSERT_TRUE(t.wait_for(prompt));
        t.type("hunter");
        std::this_thread::sleep_for(std::chrono::milliseconds(KEYS_SETTLE_MS));
        t.type("\x1a");
        ASSERT_TRUE(t.wait_for_stop());
        const termios at_stop = t.terminal_mode();
        EXPECT_EQ((at_stop.c_lflag & ICANON) == 0, raw);
        EXPECT_TRUE((at_stop.c_lflag & ECHO) != 0);
        t.continue_job();
        ASSERT_TRUE(t.wait_for(line_end + prompt));
        EXPECT_TRUE(t.wait_for_echo(false));
        t.type("k\r");
        ASSERT_TRUE(t.wait_for("Verify password for " + NAME + ": "));
        t.type("k\r");
        EXPECT_EQ(t.finish(), 0) << t.screen();
        std::string screen = ask(NAME) + "e";
        for (const std::string& shown : {prompt, prompt, "Verify password for " + NAME + ": "}) {
            screen += line_end;
            screen += shown;
        }
        screen += line_end;
        EXPECT_EQ(t.screen(), screen);
        EXPECT_TRUE(same_mode(t.terminal_mode(), at_stop));
        expect_sealed(scratch.root() / NAME, "k");
    }
}

// With core files enabled, SIGQUIT typed at the verify prompt, the first entry then in the
// program's memory, ends the run and writes no core file. A shell ended the same way beside it
// writes one, so that the check can fail.
TEST(AtTerminal, QuitAtTheVerifyPromptWritesNoCore) {
    const std::string pattern = read_file("/proc/sys/kernel/core_pattern");
    if (pattern.empty() || pattern[0] == '|' || pattern.find('/') != std::string::npos) {
        GTEST_SKIP() << "core files go to " << pattern
                     << " rather than to the dumping process's directory, and this test does "
                        "not change that setting for the whole system";
    }
    Scratch scratch;
    write_notes(scratch.root());
    fs::create_directory(scratch.root() / "control");
    // Ctrl-\ reaches the whole foreground group, the script too, which is to go on.
    ScriptTerminal t(scratch.root(),
                     "trap : QUIT; ulimit -c unlimited; (cd control && sh -c 'kill -QUIT $$')",
                     {NAME});
    t.program();
    if (fs::is_empty(scratch.root() / "control")) {
        GTEST_SKIP() << "a shell ended by SIGQUIT with core files enabled writes no core file "
                        "here either";
    }
    ASSERT_TRUE(t.wait_for(ask(NAME)));
    t.type("e\r");
    ASSERT_TRUE(t.wait_for("Type password for " + NAME + ": "));
    t.type("Hunter22\r");
    ASSERT_TRUE(t.wait_for("Verify password for " + NAME + ": "));
    t.type("\x1c");
    EXPECT_EQ(t.program_status(), SHELL_SIGNAL_BASE + SIGQUIT);
    EXPECT_EQ(t.finish(), 0);
    EXPECT_EQ(names_in(scratch.root()), (std::vector<std::string>{"cat.read", "control", NAME}));
    EXPECT_EQ(read_file(scratch.root() / NAME), NOTES);
}

struct Shown {
    const char* locale;
    std::string name;
    std::string at_terminal;
};

void PrintTo(const Shown& s, std::ostream* out) {
    *out << s.locale << " " << testing::PrintToString(s.name);
}

// At a terminal a name shows as the user's locale prints it: each character that is not
// printable and each byte that begins no character as '?', printable characters of any script
// as they are; through a pipe it is written as given. The file is treated either way.
class NameUnderALocale : public testing::TestWithParam<Shown> {
  protected:
    void SetUp() override {
        const char* had = std::setlocale(LC_CTYPE, nullptr);
        const std::string before = had != nullptr ? had : "C";
        const bool known = std::setlocale(LC_CTYPE, GetParam().locale) != nullptr;
        (void)std::setlocale(LC_CTYPE, before.c_str());
        if (!known) {
            GTEST_SKIP() << "no locale " << GetParam().locale << " on this system";
        }
    }
};

TEST_P(NameUnderALocale, ShowsAtTerminalAsThatLocalePrintsIt) {
    const Shown& c = GetParam();
    Scratch scratch;
    std::ofstream(scratch.root() / c.name, std::ios::binary) << NOTES;
    ScriptTerminal t(scratch.root(), std::string("LC_ALL=") + c.locale + "; export LC_ALL",
                     {c.name});
    ASSERT_TRUE(t.wait_for(ask(c.at_terminal)));
    t.type("e\r");
    ASSERT_TRUE(t.wait_for("Type password for " + c.at_terminal + ": "));
    ASSERT_NO_FATAL_FAILURE(enter_k_twice(t, c.at_terminal));
    if (c.at_terminal != c.name) {
        EXPECT_EQ(t.screen().find(c.name), std::string::npos) << "the name was written raw";
    }
    expect_sealed(scratch.root() / c.name, "k");
}

TEST_P(NameUnderALocale, IsWrittenAsGivenThroughAPipe) {
    const Shown& c = GetParam();
    Scratch scratch;
    std::ofstream(scratch.root() / c.name, std::ios::binary) << NOTES;
    const char* had = std::getenv("LC_ALL");
    const std::string before = had != nullptr ? had : "";
    setenv("LC_ALL", c.locale, 1);
    const program_run::Result r = program_run::run_piped(scratch.root(), {c.name}, "e\nk\nk\n");
    if (had != nullptr) {
        setenv("LC_ALL", before.c_str(), 1);
    } else {
        unsetenv("LC_ALL");
    }
    EXPECT_EQ(r.out, expected_text::dialogue(c.name));
    EXPECT_EQ(r.status, 0);
    expect_sealed(scratch.root() / c.name, "k");
}

// U+009B, the C1 control that starts a control sequence, is c2 9b in UTF-8 and 9b alone in a
// single-byte character set.
const std::string C1_CSI_UTF8 = "a\xc2\x9b"
                                "2Jb";
const std::string LONE_9B = "a\x9b"
                            "2Jb";
const std::string INVALID = "x\xff\xfey";
const std::string CAFE = "caf\xc3\xa9";                   // e with an acute accent
const std::string DIARY = "\xe6\x97\xa5\xe8\xa8\x98.txt"; // two CJK characters

// clang-format off
const Shown NAMES[] = {
    {"C.UTF-8", C1_CSI_UTF8, "a?2Jb"}, {"C.UTF-8", LONE_9B, "a?2Jb"},
    {"C.UTF-8", INVALID, "x??y"},      {"C.UTF-8", CAFE, CAFE},
    {"C.UTF-8", DIARY, DIARY},         {"C", C1_CSI_UTF8, "a??2Jb"},
    {"C", LONE_9B, "a?2Jb"},           {"C", INVALID, "x??y"},
    {"C", CAFE, "caf??"},
};
// clang-format on

std::string shown_case_name(const testing::TestParamInfo<Shown>& info) {
    const char* const what[] = {"C1Control", "LoneC1Byte", "InvalidBytes", "Accented", "Cjk",
                                "C1Control", "LoneC1Byte", "InvalidBytes", "Accented"};
    const std::string locale = std::strcmp(info.param.locale, "C") == 0 ? "CLocale" : "Utf8";
    return locale + "_" + what[info.index];
}

INSTANTIATE_TEST_SUITE_P(Names, NameUnderALocale, testing::ValuesIn(NAMES), shown_case_name);

// ---- a progress line on long work

// The program held back by strace at each read long enough for the pass to take a few seconds.
program_run::Options slowed() {
    program_run::Options options;
    options.prefix = {
        "strace", "-f", "-qq", "-o", "/dev/null", "-e", "inject=read:delay_exit=150000"};
    options.asan_options = {"detect_leaks=0"}; // the leak check cannot run under a tracer
    return options;
}

// A file whose pass takes more than a second shows a line with the file, the share done, the
// speed and the time left, which is erased at the end: the screen's last bytes erase it.
// Through a pipe nothing of it is written.
TEST(AtTerminal, LongWorkShowsAProgressLineErasedAtTheEnd) {
    constexpr std::size_t BIG = std::size_t{16} << 20;
    if (std::getenv("KALMO_TEST_WRAPPER") != nullptr || program_run::emulated()) {
        GTEST_SKIP() << "strace must trace the program itself";
    }
    Scratch scratch;
    std::string big;
    for (int line = 0; big.size() < BIG; ++line) {
        big += "line " + std::to_string(line) + " of the long notes\n";
    }
    std::ofstream(scratch.root() / "big", std::ios::binary) << big;
    {
        pty_screen::Terminal t(scratch.root(), {"big"}, slowed());
        ASSERT_TRUE(t.wait_for(ask("big")));
        t.type("e\r");
        ASSERT_TRUE(t.wait_for("Type password for big: "));
        t.type("k\r");
        ASSERT_TRUE(t.wait_for("Verify password for big: "));
        t.type("k\r");
        ASSERT_TRUE(t.wait_for("\r\033[Kbig: "));
        ASSERT_TRUE(t.wait_for("%, "));
        ASSERT_TRUE(t.wait_for(" MiB/s, "));
        ASSERT_TRUE(t.wait_for(" left"));
        EXPECT_EQ(t.finish(), 0);
        EXPECT_TRUE(t.screen().ends_with(" left\r\033[K")) << t.screen();
    }
    EXPECT_EQ(oracle::unseal(read_file(scratch.root() / "big"), "k"), big);
    std::ofstream(scratch.root() / "big", std::ios::binary) << big;
    const program_run::Result r =
        program_run::run_piped(scratch.root(), {"big"}, "e\nk\nk\n", slowed());
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

} // namespace
