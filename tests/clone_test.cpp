// The copy-back's clone, through the built program and the fault shim: which errors of the
// clone give way to the byte copy and which fail the copy-back, wherever the scratch directory
// is; and, on a file system that clones (ctest runs this suite again on a loop-mounted xfs and
// btrfs, through tests/with_loop_fs.sh), that a run's new file shares the temporary file's
// extents, that the clone and the byte copy give the same bytes, and the clone's own calls
// failed in turn. Elsewhere those tests say that they are skipped, and why.
//
// KALMO_TEST_WRAPPER, when set, is a command prefix (split on spaces) for every run.
#include "des_oracle.hpp"
#include "expected_text.hpp"
#include "fault_points.hpp"
#include "program_run.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <optional>
#include <random>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

using program_run::read_file;
using program_run::Result;
using program_run::Scratch;

constexpr mode_t FILE_MODE = 0644;
constexpr mode_t TEMP_MODE = 0600;
constexpr std::size_t BIG_SIZE = (std::size_t{1} << 20) + 3; // many blocks, the last a part one
constexpr unsigned SEED = 22;
constexpr std::size_t EXTENT_ROOM = 256;

const std::string NAME = "a.txt";
const std::string TEMP = "a.$$$";
const std::string PASSWORD = "k";
const std::string TYPED = "e\n" + PASSWORD + "\n" + PASSWORD + "\n";
const std::string TYPED_TO_DECRYPT = "d\n" + PASSWORD + "\n" + PASSWORD + "\n";
const std::string IO_ERROR = NAME + ": I/O Error -- File unchanged\n";
// The temporary file can be neither deleted nor emptied, silently: both files stay, to be
// compared.
const std::string TEMP_KEPT = "unlinkat:2:EPERM,ftruncate:1:EIO";

std::string big_plain() {
    std::mt19937 random(SEED);
    std::string bytes(BIG_SIZE, '\0');
    std::generate(bytes.begin(), bytes.end(), [&] { return static_cast<char>(random()); });
    return bytes;
}

void put(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
    ASSERT_EQ(chmod(path.c_str(), FILE_MODE), 0);
}

// With `seam_fault`, kalmo_faults, failing the operations of the seam it names as well.
Result run(const fs::path& dir, const std::string& fault, const std::string& typed = TYPED,
           const fs::path& trace = {}, const std::string& seam_fault = {}) {
    program_run::Options options;
    options.fault = fault;
    options.trace = trace.string();
    options.seam_fault = seam_fault;
    return program_run::run_piped(dir, {NAME}, typed, options);
}

std::optional<std::string> content_of(const fs::path& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return read_file(path);
}

mode_t mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// ---- the errors of a clone

struct Refusal {
    const char* error;
    bool falls_back; // else the new file is not made, and the file is left as it was
    int code = 0;    // the error's number, for the reason line, where it does not fall back
};

void PrintTo(const Refusal& r, std::ostream* out) {
    *out << r.error;
}

class CloneError : public testing::TestWithParam<Refusal> {};

// A file system or pair of files that cannot share extents leads to the byte copy, with the
// bytes a clone gives; no room beside the temporary file, to the deletion of the named file
// first and the copy-back after; any other error leaves the file as it was, the new file being
// made before the named file is deleted.
TEST_P(CloneError, FallsBackOrKeepsTheResult) {
    const Refusal& refusal = GetParam();
    const std::string plain = "Meeting at noon; bring the keys.\n";
    Scratch scratch;
    const fs::path& root = scratch.root();
    put(root / NAME, plain);
    const Result r = run(root, std::string("ioctl:1:") + refusal.error);
    const std::optional<std::string> file = content_of(root / NAME);
    const std::optional<std::string> temp = content_of(root / TEMP);
    if (refusal.falls_back) {
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        ASSERT_TRUE(file.has_value());
        EXPECT_EQ(oracle::unseal(*file, PASSWORD), plain);
        EXPECT_EQ(mode_of(root / NAME), FILE_MODE);
        EXPECT_FALSE(temp.has_value());
    } else {
        EXPECT_EQ(r.err, IO_ERROR + expected_text::reason(".", refusal.code));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(file, plain);
        EXPECT_FALSE(temp.has_value()) << "the temporary file stayed";
    }
}

std::string error_name(const testing::TestParamInfo<Refusal>& info) {
    return info.param.error;
}

