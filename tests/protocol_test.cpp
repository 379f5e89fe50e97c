// The file protocol under interruption and attack, through the built program: killed by SIGKILL
// at every system call of a run, encrypting and decrypting, after which the data must be whole
// under the file's name or the temporary name, the next run must give the advice for what it
// finds, and following that advice must give the data back; then a racing creator of the name,
// a failed deletion, two runs at once, a temporary name removed meanwhile, the ending signals at
// the prompt, in the pass, after the deletion and around the exchange of the new file with the
// file, another program that replaces or writes the file around that exchange, and the name,
// never missing where the exchange is made.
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
#include <poll.h>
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
// The first deletion of a run, as a call to hold the run after (see Gate): by name, of the named
// file; where the new file is exchanged with it, of the original swapped out under the side
// name. (Where the exchange is refused, the side name goes first: see Way.)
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

// The trace of a clean run on NAME holding `before` in `dir`, with the seam fault given.
std::vector<Call> clean_trace(const Scratch& scratch, const std::string& before, bool encrypt,
                              const std::string& seam_fault = "") {
    clear(scratch.root());
    write_file(scratch.root() / NAME, before);
    Options options = traced(trace_path(scratch));
    options.seam_fault = seam_fault;
    const Result r = run_piped(scratch.root(), {NAME}, typed(encrypt), options);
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
// The new file's own name while it is made by name, and its side name on the unnamed path, from
// its link to the deletion of the original it is exchanged with.
const std::string NEW = TEMP + ".new";

// The unnamed new file's link under its side name, the first link of a run, and its exchange with
// the file under the name, the first renameat2, as calls to hold a run after.
const std::string SIDE_LINK = "linkat:1";
const std::string EXCHANGE_CALL = "renameat2:1";

// How a run puts its new file in place, with the seam fault that makes it go that way: exchanged
// with the file under the name (unnamed, as the system gives it here); where the exchange is
// refused, the side name is deleted again and the named file deleted, then a new unnamed file is
// made and named; by name, where no file can be made unnamed, the named file deleted and a new
// file made under a name of its own and renamed. `deletion` is the named file's deletion as a
// call to hold the run after, empty where the name is never missing; `first_change` is the first
// change of a name after the checks before it.
struct Way {
    const char* what;
    std::string seam_fault;
    std::string deletion;
    std::string first_change;
};
const Way WAY_EXCHANGED = {"exchanged", "", "", SIDE_LINK};
const Way WAY_EXCHANGE_REFUSED = {"exchange refused", fault_points::EXCHANGE_REFUSED, "unlinkat:2",
                                  SIDE_LINK};
const Way WAY_BY_NAME = {"by name", UNNAMED_REFUSED, DELETION, DELETION};

// The run's checks right before it changes a name (`change`, the named file's deletion or the
// side name's link), among a clean run's `calls`: the status of the temporary name, of the name,
// the lease and the status of the open file. The index of the first, the second to last fstatat
// before the change, which the test fails if the checks are not there.
std::size_t checks_before(const std::vector<std::string>& calls, const std::string& change) {
    std::size_t at = index_of(calls, change);
    for (int looks = 0; looks < 2 && at > 0;) {
        looks += calls[--at].starts_with("fstatat:") ? 1 : 0;
    }
    const bool checks = at + 3 < calls.size() && calls[at].starts_with("fstatat:") &&
                        calls[at + 1].starts_with("fstatat:") &&
                        calls[at + 2].starts_with("fcntl:") && calls[at + 3].starts_with("fstat:");
    EXPECT_TRUE(checks) << "no checks before " << change << " at " << calls[at];
    return at;
}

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
    const Way* way;  // how the new file is put in place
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
    options.seam_fault = sweep.way->seam_fault;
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
         << spelling_text(s.next) << ", " << s.way->what;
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
    {true,  Spelling::given,        Spelling::given,        &WAY_EXCHANGED},
    {false, Spelling::given,        Spelling::given,        &WAY_EXCHANGED},
    {true,  Spelling::given,        Spelling::dotted_slash, &WAY_EXCHANGED},
    {false, Spelling::given,        Spelling::dotted_slash, &WAY_EXCHANGED},
    {true,  Spelling::dotted_slash, Spelling::given,        &WAY_EXCHANGED},
    {false, Spelling::dotted_slash, Spelling::given,        &WAY_EXCHANGED},
    {true,  Spelling::absolute,     Spelling::given,        &WAY_EXCHANGED},
    {false, Spelling::absolute,     Spelling::given,        &WAY_EXCHANGED},
    {true,  Spelling::given,        Spelling::given,        &WAY_EXCHANGE_REFUSED},
    {false, Spelling::given,        Spelling::given,        &WAY_EXCHANGE_REFUSED},
    {true,  Spelling::given,        Spelling::dotted_slash, &WAY_EXCHANGE_REFUSED},
    {false, Spelling::given,        Spelling::dotted_slash, &WAY_EXCHANGE_REFUSED},
    {true,  Spelling::given,        Spelling::given,        &WAY_BY_NAME},
    {false, Spelling::given,        Spelling::given,        &WAY_BY_NAME},
    {true,  Spelling::given,        Spelling::dotted_slash, &WAY_BY_NAME},
    {false, Spelling::given,        Spelling::dotted_slash, &WAY_BY_NAME},
    {true,  Spelling::dotted_slash, Spelling::given,        &WAY_BY_NAME},
    {false, Spelling::dotted_slash, Spelling::given,        &WAY_BY_NAME},
    {true,  Spelling::absolute,     Spelling::given,        &WAY_BY_NAME},
    {false, Spelling::absolute,     Spelling::given,        &WAY_BY_NAME},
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
           (info.param.way == &WAY_EXCHANGED          ? "_exchanged"
            : info.param.way == &WAY_EXCHANGE_REFUSED ? "_exchange_refused"
                                                      : "_by_name");
}

