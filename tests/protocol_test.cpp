// The file protocol under interruption and attack, through the built program: killed by SIGKILL
// at every system call of a run, encrypting and decrypting, after which the data must be whole
// under the file's name or the temporary name, the next run must give the advice for what it
// finds, and following that advice must give the data back; then a racing creator of the name,
// a failed deletion, two runs at once, a temporary name removed meanwhile, and the ending
// signals at the prompt, in the pass and after the deletion.
//
// strace places the kills, signals and failures at chosen system calls (`-e inject=`); it must be
// installed. A race is staged by holding the run after a chosen call of the C library, through
// the fault shim, until the test has done its part (see Gate in program_run.hpp). The runs as
// another user need root and are skipped without it. Under KALMO_TEST_WRAPPER the suite is skipped:
// the wrapper's own system calls would be counted. Under a cross build's emulator strace sees the
// emulator's calls, which are the program's made again on the build machine's side, with the
// emulator's own among them: the tests that find a call by what it does run, the sweep over every
// call does not.
#include "cipher/des.hpp"
#include "cipher/workers.hpp"
#include "filepass/filepass.hpp"

#include "des_oracle.hpp"
#include "expected_text.hpp"
#include "fault_points.hpp"
#include "processors.hpp"
#include "program_run.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

using program_run::Background;
using program_run::CHILD_FAILED;
using program_run::Gate;
using program_run::name_exists;
using program_run::names_in;
using program_run::Options;
using program_run::read_file;
using program_run::Result;
using program_run::run_piped;
using program_run::Scratch;
using program_run::status_of;
using program_run::wait_until;

constexpr mode_t FILE_MODE = 0644;
constexpr mode_t TEMP_MODE_EXPECTED = 0600;
constexpr mode_t SHARED_DIRECTORY_MODE = 01777; // sticky and world-writable, as /tmp
constexpr mode_t OPEN_DIRECTORY_MODE = 0755;
constexpr uid_t OTHER_USER = 65534; // nobody

const std::string NAME = "a.txt";
const std::string TEMP = "a.$$$";
const std::string PASSWORD = "k";
const std::string NOTES = "Meeting at noon; bring the keys.\n";
const std::string OPENING = "\"" + NAME + "\", O_RDONLY"; // the trace's first open of it
// Calls of the memory allocator: how many there are differs from run to run under
// AddressSanitizer, so their Nth is no fixed point of a run, and a kill there leaves the files as
// a kill at the next file call does.
const std::vector<std::string> ALLOCATOR_CALLS = {"mmap",    "munmap", "mprotect",
                                                  "madvise", "brk",    "mremap"};

std::string typed(bool encrypt) {
    return std::string(encrypt ? "e" : "d") + "\n" + PASSWORD + "\n" + PASSWORD + "\n";
}

using expected_text::as_it_was;
using expected_text::busy;
using expected_text::cant_read;
using expected_text::cant_write;
using expected_text::changed;
using expected_text::copy_left;
using expected_text::end_of_input;
using expected_text::finished;
using expected_text::finished_here;
using expected_text::in_use;
using expected_text::name_taken;
using expected_text::open_elsewhere;
using expected_text::reason;
using expected_text::would_overwrite;

// Lines of their own number, longer than a stream buffer, so that no prefix of one form is a
// prefix of the other. The default is short of what the engine shares among threads, so that a
// run's system calls are one thread's and the same in every run.
constexpr std::size_t LONG_TEXT_SIZE = std::size_t{1} << 17;
static_assert(LONG_TEXT_SIZE + cipher::BLOCK_SIZE <
              cipher::detail::SHARED_CALL_BLOCKS * cipher::BLOCK_SIZE);
std::string long_text(std::size_t size = LONG_TEXT_SIZE) {
    std::string text;
    for (int line = 0; text.size() < size; ++line) {
        text += "line " + std::to_string(line) + " of the notes\n";
    }
    return text;
}

void write_file(const fs::path& path, const std::string& bytes, mode_t mode = FILE_MODE) {
    std::ofstream(path, std::ios::binary) << bytes;
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

std::optional<std::string> content_of(const fs::path& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    EXPECT_TRUE(S_ISREG(st.st_mode)) << path;
    return read_file(path);
}

void clear(const fs::path& dir) {
    for (const auto& entry : fs::directory_iterator(dir)) {
        fs::remove_all(entry.path());
    }
}

// ---- strace

// One system call of a traced run: its name, and which call of that name it is.
struct Call {
    std::string name;
    int nth;
    std::string line;
};

// The calls of an `strace -f -o` trace in their order; signals and the exit are not calls.
std::vector<Call> calls_in(const fs::path& trace) {
    std::vector<Call> calls;
    std::map<std::string, int> counts;
    std::ifstream in(trace);
    for (std::string line; std::getline(in, line);) {
        const std::size_t start = line.find_first_not_of("0123456789 ");
        if (start == std::string::npos || line.compare(start, 3, "---") == 0 ||
            line.compare(start, 3, "+++") == 0 || line.find("resumed>") != std::string::npos) {
            continue;
        }
        const std::size_t paren = line.find('(', start);
        if (paren == std::string::npos) {
            continue;
        }
        std::string name = line.substr(start, paren - start);
        calls.push_back({name, ++counts[name], line.substr(start)});
    }
    return calls;
}

// The index of the first call whose line holds one of `texts`, from `from` on.
std::size_t find_call(const std::vector<Call>& calls, const std::vector<std::string>& texts,
                      std::size_t from = 0) {
    for (std::size_t i = from; i < calls.size(); ++i) {
        for (const std::string& text : texts) {
            if (calls[i].line.find(text) != std::string::npos) {
                return i;
            }
        }
    }
    ADD_FAILURE() << "no call with " << texts.front();
    return calls.size();
}

std::size_t find_call(const std::vector<Call>& calls, const std::string& text,
                      std::size_t from = 0) {
    return find_call(calls, std::vector<std::string>{text}, from);
}

// The system calls as each architecture has them: a name is deleted in the directory the run
// holds, with unlinkat and its descriptor; a 32-bit C library seeks with _llseek.
std::vector<std::string> deletion_of(const std::string& name) {
    return {", \"" + name + "\", 0)"};
}
const std::vector<std::string> SEEKS = {"lseek(", "_llseek("};
// The first deletion of a run, of the named file, as a call to hold the run after (see Gate).
const std::string DELETION = "unlinkat:1";
// The pass's first write of its output, the first read's blocks (the prompts go out through the
// stream's flush): a run held after it is in the middle of its pass, before its second read.
const std::string PASS_WRITE = "fwrite:1";

// Whether another process holds a lock on the file, which refuses even a shared one.
bool locked_elsewhere(const fs::path& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    const bool held = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    return held;
}

fs::path trace_path(const Scratch& scratch) {
    return scratch.root().string() + ".strace";
}

// The run through strace, its trace written to `trace`, each of `injections` an
// "inject=..." expression.
Options traced(const fs::path& trace, const std::vector<std::string>& injections = {}) {
    Options o;
    o.prefix = {"strace", "-f", "-qq", "-o", trace.string()};
    o.asan_options = {"detect_leaks=0"}; // the leak check cannot run under a tracer
    for (const std::string& injection : injections) {
        o.prefix.insert(o.prefix.end(), {"-e", injection});
    }
    return o;
}

std::string inject_at(const Call& call, const std::string& what) {
    return "inject=" + call.name + ":" + what + ":when=" + std::to_string(call.nth);
}

bool on_path(const std::string& command) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        if (access((fs::path(dir) / command).c_str(), X_OK) == 0) {
            return true;
        }
    }
    return false;
}