INSTANTIATE_TEST_SUITE_P(Errors, CloneError,
                         testing::Values(Refusal{"EOPNOTSUPP", true}, Refusal{"EXDEV", true},
                                         Refusal{"EINVAL", true}, Refusal{"ENOTTY", true},
                                         Refusal{"ENOSYS", true}, Refusal{"EIO", false, EIO},
                                         Refusal{"ENOSPC", true}, Refusal{"EPERM", false, EPERM}),
                         error_name);

// ---- on a file system that clones

// How many extents a file has, and how many of them are shared with another file.
struct Extents {
    unsigned all = 0;
    unsigned shared = 0;
};

Extents extents_of(const fs::path& path) {
    Extents extents;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << path;
    if (fd < 0) {
        return extents;
    }
    // Whole words, so that the header and the extents after it are aligned.
    std::vector<std::uint64_t> buffer(
        (sizeof(fiemap) + EXTENT_ROOM * sizeof(fiemap_extent)) / sizeof(std::uint64_t) + 1);
    auto* map = reinterpret_cast<fiemap*>(buffer.data());
    map->fm_start = 0;
    map->fm_length = FIEMAP_MAX_OFFSET;
    map->fm_flags = FIEMAP_FLAG_SYNC;
    map->fm_extent_count = EXTENT_ROOM;
    EXPECT_EQ(ioctl(fd, FS_IOC_FIEMAP, map), 0) << std::strerror(errno);
    extents.all = map->fm_mapped_extents;
    for (unsigned i = 0; i < extents.all; ++i) {
        if ((map->fm_extents[i].fe_flags & FIEMAP_EXTENT_SHARED) != 0) {
            ++extents.shared;
        }
    }
    close(fd);
    return extents;
}

// Why files in the directory cannot be cloned, or empty when they can: one is cloned to try.
std::string why_no_clone(const fs::path& dir) {
    const fs::path source = dir / "probe-source";
    const fs::path clone = dir / "probe-clone";
    put(source, "probe");
    const int from = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    const int to = open(clone.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, FILE_MODE);
    std::string why;
    if (from < 0 || to < 0) {
        why = "the probe files would not open";
    } else if (ioctl(to, FICLONE, from) != 0) {
        why = std::string("the file system of ") + dir.string() +
              " does not clone files (FICLONE: " + std::strerror(errno) +
              "); ctest runs this suite on loop-mounted xfs and btrfs where it can mount them";
    }
    if (from >= 0) {
        close(from);
    }
    if (to >= 0) {
        close(to);
    }
    fs::remove(source);
    fs::remove(clone);
    return why;
}

class OnCloningFileSystem : public testing::Test {
  protected:
    void SetUp() override {
        if (const std::string why = why_no_clone(scratch_.root()); !why.empty()) {
            GTEST_SKIP() << why;
        }
    }
    const fs::path& root() const { return scratch_.root(); }

  private:
    Scratch scratch_;
};

