// The driver's pieces in-process: the temporary-name rule, the line readers on a pipe and on a
// file, how a name is shown on a terminal and elsewhere, under the C locale and a UTF-8 one, and
// the key wiped after each file.
#include "cipher/bitslice.hpp"
#include "cipher/des_tables.hpp"
#include "driver/console.hpp"
#include "driver/dialogue.hpp"
#include "driver/driver.hpp"
#include "key_state.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <pty.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using driver::ANSWER_LINE_SIZE;
using driver::END_OF_INPUT;
using driver::PASSWORD_MAX;

TEST(TempName, BesideTheFileCutAtTheFirstDotOfItsLastComponent) {
    struct Case {
        const char* file_name;
        const char* temp_name;
    };
    // clang-format off
    const Case cases[] = {
        {"report.txt", "report.$$$"},
        {"notes",      "notes.$$$"},
        {"a.b.c",      "a.$$$"},
        {".profile",   ".$$$"},
        {"readme.",    "readme.$$$"},
        {"./notes.txt", "./notes.$$$"},
        {"../x.txt",   "../x.$$$"},
        {"dir/x.txt",  "dir/x.$$$"},
        {"dir.d/f.txt", "dir.d/f.$$$"},
        {"/a.b/.profile", "/a.b/.$$$"},
        {"dir.d/",     "dir.d/.$$$"},
        {"x.$$$",      "x.$$$"},
        {"",           ".$$$"},
    };
    // clang-format on
    for (const Case& c : cases) {
        EXPECT_EQ(driver::temp_name_for(c.file_name), c.temp_name) << c.file_name;
    }
}