class Protocol : public testing::Test {
  protected:
    void SetUp() override {
        if (std::getenv("KALMO_TEST_WRAPPER") != nullptr) {
            GTEST_SKIP() << "the wrapper's own system calls would be counted";
        }
        ASSERT_TRUE(on_path("strace")) << "strace is missing (.ci/run installs it)";
        // Typing to a run that has ended fails the test rather than ending it.
        (void)std::signal(SIGPIPE, SIG_IGN);
    }
};

// The trace of a clean run on NAME holding `before` in `dir`.
std::vector<Call> clean_trace(const Scratch& scratch, const std::string& before, bool encrypt) {
    clear(scratch.root());
    write_file(scratch.root() / NAME, before);
    const Result r = run_piped(scratch.root(), {NAME}, typed(encrypt), traced(trace_path(scratch)));
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<Call> calls = calls_in(trace_path(scratch));
    fs::remove(trace_path(scratch));
    return calls;
}

// The calls of the C library that a clean run on `name` in `root` makes, as the fault shim counts
// them, in their order up to the exit: each as a call to hold a run after ("unlinkat:1").
std::vector<std::string> shim_calls(const fs::path& root, const std::string& name,
                                    const std::string& typed_in, Options options = {}) {
    const fs::path log = root.string() + ".calls";
    options.trace = log.string();
    const Result r = run_piped(root, {name}, typed_in, options);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> calls;
    std::ifstream in(log);
    for (std::string call, count; in >> call >> count && call != "exit";) {
        calls.push_back(call.append(":").append(count));
    }
    fs::remove(log);
    return calls;
}

// The index of `call` among `calls`.
std::size_t index_of(const std::vector<std::string>& calls, const std::string& call) {
    const auto found = std::find(calls.begin(), calls.end(), call);
    EXPECT_NE(found, calls.end()) << "no call " << call;
    return static_cast<std::size_t>(found - calls.begin());
}

// ---- killed at every system call

// The new file's unnamed creation refused, as on a file system that knows no unnamed files: the
// new file is created by name.
using fault_points::UNNAMED_REFUSED;
// The new file's own name while it is made by name.
const std::string NEW = TEMP + ".new";

// Where the files of a sweep lie, below the scratch root: a directory with a dot in its name, so
// that a name spelt through it has a '.' before its last component.
const std::string DOTTED = "d.x";

// How a run spells NAME: as given, through "./", or as an absolute path through DOTTED.
enum class Spelling : unsigned char { given, dotted_slash, absolute };

std::string spelt(Spelling spelling, const fs::path& root) {
    switch (spelling) {
    case Spelling::given:
        return NAME;
    case Spelling::dotted_slash:
        return "./" + NAME;
    case Spelling::absolute:
        return (root / DOTTED / NAME).string();
    }
    return NAME;
}

// The temporary name the program must derive for a spelling: the same file, beside NAME.
std::string temp_spelt(Spelling spelling, const fs::path& root) {
    const std::string name = spelt(spelling, root);
    return name.substr(0, name.size() - NAME.size()) + TEMP;
}

const char* spelling_text(Spelling spelling) {
    switch (spelling) {
    case Spelling::given:
        return NAME.c_str();
    case Spelling::dotted_slash:
        return "./a.txt";
    case Spelling::absolute:
        return "/.../d.x/a.txt";
    }
    return "";
}

struct Sweep {
    bool encrypt;
    Spelling killed; // how the killed run spells the name
    Spelling next;   // how the next run spells it
    bool by_name;    // the unnamed new file refused
};

struct Tally {
    int points = 0;
    int lost = 0;                      // no whole copy, or none after following the advice
    int wrong_advice = 0;              // the next run said something else
    std::map<std::string, int> states; // what the kills left, by kind
};

// What the next run must say about the two files, `result` being the complete result, with
// the names as that run spells them.
std::string advice_for(const std::optional<std::string>& file,
                       const std::optional<std::string>& temp, const std::string& result,
                       const std::string& name, const std::string& temp_name) {
    if (!file) {
        const std::string missing = cant_read(name) + reason(name, ENOENT);
        return temp ? missing + finished(temp_name, name) : missing;
    }
    if (!temp) {
        return end_of_input(name);
    }
    if (*file == *temp) {
        return would_overwrite(temp_name) + copy_left(temp_name, name);
    }
    if (*temp == result && file->size() < result.size() &&
        result.compare(0, file->size(), *file) == 0) {
        return would_overwrite(temp_name) + finished(temp_name, name);
    }
    return would_overwrite(temp_name) + as_it_was(name, temp_name);
}

// A name for what a kill left: which files there are, and what they hold.
std::string state_of(const std::optional<std::string>& file, const std::optional<std::string>& temp,
                     const std::string& original, const std::string& result) {
    const auto kind = [&](const std::optional<std::string>& f) -> std::string {
        if (!f) {
            return "none";
        }
        if (*f == original) {
            return "as it was";
        }
        if (*f == result) {
            return "result";
        }
        return f->empty() ? "empty" : "part";
    };
    return "file " + kind(file) + ", temp " + kind(temp);
}

// Does what the advice says: the rename, or the temporary file deleted or moved out of the
// picture.
void follow(const std::string& advice, const fs::path& dir) {
    if (advice.find("rename it to") != std::string::npos) {
        fs::rename(dir / TEMP, dir / NAME);
    } else if (advice.find("delete it") != std::string::npos ||
               advice.find("move it away") != std::string::npos) {
        fs::remove(dir / TEMP);
    }
}

