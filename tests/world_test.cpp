// The run against the world around it, through the built program: its directory renamed or
// swapped during the run, another program that has the file open for writing or opens it
// meanwhile, a /proc that is not the system's, files that share a temporary name, a leftover
// beside the empty file it was made from, and a directory that cannot be read.
#include "des_oracle.hpp"
#include "expected_text.hpp"
#include "fault_points.hpp"
#include "program_run.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <pwd.h>
#include <string>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

using program_run::Background;
using program_run::Gate;
using program_run::name_exists;
using program_run::names_in;
using program_run::Options;
using program_run::read_file;
using program_run::Result;
using program_run::run_piped;
using program_run::Scratch;
using program_run::wait_until;

using expected_text::as_it_was;
using expected_text::cant_read;
using expected_text::finished;
using expected_text::io_error;
using expected_text::left_for_other_file;
using expected_text::open_elsewhere;
using expected_text::reason;
using expected_text::would_overwrite;

constexpr mode_t FILE_MODE = 0644;

const std::string PLAIN = "Meeting at noon; bring the keys.\n";

// Whether the suite, and so the program, is built with AddressSanitizer.
#ifdef __SANITIZE_ADDRESS__
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif
const std::string PASSWORD = "k";
const std::string ENTRIES = PASSWORD + "\n" + PASSWORD + "\n";
const std::string TYPED = "e\n" + ENTRIES;