INSTANTIATE_TEST_SUITE_P(EverySystemCall, KillSweep, testing::ValuesIn(SWEEPS), sweep_name);

// ---- signals at chosen points

struct SignalCase {
    const char* when;
    int sig;
    bool finished; // from the checks before the name changes on, the run ends finished
};

// An ending signal at each stage: up to the checks before the name changes, the run ends with the
// file as it was; from them on, once the finished file is in place; never with a temporary file
// or a side name left. Where the exchange is refused, the signal comes on entry to a chosen call
// (through strace), the deletion and the copy-back after it among them; where the new file is
// exchanged with the file, it is sent while the run is held after a chosen call.
TEST_F(Protocol, EndingSignalLeavesTheFileAsItWasOrFinishedAndNoTemporaryFile) {
    const SignalCase by_deletion[] = {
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
    const SignalCase by_exchange[] = {
        {"in the pass", SIGINT, false},
        {"in the new file's filling", SIGTERM, false},
        {"after the side name's link", SIGTERM, true},
        {"after the side name's link", SIGHUP, true},
        {"after the exchange", SIGINT, true},
        {"after the exchange", SIGUSR1, true},
        {"after the original's deletion", SIGTERM, true},
        {"after the original's deletion", SIGALRM, true},
    };
    // Three reads of the pass: the second comes after the first one's blocks are written.
    const std::string plain = long_text(3 * filepass::READ_SIZE);
    Scratch scratch;
    const fs::path& root = scratch.root();
    const std::vector<Call> calls =
        clean_trace(scratch, plain, true, WAY_EXCHANGE_REFUSED.seam_fault);
    const std::string sealed = read_file(root / NAME);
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
        {"in the copy-back", find_call(calls, "linkat(", deletion)},
        // The clone, or the kernel's copy where the file system cannot clone.
        {"in the new file's filling",
         find_call(calls, std::vector<std::string>{"FICLONE", "copy_file_range("}, in_pass)},
    };
    for (const SignalCase& c : by_deletion) {
        const Call& at = calls.at(where.at(c.when));
        SCOPED_TRACE(std::string(strsignal(c.sig)) + " " + c.when +
                     ", exchange refused: " + at.line);
        clear(root);
        write_file(root / NAME, plain);
        Options options =
            traced(trace_path(scratch), {inject_at(at, "signal=" + std::to_string(c.sig))});
        options.seam_fault = WAY_EXCHANGE_REFUSED.seam_fault;
        const Result r = run_piped(root, {NAME}, typed(true), options);
        fs::remove(trace_path(scratch));
        EXPECT_EQ(r.status, -c.sig);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(names_in(root), std::vector<std::string>{NAME});
        EXPECT_EQ(read_file(root / NAME), c.finished ? sealed : plain);
    }

    clear(root);
    write_file(root / NAME, plain);
    const std::vector<std::string> exchanging = shim_calls(root, NAME, typed(true));
    ASSERT_EQ(read_file(root / NAME), sealed);
    // The new file's filling: the clone or the kernel's copy, the first after the pass's write.
    std::size_t filling = index_of(exchanging, PASS_WRITE);
    while (filling < exchanging.size() && !exchanging[filling].starts_with("ioctl:") &&
           !exchanging[filling].starts_with("copy_file_range:")) {
        ++filling;
    }
    ASSERT_LT(filling, exchanging.size()) << "no filling of the new file";
    const std::map<std::string, std::string> held_after = {
        {"in the pass", PASS_WRITE},
        {"in the new file's filling", exchanging[filling]},
        {"after the side name's link", SIDE_LINK},
        {"after the exchange", EXCHANGE_CALL},
        {"after the original's deletion", DELETION},
    };
    ASSERT_LT(filling, index_of(exchanging, SIDE_LINK));
    ASSERT_LT(index_of(exchanging, SIDE_LINK), index_of(exchanging, EXCHANGE_CALL));
    ASSERT_LT(index_of(exchanging, EXCHANGE_CALL), index_of(exchanging, DELETION));
    for (const SignalCase& c : by_exchange) {
        SCOPED_TRACE(std::string(strsignal(c.sig)) + " " + c.when + ", exchanged: held after " +
                     held_after.at(c.when));
        clear(root);
        write_file(root / NAME, plain);
        const Gate gate(root.string() + ".gate");
        Options options;
        options.hold = gate.hold_at(held_after.at(c.when));
        Background run(root, {NAME}, typed(true), options);
        ASSERT_TRUE(gate.wait_held());
        run.send(c.sig);
        gate.open();
        const Result r = run.finish();
        EXPECT_EQ(r.status, -c.sig);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(names_in(root), std::vector<std::string>{NAME});
        EXPECT_EQ(read_file(root / NAME), c.finished ? sealed : plain);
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
// the new file (where the exchange is refused), the temporary file then telling, and one right
// after the exchange, the new file under the name being held. The first run then finishes.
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

    // Held where the exchange is refused between the deletion and the new file, the name missing;
    // where the new file is exchanged with the file, right after the exchange.
    struct Held {
        const Way& way;
        std::string after;
        bool name_missing;
    };
    for (const Held& h : {Held{WAY_EXCHANGE_REFUSED, WAY_EXCHANGE_REFUSED.deletion, true},
                          Held{WAY_EXCHANGED, EXCHANGE_CALL, false}}) {
        SCOPED_TRACE(std::string(h.way.what) + ", held after " + h.after);
        write_file(root / "notes.txt", oracle::seal(NOTES, "k"));
        const Gate gate(root.string() + ".gate");
        Options held;
        held.hold = gate.hold_at(h.after);
        held.seam_fault = h.way.seam_fault;
        Background first(root, {"notes.txt"}, "d\nk\nk\n", held);
        ASSERT_TRUE(gate.wait_held());
        for (const std::string spelling : {"notes.txt", "./notes.txt"}) {
            const Result second = run_piped(root, {spelling}, "e\nk\nk\n");
            EXPECT_EQ(second.err, cant_read(spelling) +
                                      (h.name_missing ? reason(spelling, ENOENT) : "") +
                                      busy(spelling));
            EXPECT_EQ(second.status, 1);
        }
        EXPECT_TRUE(first.running()) << "the first run ended before the others did";
        gate.open();
        const Result r = first.finish();
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(names_in(root), std::vector<std::string>{"notes.txt"});
        EXPECT_EQ(read_file(root / "notes.txt"), NOTES);
    }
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
// the output the run holds, so that the advice to rename it holds. The name is missing only where
// the exchange is refused.
TEST_F(Protocol, FailedCopyBackGivesTheRemovedTemporaryNameItsCopyBack) {
    Scratch scratch;
    const fs::path& root = scratch.root();
    write_file(root / NAME, NOTES);
    // Held after the deletion, the temporary name is removed; then the new file's naming after the
    // deletion fails.
    const Gate gate(root.string() + ".gate");
    Options held;
    held.hold = gate.hold_at(WAY_EXCHANGE_REFUSED.deletion);
    held.seam_fault = WAY_EXCHANGE_REFUSED.seam_fault + "," + fault_points::LINK_UNNAMED + ":" +
                      std::to_string(fault_points::LINK_AFTER_DELETION) + ":io";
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
// the C library from the one before its check of the temporary file to its exit, exchanging its
// new file with the file, with the exchange refused, and by name: it stops or it finds the first
// done, and the file is whole with every run that exited 0 having sealed it once.
TEST_F(Protocol, SecondRunUnderAnotherSpellingAtEachStepOfTheCopyBack) {
    for (const Way* way : {&WAY_EXCHANGED, &WAY_EXCHANGE_REFUSED, &WAY_BY_NAME}) {
        SCOPED_TRACE(way->what);
        const bool by_name = way == &WAY_BY_NAME;
        Scratch scratch;
        const fs::path& root = scratch.root();
        Options options;
        options.seam_fault = way->seam_fault;
        write_file(root / "notes.txt", NOTES);
        const std::vector<std::string> calls = shim_calls(root, "notes.txt", "e\nk\nk\n", options);
        // The checks before a name changes: the temporary name's status is the second fstatat
        // (the first, once the dialogue is done, looks at the file's own name).
        const std::size_t check = checks_before(calls, way->first_change);
        ASSERT_EQ(calls[check], "fstatat:2");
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
    const char* when; // the dialogue, the pass, or right before the checks before a name changes
    bool append;      // a line appended, else a new version put in place by rename
    const Way& way;
};

// A file saved anew by rename, or appended to, while the run waits for the password, during the
// pass, or right before the checks before the run changes a name (the side name's link, or, where
// the exchange is refused, the deletion, the checks being made again after the side name is
// deleted): the new version stays, the run says so and ends with status 1, and no temporary
// file is left.
TEST_F(Protocol, FileChangedMeanwhileIsLeftAsItNowIs) {
    const ChangeCase cases[] = {
        {"in the dialogue", false, WAY_EXCHANGED},
        {"in the pass", false, WAY_EXCHANGED},
        {"right before the checks", false, WAY_EXCHANGED},
        {"in the pass", true, WAY_EXCHANGED},
        {"right before the checks", true, WAY_EXCHANGED},
        {"right before the checks", false, WAY_EXCHANGE_REFUSED},
        {"right before the checks", true, WAY_EXCHANGE_REFUSED},
    };
    // Three reads of the pass: the second comes after the first one's blocks are written.
    const std::string plain = long_text(3 * filepass::READ_SIZE);
    const std::string newer = "the version saved meanwhile\n";
    Scratch scratch;
    const fs::path& root = scratch.root();
    for (const ChangeCase& c : cases) {
        SCOPED_TRACE(std::string(c.append ? "appended " : "replaced ") + c.when + ", " +
                     c.way.what);
        clear(root);
        write_file(root / NAME, plain);
        Options options;
        options.seam_fault = c.way.seam_fault;
        const std::vector<std::string> calls = shim_calls(root, NAME, typed(true), options);
        // The checks look at the temporary name, then at the name, the lease and the file:
        // held after the first look, the name's comes after the change.
        const std::string& before_the_check = calls[checks_before(
            calls, c.way.deletion.empty() ? c.way.first_change : c.way.deletion)];
        clear(root);
        write_file(root / NAME, plain);
        const bool in_dialogue = std::string(c.when) == "in the dialogue";
        const Gate gate(root.string() + ".gate");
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

// ---- another program at the exchange

// Another program that writes the file: it opens the file for appending (its open may wait while
// the run keeps its lease), writes `before` at once, and `after` once told, then ends.
class Appender {
  public:
    Appender(const fs::path& path, const std::string& before, const std::string& after) {
        EXPECT_EQ(pipe(ready_), 0);
        EXPECT_EQ(pipe(go_), 0);
        pid_ = fork();
        if (pid_ == 0) {
            close(ready_[0]);
            close(go_[1]);
            const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            char told = 0;
            const bool written = fd >= 0 && write_all(fd, before) &&
                                 write(ready_[1], "w", 1) == 1 && read(go_[0], &told, 1) == 1 &&
                                 write_all(fd, after) && close(fd) == 0;
            _exit(written ? 0 : CHILD_FAILED);
        }
        close(ready_[1]);
        close(go_[0]);
    }
    ~Appender() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(ready_[0]);
        close(go_[1]);
    }
    Appender(const Appender&) = delete;
    Appender& operator=(const Appender&) = delete;

    // Whether, within WAIT_GUARD_MS, the writer has opened the file and written `before`, or its
    // open waits for the run `run` to let its lease go (the lease is shown breaking).
    bool opened_or_waiting(pid_t run) const {
        return wait_until([&] {
            pollfd ready{ready_[0], POLLIN, 0};
            return poll(&ready, 1, 0) == 1 || lease_breaking(run);
        });
    }
    // Tells the writer to write `after`; whether it then ended with everything written.
    bool finish() {
        const bool told = write(go_[1], "g", 1) == 1;
        const int status = program_run::wait_for_end(pid_);
        pid_ = -1;
        return told && status_of(status) == 0;
    }

  private:
    static bool write_all(int fd, const std::string& bytes) {
        return write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }
    // Whether a lease that the process `pid` holds is being broken, as /proc/locks shows it.
    static bool lease_breaking(pid_t pid) {
        std::ifstream locks("/proc/locks");
        const std::string holder = " " + std::to_string(pid) + " ";
        for (std::string line; std::getline(locks, line);) {
            if (line.find("LEASE") != std::string::npos &&
                line.find("BREAKING") != std::string::npos &&
                line.find(holder) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    int ready_[2] = {-1, -1};
    int go_[2] = {-1, -1};
    pid_t pid_ = -1;
};

// What the other program does while the run is held.
enum class Other : unsigned char {
    renames_over,  // renames a file of its own over the name
    appends,       // opens the file for appending, writes, and writes again after the run
    appends_after, // opens it for appending, and writes only after the run
};

struct ExchangeRace {
    const char* held; // where the run is held: after the side name's link, right before the
                      // exchange, or after it
    Other other;
};

void PrintTo(const ExchangeRace& race, std::ostream* out) {
    *out << (race.other == Other::renames_over ? "renamed over"
             : race.other == Other::appends    ? "appended to"
                                               : "opened, appended to after the run")
         << " " << race.held;
}

// Where the new file is exchanged with the file, another program that renames its own file over
// the name before the exchange or after it, or opens the file for appending before the exchange,
// keeps what it did: its file under the name byte for byte (the original, which it replaced,
// gone), or its bytes in the original under the name, never in a deleted file; the run says the
// file changed during the run, ends with status 1, and leaves no temporary file or side name.
TEST_F(Protocol, AnotherProgramAtTheExchangeKeepsItsFileOrItsBytesUnderTheName) {
    const ExchangeRace races[] = {
        {"after the side name's link", Other::renames_over},
        {"after the exchange", Other::renames_over},
        {"after the side name's link", Other::appends},
        {"right before the exchange", Other::appends},
        {"right before the exchange", Other::appends_after},
    };
    const std::string plain = long_text();
    const std::string theirs = "another program's version\n";
    const std::string before = "appended while the run was held\n";
    const std::string after = "appended after the run\n";
    Scratch scratch;
    const fs::path& root = scratch.root();
    write_file(root / NAME, plain);
    const std::vector<std::string> calls = shim_calls(root, NAME, typed(true));
    const std::size_t exchange = index_of(calls, EXCHANGE_CALL);
    ASSERT_GT(exchange, index_of(calls, SIDE_LINK));
    const std::map<std::string, std::string> held_after = {
        {"after the side name's link", SIDE_LINK},
        {"right before the exchange", calls[exchange - 1]},
        {"after the exchange", EXCHANGE_CALL},
    };
    for (const ExchangeRace& race : races) {
        SCOPED_TRACE(testing::PrintToString(race) + ": held after " + held_after.at(race.held));
        clear(root);
        write_file(root / NAME, plain);
        struct stat original {};
        ASSERT_EQ(lstat((root / NAME).c_str(), &original), 0);
        const Gate gate(root.string() + ".gate");
        Options options;
        options.hold = gate.hold_at(held_after.at(race.held));
        Background run(root, {NAME}, typed(true), options);
        ASSERT_TRUE(gate.wait_held());
        struct stat other {};
        std::optional<Appender> appender;
        if (race.other == Other::renames_over) {
            write_file(root / "theirs.tmp", theirs);
            ASSERT_EQ(lstat((root / "theirs.tmp").c_str(), &other), 0);
            fs::rename(root / "theirs.tmp", root / NAME);
        } else {
            appender.emplace(root / NAME, race.other == Other::appends ? before : "", after);
            ASSERT_TRUE(appender->opened_or_waiting(run.pid()));
        }
        gate.open();
        const Result r = run.finish();
        const bool writes_done = !appender || appender->finish();
        EXPECT_TRUE(writes_done) << "the other program's writes failed";
        EXPECT_EQ(r.err, changed(NAME));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(names_in(root), std::vector<std::string>{NAME});
        struct stat now {};
        ASSERT_EQ(lstat((root / NAME).c_str(), &now), 0);
        if (race.other == Other::renames_over) {
            EXPECT_EQ(now.st_ino, other.st_ino) << "not the other program's file";
            EXPECT_EQ(read_file(root / NAME), theirs);
        } else {
            EXPECT_EQ(now.st_ino, original.st_ino) << "not the original";
            std::string appended_to = plain;
            appended_to += race.other == Other::appends ? before : "";
            appended_to += after;
            EXPECT_EQ(read_file(root / NAME), appended_to);
        }
    }
}

// Where the new file is exchanged with the file, the name is never missing: held after each of
// its calls of the C library from the one before its checks to its exit, the run has the file as
// it was under the name up to the exchange and the whole result from the exchange on, and then
// finishes with the result alone.
TEST_F(Protocol, ExchangedNewFileNeverLeavesTheNameMissing) {
    const std::string plain = long_text();
    Scratch scratch;
    const fs::path& root = scratch.root();
    write_file(root / NAME, plain);
    const std::vector<std::string> calls = shim_calls(root, NAME, typed(true));
    const std::string sealed = read_file(root / NAME);
    ASSERT_EQ(oracle::unseal(sealed, PASSWORD), plain);
    const std::size_t check = checks_before(calls, SIDE_LINK);
    const std::size_t exchange = index_of(calls, EXCHANGE_CALL);
    ASSERT_GT(check, 0U);
    ASSERT_LT(check, exchange);
    for (std::size_t i = check - 1; i < calls.size(); ++i) {
        SCOPED_TRACE("held after " + calls[i]);
        clear(root);
        write_file(root / NAME, plain);
        const Gate gate(root.string() + ".gate");
        Options held;
        held.hold = gate.hold_at(calls[i]);
        Background run(root, {NAME}, typed(true), held);
        ASSERT_TRUE(gate.wait_held());
        EXPECT_EQ(content_of(root / NAME), i < exchange ? plain : sealed);
        gate.open();
        const Result r = run.finish();
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(names_in(root), std::vector<std::string>{NAME});
        EXPECT_EQ(read_file(root / NAME), sealed);
    }
}

// A file made under the name right after the deletion, where the exchange is refused and by
// name: the run says that the temporary file holds the result and the other file is another,
// and advises a free name; the other file is untouched.
TEST_F(Protocol, NameTakenAfterTheDeletionIsNeverOverwritten) {
    for (const Way* way : {&WAY_EXCHANGE_REFUSED, &WAY_BY_NAME}) {
        SCOPED_TRACE(way->what);
        Scratch scratch;
        const fs::path& root = scratch.root();
        write_file(root / NAME, NOTES);
        const Gate gate(root.string() + ".gate");
        Options held;
        held.hold = gate.hold_at(way->deletion);
        held.seam_fault = way->seam_fault;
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
// deletion (where the exchange is refused), the next run under the same umask finds the result
// in it and says so, and the finished file keeps the original's permissions.
TEST_F(Protocol, UmaskThatBarsReadingLeavesATemporaryFileTheOwnerCanRead) {
    constexpr int NO_OWNER_READ = 0400;
    Scratch scratch;
    const fs::path& root = scratch.root();
    const std::vector<Call> calls =
        clean_trace(scratch, NOTES, true, WAY_EXCHANGE_REFUSED.seam_fault);
    const std::string sealed = read_file(root / NAME);
    const std::size_t deletion = find_call(calls, deletion_of(NAME));
    clear(root);
    write_file(root / NAME, NOTES);
    Options killed = traced(trace_path(scratch), {inject_at(calls[deletion + 1], "signal=KILL")});
    killed.seam_fault = WAY_EXCHANGE_REFUSED.seam_fault;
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

// Another user who creates the name in the moment between the deletion and the copy-back (where
// the exchange is refused) gets an empty file of their own, not the plain text; the result stays
// in the owner-only temporary file.
TEST_F(Protocol, RacingCreatorOfTheNameGetsNoneOfThePlainText) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "acting as another user needs root";
    }
    Scratch scratch;
    const fs::path shared = shared_directory(scratch);
    write_file(shared / NAME, oracle::seal(NOTES, PASSWORD));
    const Gate gate(scratch.root().string() + ".gate");
    Options held;
    held.hold = gate.hold_at(WAY_EXCHANGE_REFUSED.deletion);
    held.seam_fault = WAY_EXCHANGE_REFUSED.seam_fault;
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

// A run that may neither exchange its new file with another user's file in a sticky directory nor
// delete it (where the exchange is refused) stops with the file byte for byte as it was and its
// own temporary file and side name gone.
TEST_F(Protocol, FailedDeletionLeavesTheFileByteForByte) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "acting as another user needs root";
    }
    for (const Way* way : {&WAY_EXCHANGED, &WAY_EXCHANGE_REFUSED}) {
        SCOPED_TRACE(way->what);
        Scratch scratch;
        const fs::path shared = shared_directory(scratch);
        constexpr mode_t EVERYONES = 0666;
        write_file(shared / NAME, NOTES, EVERYONES);
        Options as_other;
        as_other.cwd = "shared";
        as_other.run_as = OTHER_USER;
        as_other.seam_fault = way->seam_fault;
        const Result r = run_piped(scratch.root(), {NAME}, typed(true), as_other);
        EXPECT_EQ(r.err, "Can't write " + NAME + ".\n" + reason(NAME, EPERM));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(names_in(shared), std::vector<std::string>{NAME});
        EXPECT_EQ(read_file(shared / NAME), NOTES);
    }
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

// A directory that refuses deletions and renames (append-only): the named file can neither be
// exchanged with the new file nor go (where the exchange is refused), so the run stops with it
// as it was; the temporary file and the new file beside it, which cannot go either, are emptied,
// so that no copy of the plain text stays after a decryption.
TEST_F(Protocol, DirectoryThatRefusesDeletionsKeepsTheFileAndEmptiesTheTemporaryFile) {
    if (!on_path("chattr")) {
        GTEST_SKIP() << "chattr is missing (tools/install-test-deps installs e2fsprogs)";
    }
    for (const Way* way : {&WAY_EXCHANGED, &WAY_EXCHANGE_REFUSED}) {
        SCOPED_TRACE(way->what);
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
        inside.seam_fault = way->seam_fault;
        const Result r = run_piped(scratch.root(), {NAME}, typed(false), inside);
        const Result next = run_piped(scratch.root(), {NAME}, "d\n", inside);
        EXPECT_EQ(shell("chattr -a " + kept.string()), 0);
        EXPECT_EQ(r.err, cant_write(NAME) + reason(NAME, EPERM));
        EXPECT_EQ(r.status, 1);
        // The new file, linked beside the temporary file for the exchange, cannot go either:
        // it is emptied too.
        EXPECT_EQ(names_in(kept), (std::vector<std::string>{TEMP, NEW, NAME}));
        EXPECT_EQ(read_file(kept / NAME), sealed);
        EXPECT_EQ(read_file(kept / TEMP), "");
        EXPECT_EQ(read_file(kept / NEW), "");
        EXPECT_EQ(next.err, would_overwrite(TEMP) + as_it_was(NAME, TEMP));
    }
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