// Kills a run at each of its calls from the opening of the file to the exit. `original` is the
// file before, `result` the file after a clean run.
void kill_at_every_call(const std::string& original, const std::string& result, const Sweep& sweep,
                        Tally& tally) {
    Scratch scratch;
    const fs::path& root = scratch.root();
    const fs::path dir = root / DOTTED;
    fs::create_directory(dir);
    const std::string name = spelt(sweep.killed, root);
    const std::string next_name = spelt(sweep.next, root);
    const std::string next_temp = temp_spelt(sweep.next, root);
    Options options = traced(trace_path(scratch));
    options.cwd = DOTTED;
    if (sweep.by_name) {
        options.seam_fault = UNNAMED_REFUSED;
    }
    write_file(dir / NAME, original);
    const Result clean = run_piped(root, {name}, typed(sweep.encrypt), options);
    ASSERT_EQ(clean.status, 0) << clean.err;
    ASSERT_EQ(read_file(dir / NAME), result);
    ASSERT_EQ(names_in(dir), std::vector<std::string>{NAME});
    const std::vector<Call> calls = calls_in(trace_path(scratch));
    fs::remove(trace_path(scratch));
    // From the opening of the directory the run holds for the file.
    const std::string directory = name.substr(0, name.size() - NAME.size());
    const std::string opening =
        "openat(AT_FDCWD, \"" +
        (directory.empty() ? std::string(".") : directory.substr(0, directory.size() - 1)) +
        "\", O_RDONLY";
    const std::string probe_answer = sweep.encrypt ? "e\n" : "d\n";
    Options probe;
    probe.cwd = DOTTED;
    for (std::size_t i = find_call(calls, opening); i < calls.size(); ++i) {
        const Call& at = calls[i];
        if (std::find(ALLOCATOR_CALLS.begin(), ALLOCATOR_CALLS.end(), at.name) !=
            ALLOCATOR_CALLS.end()) {
            continue;
        }
        SCOPED_TRACE("killed at " + at.line);
        ++tally.points;
        clear(dir);
        write_file(dir / NAME, original);
        Options killing = options;
        killing.prefix = traced(trace_path(scratch), {inject_at(at, "signal=KILL")}).prefix;
        const Result killed = run_piped(root, {name}, typed(sweep.encrypt), killing);
        EXPECT_EQ(killed.status, -SIGKILL);
        const std::vector<Call> reached = calls_in(trace_path(scratch));
        fs::remove(trace_path(scratch));
        ASSERT_FALSE(reached.empty());
        EXPECT_EQ(reached.back().name, at.name);
        EXPECT_EQ(reached.back().nth, at.nth);

        const std::optional<std::string> file = content_of(dir / NAME);
        const std::optional<std::string> temp = content_of(dir / TEMP);
        ++tally.states[state_of(file, temp, original, result)];
        EXPECT_EQ(names_in(root), std::vector<std::string>{DOTTED})
            << "a file beside the directory";
        // The new file has a name of its own beside the temporary file until it takes the name
        // (made by name, until it is whole; unnamed, from its exchange with the file until the
        // original it swapped out is deleted): a kill can leave either, which the next run
        // deletes (see below).
        for (const std::string& left : names_in(dir)) {
            EXPECT_TRUE(left == NAME || left == TEMP || left == NEW) << "unexpected file " << left;
        }
        const bool new_left_empty = content_of(dir / NEW) == std::string();
        const bool file_whole = file && (*file == original || *file == result);
        if (!file_whole && temp != result) {
            ++tally.lost;
            ADD_FAILURE() << "no whole copy";
            continue;
        }
        const std::string advice = advice_for(file, temp, result, next_name, next_temp);
        const Result next = run_piped(root, {next_name}, probe_answer, probe);
        if (next.err != advice) {
            ++tally.wrong_advice;
            ADD_FAILURE() << "the next run said\n" << next.err << "instead of\n" << advice;
        }
        EXPECT_EQ(content_of(dir / NAME), file) << "the next run changed the file";
        // No copy of the file's contents stays beside it: what a kill left under the new file's
        // own name is gone once the next run has looked (an empty one, made before its record,
        // is deleted by the next run that makes its new file by name).
        if (!new_left_empty) {
            EXPECT_FALSE(name_exists(dir / NEW)) << "the next run left the new file's own name";
        }
        follow(next.err, dir);
        EXPECT_FALSE(name_exists(dir / TEMP)) << "the advice left the temporary file";
        const std::optional<std::string> after = content_of(dir / NAME);
        if (!after || (*after != original && *after != result)) {
            ++tally.lost;
            ADD_FAILURE() << "following the advice lost the data";
        }
    }
}

void PrintTo(const Sweep& s, std::ostream* out) {
    *out << (s.encrypt ? "encrypting " : "decrypting ") << spelling_text(s.killed) << " then "
         << spelling_text(s.next) << (s.by_name ? ", by name" : ", unnamed");
}

class KillSweep : public Protocol, public testing::WithParamInterface<Sweep> {};

TEST_P(KillSweep, TheDataIsWholeAndTheAdviceRight) {
    if (program_run::emulated()) {
        GTEST_SKIP() << "under an emulator strace sees the emulator's system calls (its own "
                        "rt_sigprocmask and the like among the program's), which no kill point "
                        "of the program's run can be told from";
    }
    const Sweep& sweep = GetParam();
    const std::string plain = long_text();
    std::string sealed;
    {
        Scratch scratch;
        write_file(scratch.root() / NAME, plain);
        ASSERT_EQ(run_piped(scratch.root(), {NAME}, typed(true)).status, 0);
        sealed = read_file(scratch.root() / NAME);
        ASSERT_EQ(oracle::unseal(sealed, PASSWORD), plain);
    }
    Tally tally;
    if (sweep.encrypt) {
        kill_at_every_call(plain, sealed, sweep, tally);
    } else {
        kill_at_every_call(sealed, plain, sweep, tally);
    }
    std::ostringstream line;
    PrintTo(sweep, &line);
    line << ": " << tally.points << " kill points, lost data " << tally.lost << ", wrong advice "
         << tally.wrong_advice << "; states:";
    for (const auto& [state, count] : tally.states) {
        line << " [" << state << "] " << count;
    }
    std::cout << "kill sweep " << line.str() << "\n";
    RecordProperty("points", tally.points);
    RecordProperty("lost", tally.lost);
    RecordProperty("wrong_advice", tally.wrong_advice);
    EXPECT_GT(tally.points, 0);
}

// clang-format off
const Sweep SWEEPS[] = {
    {true,  Spelling::given,        Spelling::given,        false},
    {false, Spelling::given,        Spelling::given,        false},
    {true,  Spelling::given,        Spelling::dotted_slash, false},
    {false, Spelling::given,        Spelling::dotted_slash, false},
    {true,  Spelling::dotted_slash, Spelling::given,        false},
    {false, Spelling::dotted_slash, Spelling::given,        false},
    {true,  Spelling::absolute,     Spelling::given,        false},
    {false, Spelling::absolute,     Spelling::given,        false},
    {true,  Spelling::given,        Spelling::given,        true},
    {false, Spelling::given,        Spelling::given,        true},
    {true,  Spelling::given,        Spelling::dotted_slash, true},
    {false, Spelling::given,        Spelling::dotted_slash, true},
    {true,  Spelling::dotted_slash, Spelling::given,        true},
    {false, Spelling::dotted_slash, Spelling::given,        true},
    {true,  Spelling::absolute,     Spelling::given,        true},
    {false, Spelling::absolute,     Spelling::given,        true},
};
// clang-format on

std::string sweep_name(const testing::TestParamInfo<Sweep>& info) {
    const auto word = [](Spelling spelling) {
        switch (spelling) {
        case Spelling::given:
            return "given";
        case Spelling::dotted_slash:
            return "dot_slash";
        case Spelling::absolute:
            return "absolute";
        }
        return "";
    };
    return std::string(info.param.encrypt ? "encrypting_" : "decrypting_") +
           word(info.param.killed) + "_then_" + word(info.param.next) +
           (info.param.by_name ? "_by_name" : "_unnamed");
}

