#pragma once
// The built program at a new pseudo-terminal, for every suite that runs it at one: started as the
// session leader, by `sh -c script`, or as the foreground job of a small shell that reports its
// stops; keys typed, the screen read until a text shows, the echo flag and the terminal's mode,
// a signal sent to the child's process group, and the child's status at the end.
//
// The child starts with every signal at its default action and none blocked, whatever the suite
// inherited: a suite started in the background by a shell without job control has SIGINT and
// SIGQUIT ignored, which the program would keep ignored, and a test that types Ctrl-C would wait
// in vain. Each wait, for a text, the echo flag, a stop or the child's end, gives up after
// SCREEN_WAIT_MS: the test fails with the screen as it was, the child is killed, and no later
// wait waits. A child not reaped at the end is killed and reaped.
#include "program_run.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace pty_screen {

namespace fs = std::filesystem;

inline constexpr int SCREEN_WAIT_MS = 120000; // a guard against a hang, not a measure of speed

// In the child: every signal that can be caught at its default action, none blocked. Those that
// cannot be set (SIGKILL, SIGSTOP, the C library's own) are left as they are.
inline void reset_signals() {
    for (int sig = 1; sig < NSIG; ++sig) {
        (void)signal(sig, SIG_DFL); // in the child: a failure shows as the test's wrong status
    }
    sigset_t none;
    sigemptyset(&none);
    (void)sigprocmask(SIG_SETMASK, &none, nullptr);
}

// `sh -c text`, the program's command line being the script's arguments, "$@".
struct Script {
    std::string text;
};

// The program as the foreground job of a small shell, which reports each stop of the job,
// takes the terminal back, and continues the job in the foreground again once told to. `raw`:
// the terminal in raw mode, as `stty raw` has it, before the program starts.
struct Job {
    bool raw = false;
};

class Terminal {
  public:
    // The program as the session leader.
    Terminal(const fs::path& cwd, const std::vector<std::string>& args,
             const program_run::Options& options = {}) {
        start([&] { program_run::exec_program(cwd, args, options); });
    }
    Terminal(const fs::path& cwd, const Script& script, const std::vector<std::string>& args) {
        start([&] { exec_script(cwd, script.text, args); });
    }
    Terminal(const fs::path& cwd, const std::vector<std::string>& args, Job job) {
        int stops[2];
        int go_on[2];
        EXPECT_EQ(pipe(stops), 0);
        EXPECT_EQ(pipe(go_on), 0);
        start([&] {
            close(stops[0]);
            close(go_on[1]);
            act_as_shell(cwd, args, job.raw, stops[1], go_on[0]);
        });
        close(stops[1]);
        close(go_on[0]);
        stops_ = stops[0];
        go_on_ = go_on[1];
    }
    ~Terminal() {
        end(); // the child first, while its pipes are open
        if (stops_ >= 0) {
            close(stops_);
            close(go_on_);
        }
    }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;
    Terminal(Terminal&&) = delete;
    Terminal& operator=(Terminal&&) = delete;

    void type(const std::string& keys) const {
        EXPECT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }

    // Reads the screen until `text` shows after what was waited for before; a failure, with the
    // screen, when the child's side closed first or the wait gave up.
    testing::AssertionResult wait_for(const std::string& text) {
        const Clock::time_point deadline = Clock::now() + WAIT;
        for (;;) {
            const std::size_t at = screen_.find(text, seen_);
            if (at != std::string::npos) {
                seen_ = at + text.size();
                return testing::AssertionSuccess();
            }
            if (!read_some(deadline, text)) {
                return failure('"' + text + "\" never showed");
            }
        }
    }

    bool echo() const {
        termios mode{};
        EXPECT_EQ(tcgetattr(master_, &mode), 0);
        return (mode.c_lflag & ECHO) != 0;
    }

