#pragma once
// The built program at a new pseudo-terminal, for every suite that runs it at one: started as the
// session leader, by `sh -c script`, or as the foreground job of a small shell that reports its
// stops; keys typed, the screen read until a text shows, the echo flag and the terminal's mode,
// a signal sent, and the child's status at the end. A child not reaped by then is killed and
// reaped.
#include "program_run.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstddef>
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

    // Reads the screen until `text` shows after what was waited for before; false when the
    // child ended first.
    bool wait_for(const std::string& text) {
        for (;;) {
            const std::size_t at = screen_.find(text, seen_);
            if (at != std::string::npos) {
                seen_ = at + text.size();
                return true;
            }
            if (!read_some()) {
                return false;
            }
        }
    }

    bool echo() const {
        termios mode{};
        EXPECT_EQ(tcgetattr(master_, &mode), 0);
        return (mode.c_lflag & ECHO) != 0;
    }

    // Waits until the echo flag is `on`, for a change that no output marks.
    bool wait_for_echo(bool on) const {
        constexpr int STEP_MS = 10;
        for (int waited = 0; waited < SCREEN_WAIT_MS; waited += STEP_MS) {
            if (echo() == on) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(STEP_MS));
        }
        return false;
    }

    // The terminal's mode as the child has it now.
    termios terminal_mode() const {
        termios now{};
        EXPECT_EQ(tcgetattr(master_, &now), 0);
        return now;
    }

    // As a Job: the job's stop as the shell saw it, and the word to continue it.
    bool wait_for_stop() const {
        pollfd p = {stops_, POLLIN, 0};
        char c = 0;
        return poll(&p, 1, SCREEN_WAIT_MS) == 1 && read(stops_, &c, 1) == 1;
    }
    void continue_job() const { EXPECT_EQ(write(go_on_, "c", 1), 1); }

    void send(int sig) const { EXPECT_EQ(kill(pid_, sig), 0); }

    // Reads the screen to its end and returns the child's status.
    int finish() {
        while (read_some()) {
        }
        const int wait_status = program_run::wait_for_end(pid_);
        pid_ = -1;
        return program_run::status_of(wait_status);
    }

    const std::string& screen() const { return screen_; }
    // Where the text last waited for ends on the screen.
    std::size_t seen() const { return seen_; }

  private:
    // Forks at a new pseudo-terminal; the child runs `in_child`, which must not return.
    template <class Child> void start(Child in_child) {
        pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            program_run::reset_ending_signals();
            in_child();
        }
        EXPECT_GT(pid_, 0);
    }

    // Kills and reaps the child unless it was reaped already, and closes the terminal.
    void end() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        if (master_ >= 0) {
            close(master_);
            master_ = -1;
        }
    }

    bool read_some() {
        pollfd p = {master_, POLLIN, 0};
        if (poll(&p, 1, SCREEN_WAIT_MS) != 1) {
            ADD_FAILURE() << "no output; the screen so far: " << screen_;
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
};

} // namespace pty_screen