INSTANTIATE_TEST_SUITE_P(EverySystemCall, KillSweep, testing::ValuesIn(SWEEPS), sweep_name);

// ---- signals at chosen points

struct SignalCase {
    const char* when;
    int sig;
    bool after_deletion; // the call is the named file's deletion or one after it
};

// The signal on entry to a chosen call: before the deletion the run ends with the file as it
// was, from the deletion on it ends once the finished file is in place; never a temporary file.
TEST_F(Protocol, EndingSignalLeavesTheFileAsItWasOrFinishedAndNoTemporaryFile) {
    const SignalCase cases[] = {
        {"in the pass", SIGINT, false},
        {"in the pass", SIGTERM, false},
        {"in the pass", SIGHUP, false},
        {"at the deletion", SIGTERM, true},
        {"right after the deletion", SIGTERM, true},
        {"in the copy-back", SIGINT, true},
        // The new file is filled while the named file is still there: a signal then ends the run
        // with the file as it was.
        {"in the new file's filling", SIGINT, false},
        // The others whose default ends the process are handled and held back alike.
        {"in the pass", SIGUSR1, false},
        {"at the deletion", SIGALRM, true},
        {"in the copy-back", SIGUSR2, true},
        {"in the new file's filling", SIGTERM, false},
    };
    // Three reads of the pass: the second comes after the first one's blocks are written.
    const std::string plain = long_text(3 * filepass::READ_SIZE);
    Scratch scratch;
    const std::vector<Call> calls = clean_trace(scratch, plain, true);
    const std::string sealed = read_file(scratch.root() / NAME);
    // The pass's second read of the file, by then part of the output is written.
    const std::size_t opened = find_call(calls, OPENING);
    const std::string fd = calls[opened].line.substr(calls[opened].line.rfind(' ') + 1);
    const std::size_t in_pass =
        find_call(calls, "read(" + fd + ",", find_call(calls, "read(" + fd + ",", opened) + 1);
    const std::size_t deletion = find_call(calls, deletion_of(NAME));
    const std::map<std::string, std::size_t> where = {
        {"in the pass", in_pass},
        {"at the deletion", deletion},
        {"right after the deletion", deletion + 1},
        {"in the copy-back", find_call(calls, "linkat(AT_FDCWD", deletion)},
        // The clone, or the kernel's copy where the file system cannot clone.
        {"in the new file's filling",
         find_call(calls, std::vector<std::string>{"FICLONE", "copy_file_range("}, in_pass)},
    };
    for (const SignalCase& c : cases) {
        const Call& at = calls.at(where.at(c.when));
        SCOPED_TRACE(std::string(strsignal(c.sig)) + " " + c.when + ": " + at.line);
        clear(scratch.root());
        write_file(scratch.root() / NAME, plain);
        const Result r = run_piped(
            scratch.root(), {NAME}, typed(true),
            traced(trace_path(scratch), {inject_at(at, "signal=" + std::to_string(c.sig))}));
        fs::remove(trace_path(scratch));
        EXPECT_EQ(r.status, -c.sig);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(names_in(scratch.root()), std::vector<std::string>{NAME});
        EXPECT_EQ(read_file(scratch.root() / NAME), c.after_deletion ? sealed : plain);
    }
}

// Where the new file is created by name, its lock is tried without blocking and tried again for
// a bounded time: a lock that comes free on the next try is taken; one that never does ends the
// copy-back with the result in the temporary file; and an ending signal, held back there, ends
// the wait at once instead of after the last try.
TEST_F(Protocol, NewFileByNameWaitsForItsLockBoundedAndEndsOnASignal) {
    struct LockCase {
        const char* what;
        const char* when;  // strace's "when=" for the flocks from the new file's on
        const char* extra; // more to inject with the failure
        int status;
        bool in_place;      // the result under the name, else in the temporary file
        bool ends_at_first; // no try after the first failed one
    };
    const LockCase cases[] = {
        {"free on the next try", "", "", 0, true, false},
        {"never free", "+", "", 1, false, false},
        {"never free, and SIGTERM", "+", ":signal=TERM", -SIGTERM, false, true},
    };
    const std::string plain = long_text();
    Scratch scratch;
    clear(scratch.root());
    write_file(scratch.root() / NAME, plain);
    Options clean = traced(trace_path(scratch));
    clean.seam_fault = UNNAMED_REFUSED;
    ASSERT_EQ(run_piped(scratch.root(), {NAME}, typed(true), clean).status, 0);
    const std::string sealed = read_file(scratch.root() / NAME);
    const std::vector<Call> calls = calls_in(trace_path(scratch));
    fs::remove(trace_path(scratch));
    const std::size_t deletion = find_call(calls, deletion_of(NAME));
    const Call& lock = calls.at(find_call(calls, "flock(", deletion));
    for (const LockCase& c : cases) {
        SCOPED_TRACE(c.what);
        clear(scratch.root());
        write_file(scratch.root() / NAME, plain);
        Options options =
            traced(trace_path(scratch), {"inject=flock:error=EAGAIN" + std::string(c.extra) +
                                         ":when=" + std::to_string(lock.nth) + c.when});
        options.seam_fault = UNNAMED_REFUSED;
        const Result r = run_piped(scratch.root(), {NAME}, typed(true), options);
        const std::vector<Call> reached = calls_in(trace_path(scratch));
        fs::remove(trace_path(scratch));
        const auto tries = std::count_if(reached.begin(), reached.end(),
                                         [&](const Call& call) { return call.name == "flock"; }) -
                           (lock.nth - 1);
        EXPECT_EQ(r.status, c.status);
        if (c.in_place) {
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(names_in(scratch.root()), std::vector<std::string>{NAME});
            EXPECT_EQ(read_file(scratch.root() / NAME), sealed);
            EXPECT_EQ(tries, 2);
        } else {
            EXPECT_EQ(r.err,
                      cant_write(NAME) + reason(".", EWOULDBLOCK) + finished_here(TEMP, NAME));
            EXPECT_EQ(names_in(scratch.root()), std::vector<std::string>{TEMP});
            EXPECT_EQ(read_file(scratch.root() / TEMP), sealed);
            if (c.ends_at_first) {
                EXPECT_EQ(tries, 1);
            } else {
                EXPECT_GT(tries, 2);
            }
        }
    }
}

std::size_t threads_of(pid_t pid) {
    const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(tasks), fs::directory_iterator{}));
}