void write_file(const fs::path& path, const std::string& bytes, mode_t mode = FILE_MODE) {
    std::ofstream(path, std::ios::binary) << bytes;
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

void expect_sealed(const fs::path& path) {
    ASSERT_TRUE(name_exists(path)) << path << " is missing";
    EXPECT_EQ(oracle::unseal(read_file(path), PASSWORD), PLAIN) << path;
}

// A run through strace with `injection`, an "inject=..." expression; the leak check cannot run
// under a tracer.
Options traced(const std::string& injection) {
    Options options;
    options.prefix = {"strace", "-f", "-qq", "-o", "/dev/null", "-e", injection};
    options.asan_options = {"detect_leaks=0"};
    return options;
}

// Whether the scratch directory's file system keeps user extended attributes.
bool keeps_user_attributes(const fs::path& dir) {
    const fs::path probe = dir / "probe";
    write_file(probe, "");
    const bool kept = setxattr(probe.c_str(), "user.probe", "1", 1, 0) == 0;
    fs::remove(probe);
    return kept;
}

// Puts a record, as a run writes it ("inode size seconds nanoseconds name"), on the file.
void put_record(const fs::path& file, const std::string& record) {
    ASSERT_EQ(setxattr(file.c_str(), "user.kalmo.origin", record.data(), record.size(), 0), 0);
}

// ---- the directory renamed or swapped

// Where the directory is swapped: at the password prompt; during the copy-back of the old order
// (the exchange refused), while the file's name is missing; or just after the new file was
// exchanged with the file, before the original's deletion.
enum class During { prompt, name_missing, exchanged };

struct Swap {
    const char* what;
    bool link; // the old name made a link to another directory, else a new directory
    During during;
};

void PrintTo(const Swap& s, std::ostream* out) {
    *out << s.what;
}

class DirectorySwapped : public testing::TestWithParam<Swap> {};

// Every name of the file is looked up in the directory it was in when its turn came: the
// result lands there, whatever that directory is called by then, and nothing is read, written
// or left in the directory that took its old name.
TEST_P(DirectorySwapped, TheResultLandsInTheFilesOwnDirectory) {
    const Swap& swap = GetParam();
    Scratch scratch;
    const fs::path& root = scratch.root();
    fs::create_directory(root / "proj");
    fs::create_directory(root / "elsewhere");
    write_file(root / "proj" / "secret.txt", PLAIN);
    const Gate gate(root.string() + ".gate");
    Options options;
    const bool at_prompt = swap.during == During::prompt;
    if (swap.during == During::name_missing) {
        // Held after the file's deletion, so that the directory is swapped while the file's name
        // is missing: the second unlinkat (the first deletes the side name again, once the
        // exchange is refused).
        options.seam_fault = fault_points::EXCHANGE_REFUSED;
        options.hold = gate.hold_at("unlinkat:2");
    } else if (swap.during == During::exchanged) {
        options.hold = gate.hold_at("renameat2:1");
    }
    Background run(root, {"proj/secret.txt"}, at_prompt ? "e\n" : TYPED, options);
    if (at_prompt) {
        // The run waits for the password, with its temporary file made in the directory.
        ASSERT_TRUE(wait_until([&] { return name_exists(root / "proj" / "secret.$$$"); }));
    } else {
        ASSERT_TRUE(gate.wait_held());
        EXPECT_EQ(name_exists(root / "proj" / "secret.txt"), swap.during == During::exchanged);
    }
    fs::rename(root / "proj", root / "proj.moved");
    if (swap.link) {
        fs::create_directory_symlink("elsewhere", root / "proj");
    } else {
        fs::create_directory(root / "proj");
    }
    if (at_prompt) {
        run.type(ENTRIES);
    }
    gate.open();
    const Result r = run.finish();
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(names_in(root / "proj.moved"), std::vector<std::string>{"secret.txt"});
    expect_sealed(root / "proj.moved" / "secret.txt");
    EXPECT_EQ(names_in(root / "elsewhere"), std::vector<std::string>{});
    if (!swap.link) {
        EXPECT_EQ(names_in(root / "proj"), std::vector<std::string>{});
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Swaps, DirectorySwapped, testing::Values(
    Swap{"linked_to_another_at_the_password", true, During::prompt},
    Swap{"made_anew_at_the_password", false, During::prompt},
    Swap{"linked_to_another_while_the_name_is_missing", true, During::name_missing},
    Swap{"made_anew_while_the_name_is_missing", false, During::name_missing},
    Swap{"linked_to_another_just_after_the_exchange", true, During::exchanged},
    Swap{"made_anew_just_after_the_exchange", false, During::exchanged}),
    [](const auto& info) { return std::string(info.param.what); });
// clang-format on

// ---- another program that writes the file

// A process that holds a.txt in `dir` open for writing, through a descriptor or a shared
// mapping, until it is ended.
class Writer {
  public:
    Writer(const fs::path& file, bool mapped) {
        int ready[2];
        EXPECT_EQ(pipe(ready), 0);
        pid_ = fork();
        if (pid_ == 0) {
            const int fd = open(file.c_str(), mapped ? O_RDWR : (O_WRONLY | O_APPEND));
            if (fd < 0) {
                _exit(program_run::CHILD_FAILED);
            }
            void* map = mapped
                            ? mmap(nullptr, PLAIN.size(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                            : nullptr;
            // With a mapping, the mapping alone holds the file open for writing.
            if (map == MAP_FAILED || (mapped && close(fd) != 0)) {
                _exit(program_run::CHILD_FAILED);
            }
            if (write(ready[1], "1", 1) != 1) {
                _exit(program_run::CHILD_FAILED);
            }
            pause();
            if (map != nullptr) {
                (void)munmap(map, PLAIN.size());
            }
            _exit(0);
        }
        close(ready[1]);
        char byte = 0;
        EXPECT_EQ(read(ready[0], &byte, 1), 1);
        close(ready[0]);
    }
    ~Writer() {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

  private:
    pid_t pid_ = -1;
};

// A file that another program has open for writing, by a descriptor or a shared mapping, could
// be written after it was read: it is left as it is, and the run goes on with the next name.
TEST(OpenElsewhere, AFileOpenForWritingIsLeftAndTheRunGoesOn) {
    for (const bool mapped : {false, true}) {
        SCOPED_TRACE(mapped ? "a shared mapping" : "a descriptor");
        Scratch scratch;
        const fs::path& root = scratch.root();
        write_file(root / "a.txt", PLAIN);
        write_file(root / "b.txt", PLAIN);
        const Writer writer(root / "a.txt", mapped);
        const Result r = run_piped(root, {"a.txt", "b.txt"}, TYPED + TYPED);
        EXPECT_EQ(r.err, open_elsewhere("a.txt"));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(read_file(root / "a.txt"), PLAIN);
        expect_sealed(root / "b.txt");
        EXPECT_EQ(names_in(root), (std::vector<std::string>{"a.txt", "b.txt"}));
    }
}

// Opened for writing while the run has it, by a logger that keeps its descriptor, the file is
// let go at once (the logger's open does not wait for the run) and left as it is, so that what
// the logger writes later, after the run, is in the file and not in a deleted one.
TEST(OpenElsewhere, AFileOpenedForWritingDuringTheRunIsLeftAsItIs) {
    Scratch scratch;
    const fs::path& root = scratch.root();
    write_file(root / "a.txt", PLAIN);
    Background run(root, {"a.txt"}, "e\n");
    ASSERT_TRUE(wait_until([&] { return name_exists(root / "a.$$$"); }));
    std::ofstream logger(root / "a.txt", std::ios::binary | std::ios::app);
    ASSERT_TRUE(logger.is_open());
    run.type(ENTRIES);
    const Result r = run.finish();
    const std::string line = "one more line\n";
    logger << line;
    logger.close();
    EXPECT_TRUE(logger.good());
    // Still open for writing when the dialogue is done and the pass would begin.
    EXPECT_EQ(r.err, open_elsewhere("a.txt"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(root / "a.txt"), PLAIN + line);
    EXPECT_EQ(names_in(root), std::vector<std::string>{"a.txt"});
}

// Another program's lock is not another run's: a file another program locks (a backup that
// locks what it reads) is left with a line of its own and the run goes on, and a temporary
// file another program locks is judged as any leftover, not as another run's.
// Another program's lock on a file (flock `how`), held while this lives.
class HeldByAnother {
  public:
    HeldByAnother(const fs::path& path, int how) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        locked_ = fd_ >= 0 && flock(fd_, how) == 0;
    }
    ~HeldByAnother() {
        if (fd_ >= 0) {
            (void)close(fd_);
        }
    }
    HeldByAnother(const HeldByAnother&) = delete;
    HeldByAnother& operator=(const HeldByAnother&) = delete;
    HeldByAnother(HeldByAnother&&) = delete;
    HeldByAnother& operator=(HeldByAnother&&) = delete;
    [[nodiscard]] bool locked() const { return locked_; }

  private:
    int fd_;
    bool locked_ = false;
};

TEST(OpenElsewhere, AnotherProgramsLockIsNotAnotherRun) {
    Scratch scratch;
    const fs::path& root = scratch.root();
    write_file(root / "a.txt", PLAIN);
    write_file(root / "b.txt", PLAIN);
    {
        const HeldByAnother backup(root / "a.txt", LOCK_SH);
        ASSERT_TRUE(backup.locked());
        const Result r = run_piped(root, {"a.txt", "b.txt"}, "e\n" + TYPED);
        EXPECT_EQ(r.err, "a.txt: Locked by another program -- File unchanged\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(read_file(root / "a.txt"), PLAIN);
        expect_sealed(root / "b.txt");
    }
    write_file(root / "c.txt", PLAIN);
    write_file(root / "c.$$$", "another program's", 0600);
    const HeldByAnother other(root / "c.$$$", LOCK_EX);
    ASSERT_TRUE(other.locked());
    const Result c = run_piped(root, {"c.txt"}, "e\n");
    EXPECT_EQ(c.err, would_overwrite("c.$$$") + as_it_was("c.txt", "c.$$$"));
    EXPECT_EQ(c.status, 1);
    EXPECT_EQ(read_file(root / "c.txt"), PLAIN);
}

// A run waiting at a prompt (or stopped there) keeps no other program waiting: a writer's open,
// even one that will not wait (O_NONBLOCK), goes through at once, and the run then treats the
// file as that writer left it.
TEST(OpenElsewhere, AWriterAtThePromptIsNotKeptWaiting) {
    Scratch scratch;
    const fs::path& root = scratch.root();
    write_file(root / "a.txt", PLAIN);
    Background run(root, {"a.txt"}, "e\n");
    ASSERT_TRUE(wait_until([&] { return name_exists(root / "a.$$$"); }));
    const std::string line = "one more line\n";
    {
        const int fd = open((root / "a.txt").c_str(), O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC);
        EXPECT_GE(fd, 0) << "the open was refused: " << std::strerror(errno);
        if (fd >= 0) {
            EXPECT_EQ(write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
            EXPECT_EQ(close(fd), 0);
        }
    }
    run.type(ENTRIES);
    const Result r = run.finish();
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(oracle::unseal(read_file(root / "a.txt"), PASSWORD), PLAIN + line);
    EXPECT_EQ(names_in(root), std::vector<std::string>{"a.txt"});
}

// ---- a /proc that is not the system's

// In a mount namespace of its own whose /proc is a file system holding regular files at the
// paths of the run's descriptors, the temporary file read afresh through /proc would be one of
// those: nothing is copied from a file that is not the temporary file, and the file is left as
// it was.
TEST(ForeignProc, NothingIsCopiedFromAFileThatIsNotTheTemporaryFile) {
    if (geteuid() != 0 || program_run::emulated()) {
        GTEST_SKIP() << "a mount namespace of its own needs root, and the system's own program";
    }
    if (std::getenv("KALMO_TEST_WRAPPER") != nullptr || SANITIZED) {
        GTEST_SKIP() << "the sanitizers' and valgrind's own runtimes need the system's /proc";
    }
    Scratch scratch;
    const fs::path& root = scratch.root();
    write_file(root / "a.txt", PLAIN);
    Options options;
    const std::string stale_proc =
        "mount -t tmpfs stale /proc && mkdir -p /proc/self/fd && for n in 3 4 5 6 7 8 9 10 11 12; "
        "do echo STALE > /proc/self/fd/$n; done && exec \"$0\" \"$@\"";
    options.prefix = {"unshare", "-m", "sh", "-c", stale_proc};
    const Result r = run_piped(root, {"a.txt"}, TYPED, options);
    if (r.status == program_run::CHILD_FAILED || r.err.find("unshare") != std::string::npos ||
        r.err.find("mount") != std::string::npos) {
        GTEST_SKIP() << "no mount namespace here: " << r.err;
    }
    EXPECT_EQ(r.err, io_error("a.txt"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(root / "a.txt"), PLAIN);
    EXPECT_EQ(names_in(root), std::vector<std::string>{"a.txt"});
}

// ---- whose leftover

// x.c and x.h share x.$$$. x.c's run killed while its name is missing leaves its result there:
// a run on x.h, empty (the start of anything), says whose it is instead of offering it to x.h,
// and x.c's own run then finds it and says to rename it to x.c.
TEST(Leftover, ALeftoverOfAnotherFileOfTheSameTemporaryNameIsNamedForIt) {
    Scratch scratch;
    const fs::path& root = scratch.root();
    if (!keeps_user_attributes(root)) {
        GTEST_SKIP() << "the scratch directory's file system keeps no user attributes";
    }
    write_file(root / "x.c", PLAIN);
    write_file(root / "x.h", "");
    // Killed at the naming of the new file made after the deletion, in the order without the
    // exchange (the first link is the side name's, for the exchange that is then refused).
    Options killed = traced("inject=linkat:signal=KILL:when=" +
                            std::to_string(fault_points::LINK_AFTER_DELETION));
    killed.seam_fault = fault_points::EXCHANGE_REFUSED;
    ASSERT_EQ(run_piped(root, {"x.c"}, TYPED, killed).status, -SIGKILL);
    ASSERT_FALSE(name_exists(root / "x.c"));
    const std::string left = read_file(root / "x.$$$");
    ASSERT_EQ(oracle::unseal(left, PASSWORD), PLAIN);

    const Result other = run_piped(root, {"x.h"}, "e\n");
    EXPECT_EQ(other.err, would_overwrite("x.$$$") + left_for_other_file("x.$$$", "x.c"));
    EXPECT_EQ(other.status, 1);
    EXPECT_EQ(read_file(root / "x.h"), "");
    EXPECT_EQ(read_file(root / "x.$$$"), left);

    const Result own = run_piped(root, {"x.c"}, "e\n");
    EXPECT_EQ(own.err, cant_read("x.c") + reason("x.c", ENOENT) + finished("x.$$$", "x.c"));
    EXPECT_EQ(own.status, 1);
}

// A power cut on a file system without a journal can bring back a deleted temporary name whose
// number the system had given to the next file's temporary file: b.$$$ with c's bytes and c's
// record. A record that names a file whose temporary name is another is not believed: the
// leftover is judged by its bytes, and the run does not send the user to c.txt.
TEST(Leftover, ARecordForAnotherTemporaryNameIsNotBelieved) {
    Scratch scratch;
    const fs::path& root = scratch.root();
    if (!keeps_user_attributes(root)) {
        GTEST_SKIP() << "the scratch directory's file system keeps no user attributes";
    }
    write_file(root / "b.txt", PLAIN);
    write_file(root / "c.txt", PLAIN);
    write_file(root / "b.$$$", "c's temporary bytes", 0600);
    put_record(root / "b.$$$", "12 33 1700000000 0 c.txt");
    const Result r = run_piped(root, {"b.txt"}, "e\n");
    EXPECT_EQ(r.err, would_overwrite("b.$$$") + as_it_was("b.txt", "b.$$$"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(root / "b.txt"), PLAIN);
    EXPECT_EQ(read_file(root / "b.$$$"), "c's temporary bytes");
}

// A leftover beside the file it was made from, unchanged, is never the finished result, however
// its bytes compare: here the file is empty, the start of any bytes, and the temporary file holds
// a byte a power cut left in place of the pass's (its record survived, its data did not).
TEST(Leftover, ALeftoverBesideItsUnchangedFileIsNeverItsResult) {
    Scratch scratch;
    const fs::path& root = scratch.root();
    if (!keeps_user_attributes(root)) {
        GTEST_SKIP() << "the scratch directory's file system keeps no user attributes";
    }
    write_file(root / "a.txt", "");
    Options killed;
    // Killed at the fsync of the temporary file: the pass's output is written, not yet synced.
    killed = traced("inject=fsync:signal=KILL:when=1");
    ASSERT_EQ(run_piped(root, {"a.txt"}, TYPED, killed).status, -SIGKILL);
    ASSERT_TRUE(name_exists(root / "a.$$$"));
    {
        std::fstream temp(root / "a.$$$", std::ios::binary | std::ios::in | std::ios::out);
        temp.put('\0');
    }
    const Result r = run_piped(root, {"a.txt"}, "e\n");
    EXPECT_EQ(r.err, would_overwrite("a.$$$") + as_it_was("a.txt", "a.$$$"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(root / "a.txt"), "");
}

// A temporary file shorter than any result of the file its record was made from is what a run
// killed in its pass left: never "the finished result", beside a missing file (the user moved
// the original away) or beside a file that holds its beginning. A whole one still is.
struct Cut {
    const char* label;
    bool file_there;  // the named file holds the temporary file's first bytes
    std::size_t kept; // the temporary file's first bytes of the container; 0: all of them
};

void PrintTo(const Cut& c, std::ostream* os) {
    *os << c.label;
}

class CutShort : public testing::TestWithParam<Cut> {};

TEST_P(CutShort, TemporaryFileIsTheResultOnlyWhenWhole) {
    const Cut& c = GetParam();
    Scratch scratch;
    const fs::path& root = scratch.root();
    if (!keeps_user_attributes(root)) {
        GTEST_SKIP() << "the scratch directory's file system keeps no user attributes";
    }
    const std::string sealed = oracle::seal(PLAIN, PASSWORD);
    const bool whole = c.kept == 0;
    const std::string left = whole ? sealed : sealed.substr(0, c.kept);
    write_file(root / "a.$$$", left, 0600);
    put_record(root / "a.$$$", "12 " + std::to_string(PLAIN.size()) + " 1700000000 0 a.txt");
    if (c.file_there) {
        write_file(root / "a.txt", left.substr(0, left.size() / 2));
    }
    const Result r = run_piped(root, {"a.txt"}, "e\n");
    std::string expected;
    if (c.file_there) {
        expected = would_overwrite("a.$$$") +
                   (whole ? finished("a.$$$", "a.txt") : as_it_was("a.txt", "a.$$$"));
    } else {
        expected = cant_read("a.txt") + reason("a.txt", ENOENT) +
                   (whole ? finished("a.$$$", "a.txt") : "");
    }
    EXPECT_EQ(r.err, expected);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(root / "a.$$$"), left);
}

INSTANTIATE_TEST_SUITE_P(Leftover, CutShort,
                         testing::Values(Cut{"cut_beside_a_missing_file", false, 16},
                                         Cut{"whole_beside_a_missing_file", false, 0},
                                         Cut{"cut_beside_its_beginning", true, 24},
                                         Cut{"whole_beside_its_beginning", true, 0}),
                         [](const testing::TestParamInfo<Cut>& info) {
                             return std::string(info.param.label);
                         });

// Another user's file under the temporary name, in a sticky directory (as /tmp is), is one this
// user cannot move: the advice says whose it is, whatever kind of file it is and whoever locks
// it, and gives no command that could not work.
enum class Planted { file, locked_file, fifo, directory, link };

struct Foreign {
    const char* label;
    Planted planted;
};

void PrintTo(const Foreign& f, std::ostream* os) {
    *os << f.label;
}

class ForeignLeftover : public testing::TestWithParam<Foreign> {};

TEST_P(ForeignLeftover, InAStickyDirectorySaysWhoseItIs) {
    constexpr uid_t USER = 65534;  // nobody: the file's owner, and the run's user
    constexpr uid_t OTHER = 65533; // a user with no name on the system, as a rule
    if (geteuid() != 0 || program_run::emulated()) {
        GTEST_SKIP() << "a run as another user needs root";
    }
    Scratch scratch;
    const fs::path& root = scratch.root();
    ASSERT_EQ(chmod(root.c_str(), 0711), 0);
    fs::create_directory(root / "shared");
    ASSERT_EQ(chmod((root / "shared").c_str(), 01777), 0);
    write_file(root / "shared" / "a.txt", PLAIN);
    ASSERT_EQ(chown((root / "shared" / "a.txt").c_str(), USER, USER), 0);
    const fs::path planted = root / "shared" / "a.$$$";
    int lock_fd = -1;
    const Foreign& foreign = GetParam();
    switch (foreign.planted) {
    case Planted::file:
        write_file(planted, "theirs", 0600);
        break;
    case Planted::locked_file:
        write_file(planted, "theirs", 0644);
        lock_fd = open(planted.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(lock_fd, 0);
        ASSERT_EQ(flock(lock_fd, LOCK_EX), 0); // as a run of theirs, or any program, may
        break;
    case Planted::fifo:
        ASSERT_EQ(mkfifo(planted.c_str(), 0644), 0);
        break;
    case Planted::directory:
        fs::create_directory(planted);
        break;
    case Planted::link:
        fs::create_symlink("a.txt", planted);
        break;
    }
    ASSERT_EQ(lchown(planted.c_str(), OTHER, OTHER), 0);
    Options options;
    options.run_as = USER;
    const Result r = run_piped(root, {"shared/a.txt"}, TYPED, options);
    if (lock_fd >= 0) {
        (void)close(lock_fd);
    }
    constexpr std::size_t NAME_BUFFER_SIZE = 4096;
    std::array<char, NAME_BUFFER_SIZE> buffer{};
    struct passwd entry {};
    struct passwd* known = nullptr;
    const std::string owner =
        getpwuid_r(OTHER, &entry, buffer.data(), buffer.size(), &known) == 0 && known != nullptr
            ? known->pw_name
            : "user " + std::to_string(OTHER);
    EXPECT_EQ(r.err, would_overwrite("shared/a.$$$") + "shared/a.$$$ belongs to " + owner +
                         ", who must move it away first.\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(root / "shared" / "a.txt"), PLAIN);
    EXPECT_TRUE(name_exists(planted));
}

INSTANTIATE_TEST_SUITE_P(
    Leftover, ForeignLeftover,
    testing::Values(Foreign{"file", Planted::file}, Foreign{"locked_file", Planted::locked_file},
                    Foreign{"fifo", Planted::fifo}, Foreign{"directory", Planted::directory},
                    Foreign{"link", Planted::link}),
    [](const testing::TestParamInfo<Foreign>& info) { return std::string(info.param.label); });

// A record on another user's file tells nothing: anyone may write one on a file of their own.
// Beside a missing file, another user's temporary file whose record names another file of the
// same temporary name gets no line that sends the user to that file.
TEST(Leftover, AnotherUsersRecordIsNotBelieved) {
    constexpr uid_t USER = 65534;  // nobody: the run's user
    constexpr uid_t OTHER = 65533; // the leftover's owner
    if (geteuid() != 0 || program_run::emulated()) {
        GTEST_SKIP() << "a run as another user needs root";
    }
    Scratch scratch;
    const fs::path& root = scratch.root();
    if (!keeps_user_attributes(root)) {
        GTEST_SKIP() << "the scratch directory's file system keeps no user attributes";
    }
    ASSERT_EQ(chmod(root.c_str(), 0711), 0);
    fs::create_directory(root / "d");
    ASSERT_EQ(chmod((root / "d").c_str(), 0755), 0);
    const fs::path left = root / "d" / "a.$$$";
    write_file(left, "theirs");
    ASSERT_EQ(chown(left.c_str(), OTHER, OTHER), 0);
    put_record(left, "1 1 1 1 a.c");
    Options options;
    options.run_as = USER;
    const Result r = run_piped(root, {"d/a.txt"}, TYPED, options);
    EXPECT_EQ(r.err, cant_read("d/a.txt") + reason("d/a.txt", ENOENT));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(left), "theirs");
}

// ---- a new file made by name

// Where no file can be made unnamed, the new file has a name of its own beside the temporary
// file until it is whole. One that a killed run left there is deleted by the file's next run that
// makes its new file by name; a file of that name that is not such a leftover is left alone, and
// the new file made under the name itself.
// Where the file system keeps no record (FAT, many FUSE file systems), a new file a killed run
// left beside the temporary file is known by its bytes, those of the temporary file: the next run
// deletes it, so that a decryption's plain text does not stay there unmentioned.
TEST(ByName, ANewFileLeftWithoutARecordIsKnownByItsBytes) {
    Scratch scratch;
    const fs::path& root = scratch.root();
    const std::string sealed = oracle::seal(PLAIN, PASSWORD);
    write_file(root / "a.txt", sealed);
    Options killed = traced("inject=renameat2:signal=KILL:when=1");
    killed.seam_fault = fault_points::UNNAMED_REFUSED;
    killed.fault = "fsetxattr:1+:EOPNOTSUPP"; // no record is kept
    ASSERT_EQ(run_piped(root, {"a.txt"}, "d\n" + ENTRIES, killed).status, -SIGKILL);
    ASSERT_EQ(names_in(root), (std::vector<std::string>{"a.$$$", "a.$$$.new"}));
    ASSERT_EQ(read_file(root / "a.$$$.new"), PLAIN);
    const Result next = run_piped(root, {"a.txt"}, "d\n");
    EXPECT_EQ(next.err, cant_read("a.txt") + reason("a.txt", ENOENT) + finished("a.$$$", "a.txt"));
    EXPECT_EQ(next.status, 1);
    EXPECT_EQ(names_in(root), std::vector<std::string>{"a.$$$"});
    EXPECT_EQ(read_file(root / "a.$$$"), PLAIN);
}

TEST(ByName, ANewFileLeftByAKilledRunIsDeletedAndAnotherLeftAlone) {
    Scratch scratch;
    const fs::path& root = scratch.root();
    if (!keeps_user_attributes(root)) {
        GTEST_SKIP() << "the scratch directory's file system keeps no user attributes";
    }
    write_file(root / "a.txt", PLAIN);
    Options killed = traced("inject=renameat2:signal=KILL:when=1");
    killed.seam_fault = fault_points::UNNAMED_REFUSED;
    ASSERT_EQ(run_piped(root, {"a.txt"}, TYPED, killed).status, -SIGKILL);
    ASSERT_EQ(names_in(root), (std::vector<std::string>{"a.$$$", "a.$$$.new"}));
    fs::rename(root / "a.$$$", root / "a.txt"); // as the advice says
    Options by_name;
    by_name.seam_fault = fault_points::UNNAMED_REFUSED;
    const Result decrypted = run_piped(root, {"a.txt"}, "d\n" + ENTRIES, by_name);
    EXPECT_EQ(decrypted.err, "");
    EXPECT_EQ(decrypted.status, 0);
    EXPECT_EQ(read_file(root / "a.txt"), PLAIN);
    EXPECT_EQ(names_in(root), std::vector<std::string>{"a.txt"});
    // The record served the new file only beside the temporary file.
    EXPECT_LT(getxattr((root / "a.txt").c_str(), "user.kalmo.origin", nullptr, 0), 0);

    write_file(root / "a.$$$.new", "someone else's");
    const Result r = run_piped(root, {"a.txt"}, TYPED, by_name);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    expect_sealed(root / "a.txt");
    EXPECT_EQ(read_file(root / "a.$$$.new"), "someone else's");
}

// ---- a directory the run's user may not use, and the reason after a failure

// The file's directory as its owner, the run's user, has it: one that may be written and
// searched but not read cannot be put on disk, so the file is refused at once with the
// directory named; one that may not be written refuses the temporary file. Either way the
// message is followed by the system's reason, about the directory, nothing is made, and the
// file is as it was.
struct DirectoryCase {
    const char* name;
    mode_t mode;
    std::string err;
};

void PrintTo(const DirectoryCase& c, std::ostream* out) {
    *out << c.name;
}

class DirectoryRefused : public testing::TestWithParam<DirectoryCase> {};

TEST_P(DirectoryRefused, IsNamedWithTheReason) {
    const DirectoryCase& c = GetParam();
    constexpr uid_t USER = 65534; // nobody: the directory's owner, and the run's user
    if (geteuid() != 0 || program_run::emulated()) {
        GTEST_SKIP() << "a run as another user needs root";
    }
    Scratch scratch;
    const fs::path& root = scratch.root();
    ASSERT_EQ(chmod(root.c_str(), 0711), 0);
    fs::create_directory(root / "rod");
    write_file(root / "rod" / "f.txt", PLAIN);
    ASSERT_EQ(chown((root / "rod" / "f.txt").c_str(), USER, USER), 0);
    ASSERT_EQ(chown((root / "rod").c_str(), USER, USER), 0);
    ASSERT_EQ(chmod((root / "rod").c_str(), c.mode), 0);
    Options options;
    options.run_as = USER;
    const Result r = run_piped(root, {"rod/f.txt"}, TYPED, options);
    ASSERT_EQ(chmod((root / "rod").c_str(), 0700), 0);
    EXPECT_EQ(r.err, c.err + reason("rod", EACCES));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(root / "rod" / "f.txt"), PLAIN);
    EXPECT_EQ(names_in(root / "rod"), std::vector<std::string>{"f.txt"});
}

INSTANTIATE_TEST_SUITE_P(Modes, DirectoryRefused,
                         testing::Values(DirectoryCase{"unreadable", 0300, cant_read("rod/")},
                                         DirectoryCase{"unwritable", 0555,
                                                       "Can't write rod/f.$$$.\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A file system too small for the temporary file: the I/O error's reason is the full disk,
// named by the directory, and the file is as it was with no temporary file left.
// Where the file and its temporary file fit but a third copy does not, the original goes first,
// and with it every descriptor of it, so that its blocks are free for the new file: the run
// succeeds, and the new file has the original's mode, made unnamed or by name.
class ShortOfRoom : public testing::TestWithParam<bool> {};

TEST_P(ShortOfRoom, TheResultFitsWhereTheFileAndOneCopyFit) {
    if (geteuid() != 0 || program_run::emulated()) {
        GTEST_SKIP() << "mounting a small file system needs root";
    }
    Scratch scratch;
    const fs::path& root = scratch.root();
    fs::create_directory(root / "short");
    // Room for the file and the temporary file, and less than a third of a third copy.
    if (mount("kalmo-test", (root / "short").c_str(), "tmpfs", 0, "size=2400k") != 0) {
        GTEST_SKIP() << "no tmpfs could be mounted: " << std::strerror(errno);
    }
    const std::string plain(std::size_t{1} << 20, 'x');
    write_file(root / "short" / "f.txt", plain, 0640);
    Options options;
    if (GetParam()) {
        options.seam_fault = fault_points::UNNAMED_REFUSED;
    }
    const Result r = run_piped(root, {"short/f.txt"}, TYPED, options);
    const std::string left = read_file(root / "short" / "f.txt");
    struct stat st {};
    const int stat_result = stat((root / "short" / "f.txt").c_str(), &st);
    const std::vector<std::string> names = names_in(root / "short");
    (void)umount2((root / "short").c_str(), MNT_DETACH);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(oracle::unseal(left, PASSWORD), plain);
    ASSERT_EQ(stat_result, 0);
    EXPECT_EQ(st.st_mode & 07777, 0640U);
    EXPECT_EQ(names, std::vector<std::string>{"f.txt"});
}

INSTANTIATE_TEST_SUITE_P(Reason, ShortOfRoom, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "by_name" : "unnamed");
                         });

TEST(Reason, AFullFileSystemIsNamed) {
    if (geteuid() != 0 || program_run::emulated()) {
        GTEST_SKIP() << "mounting a small file system needs root";
    }
    Scratch scratch;
    const fs::path& root = scratch.root();
    fs::create_directory(root / "full");
    if (mount("kalmo-test", (root / "full").c_str(), "tmpfs", 0, "size=256k") != 0) {
        GTEST_SKIP() << "no tmpfs could be mounted: " << std::strerror(errno);
    }
    constexpr std::size_t LARGE = std::size_t{160}
                                  << 10; // the file and its temporary file do not fit
    const std::string plain(LARGE, 'x');
    write_file(root / "full" / "f", plain);
    const Result r = run_piped(root, {"full/f"}, TYPED);
    const std::string left = read_file(root / "full" / "f");
    const std::vector<std::string> names = names_in(root / "full");
    (void)umount2((root / "full").c_str(), MNT_DETACH);
    EXPECT_EQ(r.err, io_error("full/f") + reason("full", ENOSPC));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(left, plain);
    EXPECT_EQ(names, std::vector<std::string>{"f"});
}

} // namespace