    // Waits until the echo flag is `on`, for a change that no output marks.
    testing::AssertionResult wait_for_echo(bool on) {
        constexpr auto STEP = std::chrono::milliseconds(10);
        const Clock::time_point deadline = Clock::now() + WAIT;
        while (!gave_up_) {
            if (echo() == on) {
                return testing::AssertionSuccess();
            }
            if (Clock::now() >= deadline) {
                give_up(on ? "echo on" : "echo off");
                break;
            }
            std::this_thread::sleep_for(STEP);
        }
        return failure(on ? "echo never on" : "echo never off");
    }

    // The terminal's mode as the child has it now.
    termios terminal_mode() const {
        termios now{};
        EXPECT_EQ(tcgetattr(master_, &now), 0);
        return now;
    }

    // As a Job: the job's stop as the shell saw it, and the word to continue it.
    testing::AssertionResult wait_for_stop() {
        if (stops_ < 0) {
            return failure("no stop: the program runs as no Job");
        }
        char c = 0;
        if (wait_readable(stops_, Clock::now() + WAIT, "the job's stop") &&
            read(stops_, &c, 1) == 1) {
            return testing::AssertionSuccess();
        }
        return failure("no stop");
    }
    void continue_job() const { EXPECT_EQ(write(go_on_, "c", 1), 1); }

    // To the child's process group: the program's own when it is the session leader.
    void send(int sig) const {
        ASSERT_GT(pid_, 0) << "no child to signal";
        EXPECT_EQ(kill(-pid_, sig), 0) << strsignal(sig);
    }

    // Reads the screen to its end and returns the child's status; the status of its kill if
    // that takes longer than SCREEN_WAIT_MS.
    int finish() {
        if (pid_ <= 0) {
            ADD_FAILURE() << "no child to finish";
            return program_run::CHILD_FAILED;
        }
        const Clock::time_point deadline = Clock::now() + WAIT;
        while (read_some(deadline, "the end of the screen")) {
        }
        int wait_status = 0;
        pid_t ended = 0;
        while (!gave_up_ && Clock::now() < deadline &&
               (ended = waitpid(pid_, &wait_status, WNOHANG)) == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (ended == 0) {
            if (!gave_up_) {
                give_up("the child's end");
            }
            ended = waitpid(pid_, &wait_status, 0); // killed: it ends now
        }
        EXPECT_EQ(ended, pid_) << "waitpid failed";
        pid_ = -1;
        return program_run::status_of(wait_status);
    }

    const std::string& screen() const { return screen_; }
    // Where the text last waited for ends on the screen.
    std::size_t seen() const { return seen_; }

  private:
    using Clock = std::chrono::steady_clock;
    static constexpr auto WAIT = std::chrono::milliseconds(SCREEN_WAIT_MS);

    // Forks at a new pseudo-terminal; the child runs `in_child`, which must not return.
    template <class Child> void start(Child in_child) {
        pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            reset_signals();
            in_child();
        }
        EXPECT_GT(pid_, 0);
    }

    // Kills what runs at the terminal: the child's process group, and the terminal's foreground
    // group (a Job's, or one a script made), which would otherwise keep the screen open.
    void kill_child() const {
        if (pid_ <= 0) {
            return; // reaped already: its process group may be another's by now
        }
        const pid_t foreground = tcgetpgrp(master_);
        if (foreground > 1 && foreground != getpgrp()) {
            (void)kill(-foreground, SIGKILL); // a group gone already is as good
        }
        (void)kill(-pid_, SIGKILL);
        (void)kill(pid_, SIGKILL);
    }

    // The end of a wait that took too long: the test fails with the screen, the child is killed,
    // and every later wait gives up at once.
    void give_up(const std::string& waited_for) {
        ADD_FAILURE() << "gave up after " << SCREEN_WAIT_MS << " ms waiting for " << waited_for
                      << "; the screen:\n"
                      << screen_;
        kill_child();
        gave_up_ = true;
    }

    // A wait's failure, with the screen unless giving up showed it already.
    testing::AssertionResult failure(const std::string& what) const {
        testing::AssertionResult result = testing::AssertionFailure() << what;
        if (!gave_up_) {
            result << "; the screen:\n" << screen_;
        }
        return result;
    }