// A file long enough that the engine shares each read's blocks with its worker threads, which
// must leave every signal sent to the process to the program's own thread. The run holds the
// ending signals back from the deletion to the end of the copy-back: SIGTERM sent while the
// deletion is held ends the run only once the result is in place (a worker taking it would end
// the run with the named file gone). Sent while the run is held in the middle of the pass, after
// its first write, an ending signal leaves the file as it was and no temporary file, and SIGKILL
// the file as it was.
TEST_F(Protocol, SignalToTheProcessWithTheWorkersThere) {
    const std::string plain = long_text(8 * filepass::READ_SIZE);
    const bool workers_expected = !program_run::emulated() && test_processors::available() > 1;
    struct SignalCase {
        int sig;
        bool at_deletion; // else in the pass
    };
    for (const SignalCase c : {SignalCase{SIGTERM, true}, SignalCase{SIGTERM, false},
                               SignalCase{SIGINT, false}, SignalCase{SIGKILL, false}}) {
        SCOPED_TRACE(std::string(strsignal(c.sig)) +
                     (c.at_deletion ? " at the deletion" : " in the pass"));
        Scratch scratch;
        const fs::path& root = scratch.root();
        write_file(root / NAME, plain);
        const Gate gate(root.string() + ".gate");
        Options options;
        options.hold = gate.hold_at(c.at_deletion ? DELETION : PASS_WRITE);
        Background run(root, {NAME}, typed(true), options);
        ASSERT_TRUE(gate.wait_held());
        if (!c.at_deletion) {
            std::error_code error;
            const std::uintmax_t written = fs::file_size(root / TEMP, error);
            EXPECT_FALSE(error);
            EXPECT_GT(written, 0U) << "held before the pass wrote anything";
            EXPECT_LT(written, plain.size()) << "held after the pass";
        }
        if (workers_expected) {
            EXPECT_GT(threads_of(run.pid()), 1U) << "no worker started";
        }
        ASSERT_EQ(kill(run.pid(), c.sig), 0);
        gate.open();
        const Result r = run.finish();
        EXPECT_EQ(r.status, -c.sig);
        EXPECT_EQ(r.err, "");
        if (c.at_deletion) {
            EXPECT_EQ(names_in(root), std::vector<std::string>{NAME});
            EXPECT_EQ(oracle::unseal(read_file(root / NAME), PASSWORD), plain);
        } else {
            EXPECT_EQ(read_file(root / NAME), plain);
            EXPECT_EQ(names_in(root), c.sig == SIGKILL ? (std::vector<std::string>{TEMP, NAME})
                                                       : std::vector<std::string>{NAME});
        }
    }
}

// A second run on the file under either spelling, while the first waits for its password,
// stops at once and creates nothing; so does one while the first is between the deletion and
// the new file, the temporary file then telling. The first run then finishes.
TEST_F(Protocol, TwoRunsAtOnceUnderBothSpellings) {
    Scratch scratch;
    const fs::path& root = scratch.root();
    write_file(root / "notes.txt", NOTES);
    write_file(root / "notes.md", NOTES);
    {
        Background first(root, {"notes.txt"}, "e\n");
        // Until the first run holds its temporary file, a look at it may find it free.
        ASSERT_TRUE(wait_until([&] { return locked_elsewhere(root / "notes.$$$"); }));
        for (const std::string spelling : {"notes.txt", "./notes.txt"}) {
            const Result second = run_piped(root, {spelling}, "e\nk\nk\n");
            EXPECT_EQ(second.err, cant_read(spelling) + busy(spelling));
            EXPECT_EQ(second.status, 1);
        }
        // Another file with the same temporary name finds that name held.
        const Result sharing = run_piped(root, {"notes.md"}, "e\nk\nk\n");
        EXPECT_EQ(sharing.err, would_overwrite("notes.$$$") + in_use("notes.$$$"));
        EXPECT_EQ(sharing.status, 1);
        EXPECT_TRUE(first.running()) << "the first run ended before the others did";
        EXPECT_EQ(names_in(root), (std::vector<std::string>{"notes.$$$", "notes.md", "notes.txt"}));
        first.type("k\nk\n");
        const Result r = first.finish();
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
    }
    EXPECT_EQ(names_in(root), (std::vector<std::string>{"notes.md", "notes.txt"}));
    EXPECT_EQ(oracle::unseal(read_file(root / "notes.txt"), "k"), NOTES);
    EXPECT_EQ(read_file(root / "notes.md"), NOTES);
    fs::remove(root / "notes.md");

    const Gate gate(root.string() + ".gate");
    Options held;
    held.hold = gate.hold_at(DELETION);
    Background first(root, {"notes.txt"}, "d\nk\nk\n", held);
    ASSERT_TRUE(gate.wait_held());
    const Result same = run_piped(root, {"notes.txt"}, "e\nk\nk\n");
    EXPECT_EQ(same.err, cant_read("notes.txt") + reason("notes.txt", ENOENT) + busy("notes.txt"));
    const Result other = run_piped(root, {"./notes.txt"}, "e\nk\nk\n");
    EXPECT_EQ(other.err,
              cant_read("./notes.txt") + reason("./notes.txt", ENOENT) + busy("./notes.txt"));
    EXPECT_TRUE(first.running()) << "the first run ended before the others did";
    gate.open();
    const Result r = first.finish();
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(names_in(root), std::vector<std::string>{"notes.txt"});
    EXPECT_EQ(read_file(root / "notes.txt"), NOTES);
}

// The named file goes only while a whole copy of the pass's output has a name. Removed, the
// temporary file is made again from the output the run still holds, and the run finishes; a
// file put under the name meanwhile is not the run's to overwrite or delete, and the file stays
// as it was.
TEST_F(Protocol, RunFinishesWhenItsTemporaryNameIsRemovedMeanwhile) {
    for (const bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "removed and replaced" : "removed");
        Scratch scratch;
        const fs::path& root = scratch.root();
        write_file(root / "notes.txt", NOTES);
        Background first(root, {"notes.txt"}, "e\n");
        // Until the first run holds its temporary file, a look at it may find it free.
        ASSERT_TRUE(wait_until([&] { return locked_elsewhere(root / "notes.$$$"); }));
        fs::remove(root / "notes.$$$");
        if (replaced) {
            write_file(root / "notes.$$$", "someone else's");
        }
        first.type("k\nk\n");
        const Result r = first.finish();
        if (replaced) {
            EXPECT_EQ(r.err, cant_write("notes.$$$") + reason("notes.$$$", EEXIST));
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(read_file(root / "notes.txt"), NOTES);
            EXPECT_EQ(read_file(root / "notes.$$$"), "someone else's");
        } else {
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(oracle::unseal(read_file(root / "notes.txt"), "k"), NOTES);
            EXPECT_EQ(names_in(root), std::vector<std::string>{"notes.txt"});
        }
    }
}

// Removed after the deletion, while the copy-back fails, the temporary file is made again from
// the output the run holds, so that the advice to rename it holds.
TEST_F(Protocol, FailedCopyBackGivesTheRemovedTemporaryNameItsCopyBack) {
    Scratch scratch;
    const fs::path& root = scratch.root();
    write_file(root / NAME, NOTES);
    // Held after the deletion, the temporary name is removed; then the new file's naming, the
    // run's first linkat, fails.
    const Gate gate(root.string() + ".gate");
    Options held;
    held.hold = gate.hold_at(DELETION);
    held.fault = "linkat:1:EIO";
    Background first(root, {NAME}, typed(true), held);
    ASSERT_TRUE(gate.wait_held());
    ASSERT_FALSE(name_exists(root / NAME));
    fs::remove(root / TEMP);
    gate.open();
    const Result r = first.finish();
    EXPECT_EQ(r.err, cant_write(NAME) + reason(NAME, EIO) + finished_here(TEMP, NAME));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(names_in(root), std::vector<std::string>{TEMP});
    EXPECT_EQ(oracle::unseal(read_file(root / TEMP), PASSWORD), NOTES);
}