// The new file is a clone, whether it is made unnamed and named once whole or, where the system
// cannot make it unnamed, created by name: every extent of it is the temporary file's, which
// holds the same bytes. A clone refused gives a copy of them, byte for byte, sharing nothing.
// The result decrypts to the plain text, back through a clone.
TEST_F(OnCloningFileSystem, NewFileSharesTheTemporaryFilesExtents) {
    const std::string plain = big_plain();
    std::string result;
    // Made unnamed; then, its unnamed creation refused at the seam, by name.
    for (const std::string& seam_fault : {std::string(), fault_points::UNNAMED_REFUSED}) {
        SCOPED_TRACE(seam_fault.empty() ? "made unnamed" : "made by name");
        put(root() / NAME, plain);
        const Result cloned = run(root(), TEMP_KEPT, TYPED, {}, seam_fault);
        EXPECT_EQ(cloned.err, "");
        EXPECT_EQ(cloned.status, 0);
        const std::string file = read_file(root() / NAME);
        // Not EXPECT_EQ: a MiB of bytes in a failure's message helps no one.
        EXPECT_TRUE(read_file(root() / TEMP) == file) << "the temporary file differs";
        EXPECT_TRUE(oracle::unseal(file, PASSWORD) == plain) << "no container of the plain text";
        EXPECT_TRUE(result.empty() || file == result) << "the two ways differ";
        result = file;
        EXPECT_EQ(mode_of(root() / NAME), FILE_MODE);
        const Extents shared = extents_of(root() / NAME);
        EXPECT_GT(shared.all, 0U);
        EXPECT_EQ(shared.shared, shared.all) << "extents not shared: the new file is no clone";
        fs::remove(root() / NAME);
        fs::remove(root() / TEMP);
    }

    // The clone refused, the kernel copies the bytes (and may share extents itself); that refused
    // too, the program copies them, and nothing is shared.
    put(root() / NAME, plain);
    const Result in_kernel = run(root(), "ioctl:1:EOPNOTSUPP," + TEMP_KEPT);
    EXPECT_EQ(in_kernel.err, "");
    EXPECT_EQ(in_kernel.status, 0);
    EXPECT_TRUE(read_file(root() / NAME) == result) << "the kernel's copy differs from the clone";
    fs::remove(root() / NAME);
    fs::remove(root() / TEMP);

    put(root() / NAME, plain);
    const Result copied = run(root(), "ioctl:1:EOPNOTSUPP,copy_file_range:1:EXDEV," + TEMP_KEPT);
    EXPECT_EQ(copied.err, "");
    EXPECT_EQ(copied.status, 0);
    EXPECT_TRUE(read_file(root() / NAME) == result) << "the copy differs from the clone";
    const Extents unshared = extents_of(root() / NAME);
    EXPECT_GT(unshared.all, 0U);
    EXPECT_EQ(unshared.shared, 0U) << "a copy through the program shared extents";

    fs::remove(root() / TEMP);
    const Result back = run(root(), "", TYPED_TO_DECRYPT);
    EXPECT_EQ(back.err, "");
    EXPECT_EQ(back.status, 0);
    EXPECT_TRUE(read_file(root() / NAME) == plain) << "decrypted, not the plain text";
    EXPECT_FALSE(content_of(root() / TEMP).has_value());
}

// The shim's calls of the copy-back, from the new file's permissions to its sync, are the
// temporary file opened afresh to read, the clone and the offset put at the end in place of the
// copy's, that descriptor closed, and the new file's record written just before its sync.
TEST_F(OnCloningFileSystem, CloneTakesTheCopysPlace) {
    put(root() / NAME, "Meeting at noon; bring the keys.\n");
    const fs::path trace = root().string() + ".trace";
    const Result r = run(root(), "", TYPED, trace);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> calls;
    std::ifstream log(trace);
    for (std::string name, count; log >> name >> count;) {
        calls.push_back(name.append(":").append(count));
    }
    fs::remove(trace);
    const auto permissions = std::find(calls.begin(), calls.end(), "fchmod:2");
    // The new file's sync, the first after its permissions (where the file system logs in order,
    // the temporary file was only written out before).
    const auto synced = std::find_if(permissions, calls.end(), [](const std::string& call) {
        return call.starts_with("fsync:");
    });
    ASSERT_TRUE(permissions != calls.end() && synced != calls.end() && permissions < synced);
    // By name alone: how many calls of each came before depends on the file system's kind; and
    // without the writes started and waited for where it logs in order (sync_file_range).
    std::vector<std::string> between;
    for (auto call = permissions + 1; call != synced; ++call) {
        if (!call->starts_with("sync_file_range:")) {
            between.push_back(call->substr(0, call->find(':')));
        }
    }
    EXPECT_EQ(between, (std::vector<std::string>{"open", "fstat", "fstat", "ioctl", "lseek",
                                                 "close", "fsetxattr"}));
}

// Either of the clone's calls failed: the new file is not made, and the file, not yet deleted,
// is left as it was, with no temporary file.
TEST_F(OnCloningFileSystem, FailedCloneLeavesTheFileAsItWas) {
    const std::string plain = "Meeting at noon; bring the keys.\n";
    for (const char* fault : {"ioctl:1:EIO", "lseek:1:EIO"}) {
        SCOPED_TRACE(fault);
        for (const auto& entry : fs::directory_iterator(root())) {
            fs::remove(entry.path());
        }
        put(root() / NAME, plain);
        const Result r = run(root(), fault);
        EXPECT_EQ(r.err, IO_ERROR + expected_text::reason(".", EIO));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(content_of(root() / NAME), plain);
        EXPECT_FALSE(content_of(root() / TEMP).has_value()) << "the temporary file stayed";
    }
}

} // namespace
