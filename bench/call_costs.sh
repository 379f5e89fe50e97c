#!/usr/bin/env bash
# What the system calls of one small file's run cost on their own, untraced: each group of calls
# that a file makes (or a cheaper form of it) timed in a loop with clock_gettime around it, on a
# directory of the file system asked for. A tracer (strace, perf trace) adds some 5-20 us to every
# call on this machine, more than most of these calls cost, so their own costs are taken here.
# Not the program: a stand-alone loop of the same calls, compiled from the source below.
#
#   bench/call_costs.sh [iterations]   (environment: BENCH_DIR=<a directory, default /dev/shm>,
#                                       REPS=5, SYNC_ITERATIONS=<for the fsync groups, default 300>)
#
# Prints, for each group, the median over REPS repetitions of its mean time (ns) per round.
set -euo pipefail
iterations=${1:-20000}
reps=${REPS:-5}
sync_iterations=${SYNC_ITERATIONS:-300}
dir=$(mktemp -d "${BENCH_DIR:-/dev/shm}/kalmo_calls.XXXXXX")
build=$(mktemp -d)
trap 'rm -rf "$dir" "$build"' EXIT

cat >"$build/call_costs.cpp" <<'EOF'
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

static double now_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e9 + t.tv_nsec;
}
static void die(const char* what) { std::perror(what); std::exit(1); }
static void on_signal(int, siginfo_t*, void*) {}

static int dir_fd;
static int reps;

// A group: `body` runs `n` times, and returns the ns of what it timed in that round.
static void group(const char* name, long n, const std::function<double(long)>& body) {
    std::vector<double> means;
    for (int r = 0; r < reps; ++r) {
        double total = 0;
        for (long i = 0; i < n; ++i) total += body(i);
        means.push_back(total / n);
    }
    std::sort(means.begin(), means.end());
    std::printf("%-62s %9.0f ns  (%.0f-%.0f)\n", name, means[means.size() / 2], means.front(),
                means.back());
    std::fflush(stdout);
}

static int make_file(const char* name, int size) {
    const int fd = openat(dir_fd, name, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) die(name);
    std::vector<char> bytes(size, 'x');
    if (write(fd, bytes.data(), bytes.size()) != size) die("write");
    return fd;
}