// ---- two runs at once

// After runs on notes.txt in `dir` that all typed the password "k" to encrypt, of which
// `succeeded` ended with status 0: the file is whole under its name, sealed once for each of
// them, and nothing else is left.
void expect_sealed_times(const fs::path& dir, int succeeded, const std::string& plain,
                         const std::string& said) {
    ASSERT_EQ(names_in(dir), std::vector<std::string>{"notes.txt"}) << said;
    std::optional<std::string> content = read_file(dir / "notes.txt");
    for (int i = 0; i < succeeded && content; ++i) {
        content = oracle::unseal(*content, "k");
    }
    EXPECT_EQ(content, plain) << "sealed other than " << succeeded << " times; " << said;
}

// A second run under another spelling, run while the first is held after each of its calls of
// the C library from the one before its check of the temporary file to its exit, unnamed and by
// name: it stops or it finds the first done, and the file is whole with every run that exited 0
// having sealed it once.
TEST_F(Protocol, SecondRunUnderAnotherSpellingAtEachStepOfTheCopyBack) {
    // The check of the temporary file before the deletion is the run's first fstatat; the name's
    // check and the file's fstat come between.
    constexpr std::size_t CHECK_BEFORE_DELETION = 3;
    for (const bool by_name : {false, true}) {
        SCOPED_TRACE(by_name ? "by name" : "unnamed");
        Scratch scratch;
        const fs::path& root = scratch.root();
        Options options;
        options.seam_fault = by_name ? UNNAMED_REFUSED : "";
        write_file(root / "notes.txt", NOTES);
        const std::vector<std::string> calls = shim_calls(root, "notes.txt", "e\nk\nk\n", options);
        const std::size_t check = index_of(calls, "fstatat:1");
        ASSERT_EQ(index_of(calls, DELETION), check + CHECK_BEFORE_DELETION);
        ASSERT_GT(check, 0U);
        int steps = 0;
        for (std::size_t i = check - 1; i < calls.size(); ++i) {
            SCOPED_TRACE("first held after " + calls[i]);
            ++steps;
            clear(root);
            write_file(root / "notes.txt", NOTES);
            const Gate gate(root.string() + ".gate");
            Options held = options;
            held.hold = gate.hold_at(calls[i]);
            Background first(root, {"notes.txt"}, "e\nk\nk\n", held);
            ASSERT_TRUE(gate.wait_held());
            const Result second = run_piped(root, {"./notes.txt"}, "e\nk\nk\n", options);
            EXPECT_TRUE(first.running()) << "the first run ended before the second did";
            gate.open();
            const Result r = first.finish();
            EXPECT_EQ(r.status, 0) << r.err;
            // Stopped, it found the file held or gone, or, by name, the new file in the moment
            // before its lock: open for writing, or with the temporary file held.
            if (second.status != 0) {
                EXPECT_TRUE(second.err.starts_with(cant_read("./notes.txt")) ||
                            (by_name && (second.err == open_elsewhere("./notes.txt") ||
                                         second.err == would_overwrite("./notes.$$$") +
                                                           in_use("./notes.$$$"))))
                    << second.err;
            }
            expect_sealed_times(root, (r.status == 0 ? 1 : 0) + (second.status == 0 ? 1 : 0), NOTES,
                                "first: " + r.err + "second: " + second.err);
        }
        EXPECT_GT(steps, 0);
    }
}

// Two runs started together on the same file under two spellings, many times over, without a
// tracer: the file is always whole, sealed once for each run that exited 0, and nothing is left
// beside it.
TEST_F(Protocol, TwoSpellingsSideBySideNeverLoseTheFile) {
    constexpr int ROUNDS = 150;
    for (const bool by_name : {false, true}) {
        SCOPED_TRACE(by_name ? "by name" : "unnamed");
        Scratch scratch;
        const fs::path& root = scratch.root();
        Options options;
        options.seam_fault = by_name ? UNNAMED_REFUSED : "";
        int both = 0;
        for (int round = 0; round < ROUNDS; ++round) {
            clear(root);
            write_file(root / "notes.txt", NOTES);
            Background one(root, {"notes.txt"}, "e\nk\nk\n", options);
            Background other(root, {"./notes.txt"}, "e\nk\nk\n", options);
            const Result a = one.finish();
            const Result b = other.finish();
            both += a.status == 0 && b.status == 0 ? 1 : 0;
            expect_sealed_times(root, (a.status == 0 ? 1 : 0) + (b.status == 0 ? 1 : 0), NOTES,
                                "round " + std::to_string(round) + ": " + a.err + b.err);
            if (HasFailure()) {
                break;
            }
        }
        std::cout << (by_name ? "by name" : "unnamed") << ": both runs done in " << both << " of "
                  << ROUNDS << " rounds\n";
    }
}

// ---- the file replaced or written meanwhile

struct ChangeCase {
    const char* when; // the dialogue, the pass, or the check right before the deletion
    bool append;      // a line appended, else a new version put in place by rename
};

// A file saved anew by rename, or appended to, while the run waits for the password, during the
// pass, or right before the deletion: the new version stays, the run says so and ends with
// status 1, and no temporary file is left.
TEST_F(Protocol, FileChangedMeanwhileIsLeftAsItNowIs) {
    const ChangeCase cases[] = {
        {"in the dialogue", false},
        {"in the pass", false},
        {"right before the deletion", false},
        {"in the pass", true},
    };
    // Three reads of the pass: the second comes after the first one's blocks are written.
    const std::string plain = long_text(3 * filepass::READ_SIZE);
    const std::string newer = "the version saved meanwhile\n";
    Scratch scratch;
    const fs::path& root = scratch.root();
    write_file(root / NAME, plain);
    const std::vector<std::string> calls = shim_calls(root, NAME, typed(true));
    // Right before the deletion the run checks the temporary name, then the name, then the file
    // itself: held after the first check, the name's comes after the change.
    const std::size_t deletion = index_of(calls, DELETION);
    ASSERT_GE(deletion, 3U);
    ASSERT_TRUE(calls[deletion - 2].starts_with("fstatat:")) << calls[deletion - 2];
    const std::string& before_the_check = calls[deletion - 3];
    for (const ChangeCase& c : cases) {
        SCOPED_TRACE(std::string(c.append ? "appended " : "replaced ") + c.when);
        clear(root);
        write_file(root / NAME, plain);
        const bool in_dialogue = std::string(c.when) == "in the dialogue";
        const Gate gate(root.string() + ".gate");
        Options options;
        if (!in_dialogue) {
            options.hold =
                gate.hold_at(std::string(c.when) == "in the pass" ? PASS_WRITE : before_the_check);
        }
        Background run(root, {NAME}, in_dialogue ? "e\n" : typed(true), options);
        // In the dialogue the run waits for the password, with the file looked at and its
        // temporary file made.
        ASSERT_TRUE(in_dialogue ? wait_until([&] { return name_exists(root / TEMP); })
                                : gate.wait_held());
        std::string now;
        if (c.append) {
            std::ofstream(root / NAME, std::ios::binary | std::ios::app) << newer;
            now = plain + newer;
        } else {
            write_file(root / "a.new", newer);
            fs::rename(root / "a.new", root / NAME);
            now = newer;
        }
        if (in_dialogue) {
            run.type(typed(true).substr(2)); // the two entries after the answer
        }
        gate.open();
        const Result r = run.finish();
        EXPECT_EQ(r.err, changed(NAME));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(names_in(root), std::vector<std::string>{NAME});
        EXPECT_EQ(read_file(root / NAME), now);
    }
}