    // Whether `fd` has something to read (or its end) before `deadline`; else gives up.
    bool wait_readable(int fd, Clock::time_point deadline, const std::string& waited_for) {
        while (!gave_up_) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd p = {fd, POLLIN, 0};
            const int ready = poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
            if (ready > 0) {
                return true;
            }
            if (ready == 0) {
                give_up(waited_for);
            } else if (errno != EINTR) {
                ADD_FAILURE() << "poll failed waiting for " << waited_for;
                return false;
            }
        }
        return false;
    }

    // Reads what the screen shows next; false at its end (the child's side closed) or when the
    // wait gave up.
    bool read_some(Clock::time_point deadline, const std::string& waited_for) {
        if (!wait_readable(master_, deadline, waited_for)) {
            return false;
        }
        char buffer[256];
        const ssize_t n = read(master_, buffer, sizeof buffer);
        if (n <= 0) {
            return false; // the child's side is closed
        }
        screen_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    // Kills and reaps the child unless it was reaped already, and closes the terminal.
    void end() {
        if (pid_ > 0) {
            kill_child();
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        if (master_ >= 0) {
            close(master_);
            master_ = -1;
        }
    }

    // In the child: `sh -c script` in `cwd`. Never returns.
    [[noreturn]] static void exec_script(const fs::path& cwd, const std::string& script,
                                         const std::vector<std::string>& args) {
        std::vector<std::string> words = {"sh", "-c", script, "sh"};
        for (std::string& word : program_run::command_for(args, {})) {
            words.push_back(std::move(word));
        }
        std::vector<char*> argv;
        argv.reserve(words.size() + 1);
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        if (chdir(cwd.c_str()) == 0) {
            execv("/bin/sh", argv.data());
        }
        _exit(program_run::CHILD_FAILED);
    }

    // In the child: the shell of a Job. Never returns.
    [[noreturn]] static void act_as_shell(const fs::path& cwd, const std::vector<std::string>& args,
                                          bool raw, int stops, int go_on) {
        // In the child: a failure here shows as a mode or a job other than the test expects.
        if (raw) {
            termios raw_mode{};
            tcgetattr(STDIN_FILENO, &raw_mode);
            raw_mode.c_iflag &=
                ~static_cast<tcflag_t>(IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK | ISTRIP | INLCR |
                                       IGNCR | ICRNL | IXON | IXOFF | IUCLC | IXANY | IMAXBEL);
            raw_mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
            raw_mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ISIG | XCASE);
            raw_mode.c_cc[VMIN] = 1;
            raw_mode.c_cc[VTIME] = 0;
            tcsetattr(STDIN_FILENO, TCSANOW, &raw_mode);
        }
        const pid_t job = fork();
        if (job == 0) {
            setpgid(0, 0);
            (void)signal(SIGTTOU, SIG_IGN);
            tcsetpgrp(STDIN_FILENO, getpgrp());
            (void)signal(SIGTTOU, SIG_DFL);
            program_run::exec_program(cwd, args, {});
        }
        setpgid(job, job);
        (void)signal(SIGTTOU, SIG_IGN); // the shell takes the terminal back at a stop
        for (;;) {
            int wait_status = 0;
            if (waitpid(job, &wait_status, WUNTRACED) != job) {
                _exit(program_run::CHILD_FAILED);
            }
            if (WIFSTOPPED(wait_status)) {
                tcsetpgrp(STDIN_FILENO, getpgrp());
                char c = 'T';
                if (write(stops, &c, 1) != 1 || read(go_on, &c, 1) != 1) {
                    _exit(program_run::CHILD_FAILED);
                }
                tcsetpgrp(STDIN_FILENO, job);
                kill(job, SIGCONT);
                continue;
            }
            _exit(WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : program_run::CHILD_FAILED);
        }
    }

    pid_t pid_ = -1;
    int master_ = -1;
    int stops_ = -1; // as a Job: the shell's reports of a stop
    int go_on_ = -1; // as a Job: the word to continue
    std::string screen_;
    std::size_t seen_ = 0;
    bool gave_up_ = false; // a wait took too long, and the child was killed
};

} // namespace pty_screen