int main(int argc, char** argv) {
    const long n = std::atol(argv[2]);
    reps = std::atoi(argv[3]);
    const long sync_n = std::atol(argv[4]);
    dir_fd = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0 || fchdir(dir_fd) != 0) die(argv[1]);
    const int held = make_file("held", 1024);
    close(held);
    const int in = openat(dir_fd, "held", O_RDONLY | O_CLOEXEC);
    const int other = make_file("other", 1025);
    char buf[2048] = {};

    struct sigaction action {};
    action.sa_sigaction = on_signal;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigaction(SIGRTMIN, &action, nullptr);

    group("nothing: the two clock readings alone", n, [&](long) {
        const double t = now_ns(); return now_ns() - t; });
    group("one call: geteuid", n, [&](long) {
        const double t = now_ns(); (void)geteuid(); return now_ns() - t; });
    group("fcntl F_GETFL", n, [&](long) {
        const double t = now_ns(); (void)fcntl(in, F_GETFL); return now_ns() - t; });
    group("O_NONBLOCK cleared: F_GETFL + F_SETFL", n, [&](long) {
        const double t = now_ns();
        const int fl = fcntl(in, F_GETFL); (void)fcntl(in, F_SETFL, fl & ~O_NONBLOCK);
        return now_ns() - t; });
    group("lease: F_SETSIG + F_SETLEASE F_RDLCK + F_SETLEASE F_UNLCK", n, [&](long) {
        const double t = now_ns();
        if (fcntl(in, F_SETSIG, SIGRTMIN) != 0 || fcntl(in, F_SETLEASE, F_RDLCK) != 0 ||
            fcntl(in, F_SETLEASE, F_UNLCK) != 0) die("lease");
        return now_ns() - t; });
    group("lease without F_SETSIG: F_SETLEASE F_RDLCK + F_UNLCK", n, [&](long) {
        const double t = now_ns();
        if (fcntl(in, F_SETLEASE, F_RDLCK) != 0 || fcntl(in, F_SETLEASE, F_UNLCK) != 0) die("lease");
        return now_ns() - t; });
    group("held directory: open(\".\", O_DIRECTORY) + close", n, [&](long) {
        const double t = now_ns();
        const int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); close(fd);
        return now_ns() - t; });
    group("/proc reopen: open(/proc/self/fd/N) + 2 fstat + close", n, [&](long) {
        const double t = now_ns();
        char path[32]; std::snprintf(path, sizeof path, "/proc/self/fd/%d", other);
        const int fd = open(path, O_RDONLY | O_CLOEXEC);
        struct stat a {}, b {}; fstat(fd, &a); fstat(other, &b); close(fd);
        return now_ns() - t; });
    group("flock LOCK_EX|LOCK_NB + LOCK_UN", n, [&](long) {
        const double t = now_ns(); flock(in, LOCK_EX | LOCK_NB); flock(in, LOCK_UN);
        return now_ns() - t; });
    group("signals held and let go: 2 rt_sigprocmask", n, [&](long) {
        sigset_t set, old; sigfillset(&set);
        const double t = now_ns();
        sigprocmask(SIG_BLOCK, &set, &old); sigprocmask(SIG_SETMASK, &old, nullptr);
        return now_ns() - t; });
    group("fstatat(dir, name, AT_SYMLINK_NOFOLLOW)", n, [&](long) {
        struct stat s {}; const double t = now_ns();
        fstatat(dir_fd, "held", &s, AT_SYMLINK_NOFOLLOW); return now_ns() - t; });
    group("fstat(fd)", n, [&](long) {
        struct stat s {}; const double t = now_ns(); fstat(in, &s); return now_ns() - t; });
    group("openat of a missing name (ENOENT)", n, [&](long) {
        const double t = now_ns();
        (void)openat(dir_fd, "held.$$$", O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        return now_ns() - t; });
    group("access list: fgetxattr (ENODATA) + fremovexattr", n, [&](long) {
        const double t = now_ns();
        (void)fgetxattr(in, "system.posix_acl_access", nullptr, 0);
        (void)fremovexattr(other, "system.posix_acl_access");
        return now_ns() - t; });
    group("owner: geteuid + fchown", n, [&](long) {
        const double t = now_ns(); (void)fchown(other, geteuid(), getegid());
        return now_ns() - t; });
    group("fchmod", n, [&](long) {
        const double t = now_ns(); (void)fchmod(other, 0600); return now_ns() - t; });

    int p[2];
    if (pipe(p) != 0) die("pipe");
    group("answers: 8 reads of 1 byte from a pipe", n, [&](long) {
        if (write(p[1], "e\npw\npw\n", 8) != 8) die("pipe write");
        const double t = now_ns();
        for (int k = 0; k < 8; ++k) (void)read(p[0], buf, 1);
        return now_ns() - t; });
    group("answers: 1 read of 8 bytes from a pipe", n, [&](long) {
        if (write(p[1], "e\npw\npw\n", 8) != 8) die("pipe write");
        const double t = now_ns(); (void)read(p[0], buf, 8); return now_ns() - t; });
    const int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    group("prompts: 2 writes to /dev/null", n, [&](long) {
        const double t = now_ns();
        (void)write(devnull, buf, 66); (void)write(devnull, buf, 24); return now_ns() - t; });

    // Files made and deleted: the calls that differ are timed, the rest of the round is not.
    group("create O_CREAT|O_EXCL (timed) + unlink + close", n, [&](long) {
        const double t = now_ns();
        const int fd = openat(dir_fd, "t.$$$", O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        const double d = now_ns() - t;
        if (fd < 0) die("create");
        unlinkat(dir_fd, "t.$$$", 0); close(fd); return d; });
    group("record: fsetxattr of 34 bytes on a new file", n, [&](long) {
        const int fd = openat(dir_fd, "t.$$$", O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        const double t = now_ns();
        if (fsetxattr(fd, "user.kalmo.origin", "810644 1024 1798244876 503808444 a", 34, 0) != 0)
            die("fsetxattr");
        const double d = now_ns() - t;
        unlinkat(dir_fd, "t.$$$", 0); close(fd); return d; });
    group("whole round without record: create + unlink + close", n, [&](long) {
        const double t = now_ns();
        const int fd = openat(dir_fd, "t.$$$", O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        unlinkat(dir_fd, "t.$$$", 0); close(fd); return now_ns() - t; });
    group("whole round with record: create + fsetxattr + unlink + close", n, [&](long) {
        const double t = now_ns();
        const int fd = openat(dir_fd, "t.$$$", O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        (void)fsetxattr(fd, "user.kalmo.origin", "810644 1024 1798244876 503808444 a", 34, 0);
        unlinkat(dir_fd, "t.$$$", 0); close(fd); return now_ns() - t; });
    group("O_TMPFILE open (timed) + linkat + unlink + close", n, [&](long) {
        const double t = now_ns();
        const int fd = openat(dir_fd, ".", O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
        const double d = now_ns() - t;
        char path[32]; std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
        if (linkat(AT_FDCWD, path, dir_fd, "n", AT_SYMLINK_FOLLOW) != 0) die("linkat");
        unlinkat(dir_fd, "n", 0); close(fd); return d; });
    group("naming: linkat(/proc/self/fd/N, AT_SYMLINK_FOLLOW)", n, [&](long) {
        const int fd = openat(dir_fd, ".", O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
        char path[32]; std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
        const double t = now_ns();
        if (linkat(AT_FDCWD, path, dir_fd, "n", AT_SYMLINK_FOLLOW) != 0) die("linkat");
        const double d = now_ns() - t;
        unlinkat(dir_fd, "n", 0); close(fd); return d; });
    {
        const int probe = openat(dir_fd, ".", O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
        const bool empty_path = linkat(probe, "", dir_fd, "probe", AT_EMPTY_PATH) == 0;
        close(probe); unlinkat(dir_fd, "probe", 0);
        if (empty_path) {
            group("naming: linkat(fd, \"\", AT_EMPTY_PATH) (this user may)", n, [&](long) {
                const int fd = openat(dir_fd, ".", O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
                const double t = now_ns();
                if (linkat(fd, "", dir_fd, "n", AT_EMPTY_PATH) != 0) die("linkat");
                const double d = now_ns() - t;
                unlinkat(dir_fd, "n", 0); close(fd); return d; });
        } else {
            std::printf("%-62s refused for this user\n", "naming: linkat(fd, \"\", AT_EMPTY_PATH)");
        }
    }
    group("unlinkat of a 1 KiB file (timed), its last close after", n, [&](long) {
        const int fd = make_file("u", 1024); close(fd);
        const double t = now_ns(); unlinkat(dir_fd, "u", 0); return now_ns() - t; });
    group("last close of an unlinked 1 KiB file", n, [&](long) {
        const int fd = make_file("u", 1024); unlinkat(dir_fd, "u", 0);
        const double t = now_ns(); close(fd); return now_ns() - t; });
    group("copy-back: 2 copy_file_range of 1025 bytes", n, [&](long) {
        const int to = openat(dir_fd, ".", O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
        loff_t off = 0;
        const double t = now_ns();
        (void)copy_file_range(other, &off, to, nullptr, 8 << 20, 0);
        (void)copy_file_range(other, &off, to, nullptr, 8 << 20, 0);
        const double d = now_ns() - t;
        close(to); return d; });
    group("copy-back instead: 1 write of 1025 bytes already in memory", n, [&](long) {
        const int to = openat(dir_fd, ".", O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
        const double t = now_ns(); (void)write(to, buf, 1025); const double d = now_ns() - t;
        close(to); return d; });
    group("read of a 1 KiB file: 3 reads (1 MiB, to the end, 1 MiB)", n, [&](long) {
        static std::vector<char> big(1 << 20);
        const double t = now_ns();
        (void)pread(in, big.data(), big.size(), 0); (void)pread(in, big.data(), 983040, 1024);
        (void)pread(in, big.data(), big.size(), 1024);
        return now_ns() - t; });

    // The syncs: a new 1 KiB file's, the directory's after a name made, after a name deleted.
    group("fsync of a new file of 1025 bytes", sync_n, [&](long) {
        const int fd = openat(dir_fd, "s.$$$", O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (write(fd, buf, 1025) != 1025) die("write");
        const double t = now_ns(); fsync(fd); const double d = now_ns() - t;
        unlinkat(dir_fd, "s.$$$", 0); close(fd); fsync(dir_fd); return d; });
    group("fsync of the directory after a name made", sync_n, [&](long) {
        const int fd = openat(dir_fd, "s.$$$", O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (write(fd, buf, 1025) != 1025) die("write");
        fsync(fd);
        const double t = now_ns(); fsync(dir_fd); const double d = now_ns() - t;
        unlinkat(dir_fd, "s.$$$", 0); close(fd); fsync(dir_fd); return d; });
    group("fsync of the directory after a name deleted", sync_n, [&](long) {
        const int fd = openat(dir_fd, "s.$$$", O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (write(fd, buf, 1025) != 1025) die("write");
        fsync(fd); fsync(dir_fd);
        unlinkat(dir_fd, "s.$$$", 0); close(fd);
        const double t = now_ns(); fsync(dir_fd); return now_ns() - t; });
    group("last close of an unlinked synced 1 KiB file", sync_n, [&](long) {
        const int fd = openat(dir_fd, "s.$$$", O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (write(fd, buf, 1025) != 1025) die("write");
        fsync(fd); fsync(dir_fd); unlinkat(dir_fd, "s.$$$", 0);
        const double t = now_ns(); close(fd); const double d = now_ns() - t;
        fsync(dir_fd); return d; });
    group("unlinkat of a closed synced 1 KiB file", sync_n, [&](long) {
        const int fd = openat(dir_fd, "s.$$$", O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (write(fd, buf, 1025) != 1025) die("write");
        fsync(fd); fsync(dir_fd); close(fd);
        const double t = now_ns(); unlinkat(dir_fd, "s.$$$", 0); const double d = now_ns() - t;
        fsync(dir_fd); return d; });
    return 0;
}
EOF
c++ -std=c++20 -O2 -o "$build/call_costs" "$build/call_costs.cpp"
echo "== system calls on $(df -T "$dir" | awk 'NR == 2 { print $2 }') ($dir), $iterations rounds" \
    "($sync_iterations for the fsync groups), medians of $reps repetitions, ns a round (range)"
"$build/call_costs" "$dir" "$iterations" "$reps" "$sync_iterations"