// A file made under the name right after the deletion, unnamed and by name: the run says that
// the temporary file holds the result and the other file is another, and advises a free name;
// the other file is untouched.
TEST_F(Protocol, NameTakenAfterTheDeletionIsNeverOverwritten) {
    for (const bool by_name : {false, true}) {
        SCOPED_TRACE(by_name ? "by name" : "unnamed");
        Scratch scratch;
        const fs::path& root = scratch.root();
        write_file(root / NAME, NOTES);
        const Gate gate(root.string() + ".gate");
        Options held;
        held.hold = gate.hold_at(DELETION);
        held.seam_fault = by_name ? UNNAMED_REFUSED : "";
        Background first(root, {NAME}, typed(true), held);
        ASSERT_TRUE(gate.wait_held());
        write_file(root / NAME, "someone else's");
        gate.open();
        const Result r = first.finish();
        EXPECT_EQ(r.err, cant_write(NAME) + reason(NAME, EEXIST) + name_taken(TEMP, NAME));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(read_file(root / NAME), "someone else's");
        EXPECT_EQ(oracle::unseal(read_file(root / TEMP), PASSWORD), NOTES);
        EXPECT_EQ(names_in(root), (std::vector<std::string>{TEMP, NAME}));
    }
}

// Under umask 0400 the temporary file is still the owner's to read and write: killed after the
// deletion, the next run under the same umask finds the result in it and says so, and the
// finished file keeps the original's permissions.
TEST_F(Protocol, UmaskThatBarsReadingLeavesATemporaryFileTheOwnerCanRead) {
    constexpr int NO_OWNER_READ = 0400;
    Scratch scratch;
    const fs::path& root = scratch.root();
    const std::vector<Call> calls = clean_trace(scratch, NOTES, true);
    const std::string sealed = read_file(root / NAME);
    const std::size_t deletion = find_call(calls, deletion_of(NAME));
    clear(root);
    write_file(root / NAME, NOTES);
    Options killed = traced(trace_path(scratch), {inject_at(calls[deletion + 1], "signal=KILL")});
    killed.umask = NO_OWNER_READ;
    EXPECT_EQ(run_piped(root, {NAME}, typed(true), killed).status, -SIGKILL);
    fs::remove(trace_path(scratch));
    struct stat temp {};
    ASSERT_EQ(lstat((root / TEMP).c_str(), &temp), 0);
    EXPECT_EQ(temp.st_mode & 07777, TEMP_MODE_EXPECTED);
    Options masked;
    masked.umask = NO_OWNER_READ;
    const Result next = run_piped(root, {NAME}, "e\n", masked);
    EXPECT_EQ(next.err, cant_read(NAME) + reason(NAME, ENOENT) + finished(TEMP, NAME));
    fs::rename(root / TEMP, root / NAME);
    EXPECT_EQ(read_file(root / NAME), sealed);

    clear(root);
    write_file(root / NAME, NOTES);
    const Result clean = run_piped(root, {NAME}, typed(true), masked);
    EXPECT_EQ(clean.status, 0) << clean.err;
    EXPECT_EQ(names_in(root), std::vector<std::string>{NAME});
    EXPECT_EQ(read_file(root / NAME), sealed);
    struct stat file {};
    ASSERT_EQ(lstat((root / NAME).c_str(), &file), 0);
    EXPECT_EQ(file.st_mode & 07777, FILE_MODE);
}

// At the password prompt, the signal ends the run with the file as it was and no temporary file.
TEST_F(Protocol, EndingSignalAtThePromptLeavesNoTemporaryFile) {
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        Scratch scratch;
        const fs::path& root = scratch.root();
        write_file(root / "notes.txt", NOTES);
        Background first(root, {"notes.txt"}, "e\n");
        // Until the first run holds its temporary file, a look at it may find it free.
        ASSERT_TRUE(wait_until([&] { return locked_elsewhere(root / "notes.$$$"); }));
        first.send(sig);
        const Result r = first.finish();
        EXPECT_EQ(r.status, -sig);
        EXPECT_EQ(names_in(root), std::vector<std::string>{"notes.txt"});
        EXPECT_EQ(read_file(root / "notes.txt"), NOTES);
    }
}

// ---- as another user

// A scratch directory others may enter, holding a sticky world-writable directory "shared".
fs::path shared_directory(const Scratch& scratch) {
    fs::path shared = scratch.root() / "shared";
    EXPECT_EQ(chmod(scratch.root().c_str(), OPEN_DIRECTORY_MODE), 0);
    fs::create_directory(shared);
    EXPECT_EQ(chmod(shared.c_str(), SHARED_DIRECTORY_MODE), 0);
    return shared;
}

// Another user who creates the name in the moment between the deletion and the copy-back gets
// an empty file of their own, not the plain text; the result stays in the owner-only
// temporary file.
TEST_F(Protocol, RacingCreatorOfTheNameGetsNoneOfThePlainText) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "acting as another user needs root";
    }
    Scratch scratch;
    const fs::path shared = shared_directory(scratch);
    write_file(shared / NAME, oracle::seal(NOTES, PASSWORD));
    const Gate gate(scratch.root().string() + ".gate");
    Options held;
    held.hold = gate.hold_at(DELETION);
    held.cwd = "shared";
    Background run(scratch.root(), {NAME}, typed(false), held);
    ASSERT_TRUE(gate.wait_held());
    const pid_t racer = fork();
    if (racer == 0) {
        if (setgid(OTHER_USER) != 0 || setuid(OTHER_USER) != 0) {
            _exit(CHILD_FAILED);
        }
        const int fd = open((shared / NAME).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        _exit(fd >= 0 ? 0 : CHILD_FAILED);
    }
    int racer_status = 0;
    EXPECT_EQ(waitpid(racer, &racer_status, 0), racer);
    gate.open();
    const Result r = run.finish();
    EXPECT_EQ(status_of(racer_status), 0) << "the racer never created the name";
    EXPECT_EQ(r.err, cant_write(NAME) + reason(NAME, EEXIST) + name_taken(TEMP, NAME));
    EXPECT_EQ(r.status, 1);

    struct stat theirs {};
    ASSERT_EQ(lstat((shared / NAME).c_str(), &theirs), 0);
    EXPECT_EQ(theirs.st_uid, OTHER_USER);
    EXPECT_EQ(read_file(shared / NAME), "");
    struct stat temp {};
    ASSERT_EQ(lstat((shared / TEMP).c_str(), &temp), 0);
    EXPECT_EQ(temp.st_uid, 0U);
    EXPECT_EQ(temp.st_mode & 07777, 0600U);
    EXPECT_EQ(read_file(shared / TEMP), NOTES);
}