// A pipe holding `input`, closed for writing, so that the reader sees its end after it.
class Pipe {
  public:
    explicit Pipe(const std::string& input) {
        EXPECT_EQ(pipe(fds_), 0);
        EXPECT_EQ(write(fds_[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
        close(fds_[1]);
    }
    ~Pipe() { close(fds_[0]); }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    int fd() const { return fds_[0]; }

  private:
    int fds_[2] = {-1, -1};
};

// A regular file holding `input`, its offset at its start, as standard input from a file is.
class File {
  public:
    explicit File(const std::string& input) {
        char path[] = "/tmp/kalmo_driver_input.XXXXXX";
        fd_ = mkstemp(path);
        EXPECT_GE(fd_, 0);
        unlink(path);
        EXPECT_EQ(write(fd_, input.data(), input.size()), static_cast<ssize_t>(input.size()));
        EXPECT_EQ(lseek(fd_, 0, SEEK_SET), 0);
    }
    ~File() { close(fd_); }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    int fd() const { return fd_; }

  private:
    int fd_ = -1;
};

// The readers' input, a pipe or a file; the reader learns anew which it is.
class Input {
  public:
    Input(const std::string& input, bool from_file) {
        driver::forget_descriptors();
        if (from_file) {
            file_.emplace(input);
        } else {
            pipe_.emplace(input);
        }
    }
    int fd() const { return file_ ? file_->fd() : pipe_->fd(); }

  private:
    std::optional<Pipe> pipe_;
    std::optional<File> file_;
};

// Every line read until the end, each as its characters, then "<end>". From a file, after each
// line the file's own offset is just past it.
std::vector<std::string> answers_of(const std::string& input, bool from_file) {
    const Input in(input, from_file);
    std::vector<std::string> lines;
    for (;;) {
        char line[ANSWER_LINE_SIZE];
        const long n = driver::read_answer_line(in.fd(), line);
        if (from_file && n != END_OF_INPUT) {
            const off_t at = lseek(in.fd(), 0, SEEK_CUR);
            const auto used = static_cast<std::size_t>(at);
            EXPECT_TRUE(used == input.size() || input[used - 1] == '\n') << used;
        }
        if (n == END_OF_INPUT) {
            lines.emplace_back("<end>");
            return lines;
        }
        EXPECT_EQ(std::string(line).size(), static_cast<std::size_t>(n));
        lines.emplace_back(line, static_cast<std::size_t>(n));
    }
}

TEST(AnswerLine, ReadsLineByLineWithoutReadingAhead) {
    const std::string long_line(500, 'e');
    struct Case {
        std::string input;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"e\nd\n", {"e", "d", "<end>"}},
        {"encrypt\r\n\r\nx", {"encrypt", "", "x", "<end>"}},
        {"", {"<end>"}},
        {"\n", {"", "<end>"}},
        {" e\n", {" e", "<end>"}},
        {long_line + "\nd\n", {std::string(ANSWER_LINE_SIZE - 1, 'e'), "d", "<end>"}},
    };
    for (const bool from_file : {false, true}) {
        for (const Case& c : cases) {
            EXPECT_EQ(answers_of(c.input, from_file), c.lines) << c.input << from_file;
        }
    }
}

TEST(AnswerLine, LeavesTheRestOfTheInputForTheNextReader) {
    for (const bool from_file : {false, true}) {
        const Input in("e\nsecret\nthe rest", from_file);
        char line[ANSWER_LINE_SIZE];
        ASSERT_EQ(driver::read_answer_line(in.fd(), line), 1);
        char entry[PASSWORD_MAX];
        ASSERT_EQ(driver::read_entry(in.fd(), entry, PASSWORD_MAX), 6);
        EXPECT_EQ(std::string(entry, 6), "secret");
        // What another reader of the same descriptor finds next.
        char rest[16] = {};
        EXPECT_EQ(read(in.fd(), rest, sizeof rest), 8);
        EXPECT_EQ(std::string(rest), "the rest") << from_file;
    }
}

// Every entry read until the end, each with the bytes kept of its line, then "<end>". The
// buffer is just the size kept, so a write past it shows under AddressSanitizer.
std::vector<std::string> entries_of(const std::string& input, bool from_file) {
    const Input in(input, from_file);
    std::vector<std::string> entries;
    for (;;) {
        char kept[PASSWORD_MAX];
        const long n = driver::read_entry(in.fd(), kept, PASSWORD_MAX);
        if (n == END_OF_INPUT) {
            entries.emplace_back("<end>");
            return entries;
        }
        EXPECT_LE(n, static_cast<long>(PASSWORD_MAX));
        entries.emplace_back(kept, static_cast<std::size_t>(n));
    }
}

TEST(PasswordEntry, OneWholeLineItsFirstBytesKept) {
    const std::string long_line = "correct " + std::string(300, 'p');
    struct Case {
        std::string input;
        std::vector<std::string> entries;
    };
    const Case cases[] = {
        {"secret\nsecret\n", {"secret", "secret", "<end>"}},
        {"\n\n", {"", "", "<end>"}},
        {"se\rcret\r\nlast", {"secret", "last", "<end>"}},
        {"", {"<end>"}},
        {"\r", {"", "<end>"}},
        // The rest of a longer line is read and dropped, never the next entry.
        {long_line + "\n" + long_line + "\n", {"correct ", "correct ", "<end>"}},
        {long_line + "\nnext\n", {"correct ", "next", "<end>"}},
        {"12345678\n123456789\n", {"12345678", "12345678", "<end>"}},
        {std::string(520, 'x') + "\n", {std::string(PASSWORD_MAX, 'x'), "<end>"}},
        // Longer than any read ahead: the rest is still dropped, and the next line read whole.
        {std::string(9000, 'x') + "\nnext\n", {std::string(PASSWORD_MAX, 'x'), "next", "<end>"}},
        // A zero byte is kept as read; the line still ends only at its line feed.
        {std::string("ab\0cd\nx\n", 8), {std::string("ab\0cd", 5), "x", "<end>"}},
    };
    for (const bool from_file : {false, true}) {
        for (const Case& c : cases) {
            EXPECT_EQ(entries_of(c.input, from_file), c.entries)
                << c.input.substr(0, 20) << from_file;
        }
    }
}

// Under the C locale, every control character and every byte above 0x7F, which begins no
// character there, shows as '?' at a terminal; elsewhere every byte is written as given.
TEST(ShownName, UnderTheCLocaleOnlyPrintableAsciiShowsAtTerminal) {
    ASSERT_NE(std::setlocale(LC_CTYPE, "C"), nullptr);
    std::string name;
    std::string at_terminal;
    for (int byte = 1; byte <= 0xFF; ++byte) {
        name += static_cast<char>(byte);
        at_terminal += byte < 0x20 || byte >= 0x7F ? '?' : static_cast<char>(byte);
    }
    int master = -1;
    int terminal = -1;
    ASSERT_EQ(openpty(&master, &terminal, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(driver::shown_name(terminal, name.c_str()), at_terminal);
    close(master);
    close(terminal);
    Pipe pipe("");
    EXPECT_EQ(driver::shown_name(pipe.fd(), name.c_str()), name);
}

// Under a UTF-8 locale, one '?' for each character that is not printable (C0 and C1 controls,
// DEL) and for each byte that begins no character; printable characters of any script as they
// are. Through a pipe, as given.
TEST(ShownName, UnderAUtf8LocaleEachUnprintableCharacterOrStrayByteIsOneMark) {
    if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) {
        GTEST_SKIP() << "no C.UTF-8 locale on this system";
    }
    struct Case {
        std::string name;
        std::string at_terminal;
    };
    // clang-format off
    const Case cases[] = {
        {"plain.txt",                 "plain.txt"},
        {"caf\xc3\xa9.txt",           "caf\xc3\xa9.txt"},           // e with an acute accent
        {"\xe6\x97\xa5\xe8\xa8\x98",    "\xe6\x97\xa5\xe8\xa8\x98"},    // two CJK characters
        {"a\xc2\x9b" "2Jb",           "a?2Jb"},                    // U+009B, the C1 control sequence introducer
        {"a\xc2\x85\xc2\x9f",         "a??"},                      // U+0085 and U+009F
        {"a\x9b" "2Jb",               "a?2Jb"},                    // a lone continuation byte
        {"a\xff\xfe",                 "a??"},                      // bytes no character has
        {"a\xc3(",                    "a?("},                      // a lead byte without its follower
        {"a\xe6\x97",                 "a?"},                       // a character cut short by the end
        {"\x1b[2K\x7f",               "?[2K?"},
    };
    // clang-format on
    int master = -1;
    int terminal = -1;
    ASSERT_EQ(openpty(&master, &terminal, nullptr, nullptr, nullptr), 0);
    Pipe pipe("");
    for (const Case& c : cases) {
        EXPECT_EQ(driver::shown_name(terminal, c.name.c_str()), c.at_terminal) << c.name;
        EXPECT_EQ(driver::shown_name(pipe.fd(), c.name.c_str()), c.name);
    }
    close(master);
    close(terminal);
    (void)std::setlocale(LC_CTYPE, "C");
}

std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// run_file on `path` with the dialogue read from `input`, on descriptor 0 for the call.
driver::FileResult run_file_with(const std::string& path, const std::string& input) {
    Pipe pipe(input);
    const int saved = dup(0);
    EXPECT_EQ(dup2(pipe.fd(), 0), 0);
    driver::forget_descriptors();
    const driver::FileResult result = driver::run_file(path.c_str());
    EXPECT_EQ(dup2(saved, 0), 0);
    close(saved);
    driver::forget_descriptors();
    return result;
}

// After the pass, and after a decryption refused under a wrong password, no form of the key is
// left in the engine.
TEST(RunFile, LeavesNoFormOfTheKeyAfterThePassOrARefusal) {
    char dir[] = "/tmp/kalmo_driver_test.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/notes.txt";
    // Long enough for a bitsliced batch as well as the tables; one real byte in the last block,
    // so that its pad bytes let the check refuse the wrong password.
    const std::string plain(3001, 'x');
    std::ofstream(path, std::ios::binary) << plain;

    EXPECT_EQ(run_file_with(path, "e\nsecret\nsecret\n").status, driver::EXIT_DONE);
    const std::string sealed = contents(path);
    EXPECT_TRUE(sealed != plain) << "the file was not enciphered";
    EXPECT_TRUE(key_state_is_zero()) << "after an encryption";

    EXPECT_EQ(run_file_with(path, "d\nwrong\nwrong\n").status, driver::EXIT_FATAL);
    EXPECT_TRUE(contents(path) == sealed) << "a refused decryption changed the file";
    EXPECT_TRUE(key_state_is_zero()) << "after a refused decryption";

    EXPECT_EQ(run_file_with(path, "d\nsecret\nsecret\n").status, driver::EXIT_DONE);
    EXPECT_TRUE(contents(path) == plain) << "the decryption did not give the text back";
    EXPECT_TRUE(key_state_is_zero()) << "after a decryption";

    EXPECT_EQ(std::remove(path.c_str()), 0);
    EXPECT_EQ(rmdir(dir), 0);
}

} // namespace
