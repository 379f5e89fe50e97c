#pragma once
// Runs of the built program for the end-to-end and fault suites: a scratch directory per test,
// and one run with its standard input a pipe of typed lines, its output and status captured.
// KALMO_BINARY and KALMO_FAULT_SHIM are the paths the build passes in.
//
// KALMO_TEST_WRAPPER, when set, is a command prefix (split on spaces) that every run of the
// program is started through, e.g. "valgrind -q --error-exitcode=99"; a run's own prefix, such
// as strace, comes before it. In a cross build KALMO_EMULATOR, the build's emulator command,
// comes right before the program.
//
// KALMO_SCRATCH_ROOT, when set, is the directory the scratch directories are made in, instead of
// the test's temporary directory: a mount of another file system (tests/with_loop_fs.sh).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace program_run {

namespace fs = std::filesystem;

inline constexpr int CHILD_FAILED = 127;

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// Every name in the directory, sorted.
inline std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class Scratch {
  public:
    Scratch() {
        const char* scratch_root = std::getenv("KALMO_SCRATCH_ROOT");
        const fs::path under =
            scratch_root != nullptr && *scratch_root != '\0' ? scratch_root : testing::TempDir();
        std::string pattern = (under / "kalmo-run-XXXXXX").string();
        EXPECT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    ~Scratch() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    const fs::path& root() const { return root_; }

  private:
    fs::path root_;
};

struct Options {
    std::string cwd;                 // below the scratch root
    rlim_t file_size_limit = 0;      // 0: none; else RLIMIT_FSIZE
    bool ignore_size_signal = true;  // with a limit: SIGXFSZ ignored, else its default effect
    bool output_unread = false;      // standard output a pipe that nobody reads, closed already
    std::string fault;               // for the fault shim: "name:N:ERRNO,..."
    std::string trace;               // where the shim writes its trace of calls, if anywhere
    std::string hold;                // for the shim: "name:N:GATE", a call held (see Gate)
    std::string seam_fault;          // for kalmo_faults: "operation:N:kind,..." (seam_faults.cpp)
    std::string seam_trace;          // where kalmo_faults writes the operations it makes
    std::vector<std::string> prefix; // a command the program is started through, e.g. strace
    uid_t run_as = 0;                // 0: as the test runs; else this user and group id (root only)
    std::string program;             // the program to start; empty: the built one
    std::vector<std::string> asan_options; // added to ASAN_OPTIONS, for a sanitized program
    int umask = -1;                        // -1: as the test runs; else the run's umask
};

// ASAN_OPTIONS with the given settings added, ':'-separated.
inline void add_asan_options(const std::vector<std::string>& settings) {
    if (settings.empty()) {
        return;
    }
    const char* before = std::getenv("ASAN_OPTIONS");
    std::string all = before != nullptr ? before : "";
    for (const std::string& setting : settings) {
        all += (all.empty() ? "" : ":") + setting;
    }
    setenv("ASAN_OPTIONS", all.c_str(), 1);
}

struct Result {
    std::string out;
    std::string err;
    int status; // the exit status, or minus the signal that ended the run
};

inline int status_of(int wait_status) {
    return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -WTERMSIG(wait_status);
}

// Whether the suite runs under an emulator, as a cross build's does.
inline bool emulated() {
    return !std::string_view(KALMO_EMULATOR).empty();
}

inline void add_words(std::vector<std::string>& command, const std::string& words_apart) {
    std::istringstream words(words_apart);
    for (std::string word; words >> word;) {
        command.push_back(word);
    }
}

inline std::vector<std::string> command_for(const std::vector<std::string>& args,
                                            const std::vector<std::string>& prefix,
                                            const std::string& program = KALMO_BINARY) {
    std::vector<std::string> command = prefix;
    if (const char* wrapper = std::getenv("KALMO_TEST_WRAPPER"); wrapper != nullptr) {
        add_words(command, wrapper);
    }
    add_words(command, KALMO_EMULATOR);
    command.push_back(program);
    command.insert(command.end(), args.begin(), args.end());
    return command;
}

// In the child: the ending signals as a terminal's shell gives them to a program it starts, taken
// as they come and none held back, whatever the suite inherited (a suite started in the
// background by a shell without job control has SIGINT and SIGQUIT ignored, and a test that
// sends one would wait for good).
inline void reset_ending_signals() {
    for (const int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) {
        (void)signal(sig, SIG_DFL); // in the child: a failure shows as the test's wrong status
    }
    sigset_t none;
    sigemptyset(&none);
    (void)sigprocmask(SIG_SETMASK, &none, nullptr);
}

// How long a suite waits for a child that is to end now, before it kills it and fails: a guard
// against a hang, not a measure of speed.
inline constexpr int END_GUARD_MS = 120000;

// Waits for `pid` to end, for at most END_GUARD_MS: its status, as waitpid gives it; a child
// still running then is killed and reaped, and the test fails.
inline int wait_for_end(pid_t pid) {
    constexpr int STEP_MS = 5;
    int wait_status = 0;
    for (int waited = 0; waited < END_GUARD_MS; waited += STEP_MS) {
        const pid_t ended = waitpid(pid, &wait_status, WNOHANG);
        if (ended == pid) {
            return wait_status;
        }
        if (ended < 0) {
            ADD_FAILURE() << "waitpid failed for " << pid;
            return wait_status;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(STEP_MS));
    }
    ADD_FAILURE() << "the child " << pid << " did not end within " << END_GUARD_MS << " ms";
    kill(pid, SIGKILL);
    (void)waitpid(pid, &wait_status, 0);
    return wait_status;
}

// The program a run starts: the one given, or kalmo_faults where a seam operation is failed or
// traced, else the built program.
inline std::string program_for(const Options& options) {
    if (!options.program.empty()) {
        return options.program;
    }
    return options.seam_fault.empty() && options.seam_trace.empty() ? KALMO_BINARY
                                                                    : KALMO_FAULTS_BINARY;
}

// In the child: the working directory, the limits and the shim, then the program. Never
// returns.
[[noreturn]] inline void exec_program(const fs::path& cwd, const std::vector<std::string>& args,
                                      const Options& options) {
    reset_ending_signals();
    if (chdir(cwd.c_str()) != 0) {
        _exit(CHILD_FAILED);
    }
    if (options.file_size_limit != 0) {
        const rlimit limit = {options.file_size_limit, options.file_size_limit};
        // In the child: a failure shows as the limit's kill, or as its absence.
        (void)signal(SIGXFSZ, options.ignore_size_signal ? SIG_IGN : SIG_DFL);
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (!options.fault.empty() || !options.trace.empty() || !options.hold.empty()) {
        // Under an emulator the shim is the target's: it is handed to the program's own loader
        // only, not to a prefix such as strace, a program of the build machine.
        if (emulated()) {
            setenv("QEMU_SET_ENV", "LD_PRELOAD=" KALMO_FAULT_SHIM, 1);
        } else {
            setenv("LD_PRELOAD", KALMO_FAULT_SHIM, 1);
        }
        setenv("KALMO_FAULT", options.fault.c_str(), 1);
        if (!options.trace.empty()) {
            setenv("KALMO_FAULT_TRACE", options.trace.c_str(), 1);
        }
        if (!options.hold.empty()) {
            setenv("KALMO_HOLD", options.hold.c_str(), 1);
        }
        setenv("KALMO_FAULT_PROGRAM", fs::path(program_for(options)).filename().c_str(), 1);
        // AddressSanitizer would refuse a library loaded ahead of its own.
        add_asan_options({"verify_asan_link_order=0"});
    }
    if (!options.seam_fault.empty() || !options.seam_trace.empty()) {
        setenv("KALMO_SEAM_FAULT", options.seam_fault.c_str(), 1);
        if (!options.seam_trace.empty()) {
            setenv("KALMO_SEAM_TRACE", options.seam_trace.c_str(), 1);
        }
    }
    add_asan_options(options.asan_options);
    if (options.umask >= 0) {
        (void)::umask(static_cast<mode_t>(options.umask)); // in the child; it cannot fail
    }
    const rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    if (options.run_as != 0 &&
        (setgid(static_cast<gid_t>(options.run_as)) != 0 || setuid(options.run_as) != 0)) {
        _exit(CHILD_FAILED);
    }
    std::vector<std::string> command = command_for(args, options.prefix, program_for(options));
    std::vector<char*> argv;
    argv.reserve(command.size() + 1);
    for (std::string& word : command) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(CHILD_FAILED);
}

// The built program (or `program`) copied into `dir`, made for it, which every user may enter:
// another user may not reach the build tree (a checkout under a private directory, say).
inline std::string program_copy_in(const fs::path& dir, const std::string& program = KALMO_BINARY) {
    constexpr auto EVERYONE_ENTERS = fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec;
    fs::create_directory(dir);
    fs::permissions(dir, EVERYONE_ENTERS);
    const fs::path copy = dir / "kalmo";
    fs::copy_file(program, copy, fs::copy_options::overwrite_existing);
    fs::permissions(copy, EVERYONE_ENTERS);
    return copy.string();
}

// Standard input a pipe holding `typed` and then its end; stdout and stderr into files. A run
// as another user starts a copy of the program beside the scratch directory.
inline Result run_piped(const fs::path& root, const std::vector<std::string>& args,
                        const std::string& typed, const Options& given = {}) {
    const fs::path out_path = root.parent_path() / (root.filename().string() + ".out");
    const fs::path err_path = root.parent_path() / (root.filename().string() + ".err");
    const fs::path bin_path = root.parent_path() / (root.filename().string() + ".bin");
    Options options = given;
    if (options.run_as != 0 && options.program.empty()) {
        options.program = program_copy_in(bin_path, program_for(options));
    }
    // The whole input is in the pipe before the program starts, which may end without reading
    // it; the inputs here are far below a pipe's capacity.
    int in[2];
    EXPECT_EQ(pipe(in), 0);
    EXPECT_EQ(write(in[1], typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    close(in[1]);
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0 || dup2(in[0], STDIN_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0 ||
            dup2(err, STDERR_FILENO) < 0) {
            _exit(CHILD_FAILED);
        }
        int unread[2];
        if (options.output_unread &&
            (pipe(unread) != 0 || dup2(unread[1], STDOUT_FILENO) < 0 || close(unread[0]) != 0)) {
            _exit(CHILD_FAILED);
        }
        if (options.output_unread) {
            (void)signal(SIGPIPE, SIG_DFL); // in the child: a failure shows as the pipe's kill
        }
        exec_program(root / options.cwd, args, options);
    }
    close(in[0]);
    int wait_status = 0;
    EXPECT_EQ(waitpid(pid, &wait_status, 0), pid);
    Result result{read_file(out_path), read_file(err_path), status_of(wait_status)};
    fs::remove(out_path);
    fs::remove(err_path);
    fs::remove_all(bin_path);
    return result;
}

// How long a suite waits for something a run is to do, and how often it looks meanwhile: a
// guard against a hang, not a measure of speed.
inline constexpr int WAIT_STEP_MS = 5;
inline constexpr int WAIT_GUARD_MS = 60000;

// Whether `done` comes true, looked at every WAIT_STEP_MS, within WAIT_GUARD_MS.
inline bool wait_until(const std::function<bool()>& done) {
    for (int waited = 0; waited < WAIT_GUARD_MS; waited += WAIT_STEP_MS) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(WAIT_STEP_MS));
    }
    return false;
}

// A race staged at a chosen call: the run, given hold_at(call) in its options, stops just after
// that call is made and waits until the test opens the gate; a gate left shut is opened when it
// goes. The run must have the fault shim preloaded, which the hold itself sees to.
class Gate {
  public:
    explicit Gate(fs::path path) : path_(std::move(path)) { std::ofstream(path_).put('\n'); }
    ~Gate() {
        open();
        std::error_code ignored;
        fs::remove(held_path(), ignored);
    }
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;

    // The options' hold: "unlinkat:1" holds the run after its first unlinkat.
    std::string hold_at(const std::string& call) const { return call + ":" + path_.string(); }
    // Whether the run reached the call and waits there, within WAIT_GUARD_MS.
    bool wait_held() const {
        return wait_until([&] {
            struct stat st {};
            return lstat(held_path().c_str(), &st) == 0;
        });
    }
    void open() const {
        std::error_code ignored;
        fs::remove(path_, ignored);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path held_path() const { return path_.string() + ".held"; }
    fs::path path_;
};

// Whether something, a link too, has that name.
inline bool name_exists(const fs::path& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// A run in the background: the program with standard input a pipe that the test goes on typing
// into; standard output discarded, standard error kept.
class Background {
  public:
    Background(const fs::path& root, const std::vector<std::string>& args, const std::string& typed,
               const Options& options = {})
        : err_path_(root.string() + ".background-err-" + std::to_string(++started)) {
        int in[2];
        EXPECT_EQ(pipe(in), 0);
        pid_ = fork();
        if (pid_ == 0) {
            close(in[1]);
            const int out = open("/dev/null", O_WRONLY);
            const int err = open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (out < 0 || err < 0 || dup2(in[0], STDIN_FILENO) < 0 ||
                dup2(out, STDOUT_FILENO) < 0 || dup2(err, STDERR_FILENO) < 0) {
                _exit(CHILD_FAILED);
            }
            exec_program(root / options.cwd, args, options);
        }
        close(in[0]);
        input_ = in[1];
        type(typed);
    }
    ~Background() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (input_ >= 0) {
            close(input_);
        }
        fs::remove(err_path_);
    }
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    void type(const std::string& keys) const {
        EXPECT_EQ(write(input_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
    void send(int sig) const { EXPECT_EQ(kill(pid_, sig), 0); }
    pid_t pid() const { return pid_; }
    // Whether the run has not ended yet; it is not reaped, so finish() still gives its status.
    bool running() const {
        siginfo_t info{};
        return pid_ > 0 &&
               waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == 0;
    }

    // Ends the input, waits for the end of the run, and gives its standard error and status.
    Result finish() {
        close(input_);
        input_ = -1;
        const int wait_status = wait_for_end(pid_);
        pid_ = -1;
        return {"", read_file(err_path_), status_of(wait_status)};
    }

  private:
    static inline int started = 0; // each run its own file for standard error
    pid_t pid_ = -1;
    int input_ = -1;
    fs::path err_path_;
};

} // namespace program_run