// A run that may not delete another user's file in a sticky directory stops with the file byte
// for byte as it was and its own temporary file gone.
TEST_F(Protocol, FailedDeletionLeavesTheFileByteForByte) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "acting as another user needs root";
    }
    Scratch scratch;
    const fs::path shared = shared_directory(scratch);
    constexpr mode_t EVERYONES = 0666;
    write_file(shared / NAME, NOTES, EVERYONES);
    Options as_other;
    as_other.cwd = "shared";
    as_other.run_as = OTHER_USER;
    const Result r = run_piped(scratch.root(), {NAME}, typed(true), as_other);
    EXPECT_EQ(r.err, "Can't write " + NAME + ".\n" + reason(NAME, EPERM));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(names_in(shared), std::vector<std::string>{NAME});
    EXPECT_EQ(read_file(shared / NAME), NOTES);
}

// Another user's file under the temporary name is never taken for a result or a copy: beside a
// missing file there is no advice to rename it, beside an empty one only the advice to move it
// away; both files stay as they were.
TEST_F(Protocol, AnotherUsersTemporaryFileIsNeverAdvisedIntoPlace) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "a file of another user needs root";
    }
    for (const bool file_empty : {false, true}) {
        SCOPED_TRACE(file_empty ? "beside an empty file" : "beside a missing file");
        Scratch scratch;
        const fs::path& root = scratch.root();
        const std::string theirs = oracle::seal(NOTES, PASSWORD);
        write_file(root / TEMP, theirs, TEMP_MODE_EXPECTED);
        ASSERT_EQ(chown((root / TEMP).c_str(), OTHER_USER, OTHER_USER), 0);
        if (file_empty) {
            write_file(root / NAME, "");
        }
        const Result r = run_piped(root, {NAME}, typed(true));
        EXPECT_EQ(r.err, file_empty ? would_overwrite(TEMP) + as_it_was(NAME, TEMP)
                                    : cant_read(NAME) + reason(NAME, ENOENT));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(read_file(root / TEMP), theirs);
        EXPECT_EQ(content_of(root / NAME),
                  file_empty ? std::optional<std::string>("") : std::nullopt);
    }
}

// ---- file systems that refuse

// Runs a command line through sh; its exit status, or -1.
int shell(const std::string& command) {
    const pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(CHILD_FAILED);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) {
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A directory that refuses deletions (append-only): the named file cannot go, so the run stops
// with it as it was; the temporary file, which cannot go either, is emptied, so that no copy of
// the plain text stays after a decryption.
TEST_F(Protocol, DirectoryThatRefusesDeletionsKeepsTheFileAndEmptiesTheTemporaryFile) {
    if (!on_path("chattr")) {
        GTEST_SKIP() << "chattr is missing (tools/install-test-deps installs e2fsprogs)";
    }
    Scratch scratch;
    const fs::path kept = scratch.root() / "kept";
    fs::create_directory(kept);
    const std::string sealed = oracle::seal(NOTES, PASSWORD);
    write_file(kept / NAME, sealed);
    if (shell("chattr +a " + kept.string() + " 2>/dev/null") != 0) {
        GTEST_SKIP() << "chattr +a is refused here (it needs root and a file system that "
                        "knows the attribute)";
    }
    Options inside;
    inside.cwd = "kept";
    const Result r = run_piped(scratch.root(), {NAME}, typed(false), inside);
    const Result next = run_piped(scratch.root(), {NAME}, "d\n", inside);
    EXPECT_EQ(shell("chattr -a " + kept.string()), 0);
    EXPECT_EQ(r.err, cant_write(NAME) + reason(NAME, EPERM));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(names_in(kept), (std::vector<std::string>{TEMP, NAME}));
    EXPECT_EQ(read_file(kept / NAME), sealed);
    EXPECT_EQ(read_file(kept / TEMP), "");
    EXPECT_EQ(next.err, would_overwrite(TEMP) + as_it_was(NAME, TEMP));
}

// A FAT file system through FUSE, which sets no modes (fchmod is refused) and knows no unnamed
// files: encrypting and decrypting go the way by name, with the data whole and no temporary
// file left.
TEST_F(Protocol, FatFileSystemWithoutModesOrUnnamedFiles) {
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
        GTEST_SKIP() << "/dev/fuse is not usable here";
    }
    if (!on_path("fusefat") || !on_path("mkfs.fat") || !on_path("fusermount")) {
        GTEST_SKIP() << "fusefat, mkfs.fat or fusermount is missing (tools/install-test-deps "
                        "installs fusefat "
                        "and dosfstools)";
    }
    Scratch scratch;
    const fs::path image = scratch.root() / "fat.img";
    const fs::path mounted = scratch.root() / "fat";
    fs::create_directory(mounted);
    ASSERT_EQ(shell("mkfs.fat -C " + image.string() + " 4096 >/dev/null"), 0);
    if (shell("fusefat -o rw+ " + image.string() + " " + mounted.string() + " >/dev/null 2>&1") !=
        0) {
        GTEST_SKIP() << "fusefat could not mount the image here";
    }
    const std::string plain = long_text();
    std::ofstream(mounted / "notes.txt", std::ios::binary) << plain; // FAT keeps no modes
    Options inside;
    inside.cwd = "fat";
    const Result sealing = run_piped(scratch.root(), {"notes.txt"}, typed(true), inside);
    const std::vector<std::string> after_sealing = names_in(mounted);
    const std::string sealed = read_file(mounted / "notes.txt");
    const Result opening = run_piped(scratch.root(), {"./notes.txt"}, typed(false), inside);
    const std::vector<std::string> after_opening = names_in(mounted);
    const std::string opened = read_file(mounted / "notes.txt");
    EXPECT_EQ(shell("fusermount -u " + mounted.string()), 0);
    EXPECT_EQ(sealing.err, "");
    EXPECT_EQ(sealing.status, 0);
    EXPECT_EQ(after_sealing, std::vector<std::string>{"notes.txt"});
    EXPECT_EQ(oracle::unseal(sealed, PASSWORD), plain);
    EXPECT_EQ(opening.err, "");
    EXPECT_EQ(opening.status, 0);
    EXPECT_EQ(after_opening, std::vector<std::string>{"notes.txt"});
    EXPECT_TRUE(opened == plain);
}

} // namespace
