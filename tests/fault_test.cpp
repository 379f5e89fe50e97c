// Every file operation of one encryption run on a small file, failed in turn, one per run,
// through the fault shim. For each: the message on standard error, with the line after it that
// gives the failed call's reason (the file or directory it was made on, and its error), the exit
// status, and every file afterwards, so that the data is always in the named file or in the
// temporary file.
// A clean run's trace of the shim's calls must be exactly the table's calls, so that a new call
// site in the driver shows up here as a missing row. Every run is one on a file system that
// refuses to clone, whatever the scratch directory's is: the copy-back's clone is refused unless
// a row fails it otherwise, so that the byte copy runs (clone_test covers a clone that is done).
// The runs that make the new file by name have its unnamed creation refused at the seam, and those
// that take the order without the exchange have the exchange refused there, through kalmo_faults
// (fault_points.hpp), with the shim's faults on top.
//
// KALMO_TEST_WRAPPER, when set, is a command prefix (split on spaces) for every run.
#include "access_list.hpp"
#include "des_oracle.hpp"
#include "expected_text.hpp"
#include "fault_points.hpp"
#include "program_run.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr mode_t FILE_MODE = 0644;
constexpr mode_t TEMP_MODE = 0600;

const std::string NAME = "a.txt";
const std::string TEMP = "a.$$$";
const std::string NEW = "a.$$$.new";
const std::string HERE = "."; // the directory of NAME, as a reason line names it
const std::string PLAIN = "Meeting at noon; bring the keys.\n"; // 33 bytes: a part block
const std::string PASSWORD = "k";
const std::string TYPED = "e\n" + PASSWORD + "\n" + PASSWORD + "\n";
const std::string TYPED_TO_DECRYPT = "d\n" + PASSWORD + "\n" + PASSWORD + "\n";

// ---- one run

using program_run::read_file;
using program_run::Result;
using program_run::Scratch;

// A scratch directory holding NAME with PLAIN.
void put_plain(const fs::path& root, mode_t mode = FILE_MODE) {
    std::ofstream(root / NAME, std::ios::binary) << PLAIN;
    EXPECT_EQ(chmod((root / NAME).c_str(), mode), 0);
}

// A scratch directory holding NAME with the container of PLAIN under PASSWORD.
void put_sealed(const fs::path& root) {
    std::ofstream(root / NAME, std::ios::binary) << oracle::seal(PLAIN, PASSWORD);
    EXPECT_EQ(chmod((root / NAME).c_str(), FILE_MODE), 0);
}

using fault_points::IN_ORDER;
using fault_points::NAMES_WITH_FILES;
using fault_points::NOT_KEPT;
using fault_points::STEP_BY_STEP;

// Every clone refused, as ext4 or tmpfs refuse it; a fault named before it comes first.
const std::string CLONE_REFUSED = "ioctl:1+:EOPNOTSUPP";

// The program on NAME in `dir`, standard input `typed`, with KALMO_FAULT set to `fault` and the
// clone refused, and, when `trace` is given, the shim's trace written there; with `seam_fault`,
// kalmo_faults, failing the operations of the seam it names as well.
Result run(const fs::path& dir, const std::string& fault, const fs::path& trace = {},
           const std::string& typed = TYPED, const std::string& seam_fault = {}) {
    program_run::Options options;
    options.fault = fault.empty() ? CLONE_REFUSED : fault + "," + CLONE_REFUSED;
    options.trace = trace.string();
    // Each step synced on its own, as where the file system's kind is not known, whatever the
    // scratch directory's file system is; a row may name another order after it.
    options.seam_fault = seam_fault.empty() ? STEP_BY_STEP : STEP_BY_STEP + "," + seam_fault;
    return program_run::run_piped(dir, {NAME}, typed, options);
}

// The shim's trace of a run, as "name:count" entries, up to the start of the exit. What the
// C++ runtime itself does at exit, after that, may be its standard streams' flush, through
// fwrite and fflush, and nothing else: that is checked here and left out.
std::vector<std::string> calls_in(const fs::path& trace) {
    std::ifstream log(trace);
    std::vector<std::string> calls;
    bool exiting = false;
    for (std::string name, count; log >> name >> count;) {
        if (exiting) {
            EXPECT_TRUE(name == "fwrite" || name == "fflush")
                << name << " " << count << " after the start of the exit";
        } else if (name == "exit") {
            exiting = true;
        } else {
            calls.push_back(name.append(":").append(count));
        }
    }
    EXPECT_TRUE(exiting) << "the trace has no exit";
    return calls;
}

// ---- the table

// How one file stands afterwards: absent; the plain bytes as before; the complete result, a
// container of them under PASSWORD; empty; or left by a failure, whose bytes count for nothing
// (the other file holds the data), present or not.
enum class State { absent, plain, sealed, empty, unjudged };

struct Row {
    const char* call;  // the shim's name and count: "fsync:2"
    const char* error; // the errno it fails with
    const char* does;  // what the driver does with that call
    std::string err;   // standard error, exactly
    int status;
    State file; // NAME
    State temp; // TEMP
    mode_t file_mode = FILE_MODE;
    mode_t original_mode = FILE_MODE; // NAME's before the run
    State beside = State::absent;     // NEW, the new file's own name beside the temporary file
    std::string seam_fault = {};      // operations of the seam failed as well (kalmo_faults)
    mode_t beside_mode = TEMP_MODE;   // NEW's, made by name, or the new file's once linked there
};

using expected_text::reason;

const std::string END = NAME + ": End of input -- File unchanged\n";
const std::string CANT_READ_FILE = "Can't read " + NAME + ".\n";
const std::string CANT_WRITE_TEMP = "Can't write " + TEMP + ".\n";
const std::string IO_ERROR = NAME + ": I/O Error -- File unchanged\n";
const std::string CANT_WRITE_FILE = "Can't write " + NAME + ".\n";
const std::string HERE_SHOWN = "./"; // the directory of NAME, as a message names it
const std::string CANT_WRITE_HERE = "Can't write " + HERE_SHOWN + ".\n";
const std::string LOCKED_ELSEWHERE = NAME + ": Locked by another program -- File unchanged\n";
const std::string RESULT_IN_TEMP = TEMP + " holds the finished result: rename it to " + NAME +
                                   ".\n" + "  mv -i -T -- '" + TEMP + "' '" + NAME + "'\n";
const std::string CHANGED = NAME + ": Changed during the run -- File left as it is\n";
const std::string OPEN_ELSEWHERE = NAME + ": Open for writing elsewhere -- File unchanged\n";
const std::string NAME_TAKEN =
    TEMP + " holds the finished result, and " + NAME + " is another file made meanwhile: rename " +
    TEMP + " to a free name.\n  mv -i -T -- '" + TEMP + "' '" + NAME + ".kalmo'\n";

using S = State;

// Tables joined end to end, in order.
std::vector<Row> joined(std::initializer_list<std::vector<Row>> parts) {
    std::vector<Row> all;
    for (const std::vector<Row>& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// The new file made unnamed, given the original's access and filled (by the kernel's copy, clones
// being refused): the same calls in each order that makes it after the pass and reads the
// temporary file back.
// clang-format off
const std::vector<Row> NEW_FILE_FILLED_ROWS = {
    // What of the original's access cannot be given to the new file is narrowed instead. Its
    // access list is read once, before any new file is made.
    {"fgetxattr:1", "EIO", "the size of the file's access list", "",             0, S::sealed,   S::absent, 0600},
    {"openat:4", "EACCES", "making the new file unnamed",       IO_ERROR + reason(HERE, EACCES),        1, S::plain,    S::absent},
    {"flock:3",  "ENOLCK", "locking the new file",              IO_ERROR + reason(HERE, ENOLCK),        1, S::plain,    S::absent},
    {"fcntl:9", "EINVAL", "the new file marked as a run's", "",              0, S::sealed,   S::absent},
    {"fchown:1", "EPERM",  "giving it the file's group",        "",              0, S::sealed,   S::absent, 0604},
    {"fremovexattr:1", "EIO", "dropping a list it took from its directory", "",   0, S::sealed,   S::absent, 0600},
    {"fchmod:2", "EIO",    "giving it the file's permissions",  IO_ERROR + reason(HERE, EIO),        1, S::plain,    S::absent},
    // Without /proc the temp file is read through the descriptor that wrote it.
    {"open:2",   "ENOENT", "the temp file opened afresh to read", "",            0, S::sealed,   S::absent},
    // What /proc opened is copied from only once it is shown to be the temp file.
    {"fstat:5",  "EIO",    "the identity of what /proc opened", IO_ERROR + reason(HERE, EIO),        1, S::plain,    S::absent},
    {"fstat:6",  "EIO",    "the identity of the temp file",     IO_ERROR + reason(HERE, EIO),        1, S::plain,    S::absent},
    {"ioctl:1",  "EIO",    "cloning the temp file into it",     IO_ERROR + reason(HERE, EIO),        1, S::plain,    S::absent},
    // Refused, the clone gives way to a copy in the kernel. Without room for the new file beside
    // the temp file, the named file goes first, as it does where no exchange can be made: here
    // the copy then finds room.
    {"copy_file_range:1", "ENOSPC", "the kernel's copy",        "",              0, S::sealed,   S::absent},
    {"copy_file_range:2", "EIO", "the kernel's copy that finds the end", IO_ERROR + reason(HERE, EIO), 1, S::plain,  S::absent},
    {"close:1",  "EIO",    "closing the temp file read afresh", "",              0, S::sealed,   S::absent},
};
// clang-format on

// In the order of a clean run. A read that fails anywhere in the answer or an entry ends the run
// as the end of the input does: a line cut short is not the one typed. Every name is looked up
// in the file's directory, held from the start (openat, fstatat, unlinkat). The new file is made
// unnamed and whole while the named file is still there, linked under a side name beside the
// temporary file (NEW) and exchanged with the named file, so that the name never goes missing:
// a failure up to the exchange leaves the file as it was and the temporary file deleted; a check
// after it that fails, or the original's deletion under the side name, swaps the two back, so
// that the file is again as it was; after that deletion nothing that fails loses the result.
// clang-format off
const std::vector<Row> ROWS = joined({{
    // Standard input that cannot be asked what it is is read a byte at a time.
    {"fstat:1",  "EIO",    "asking what standard input is",     "",              0, S::sealed,   S::absent},
    {"read:1",   "EIO",    "the answer's first byte",           END,             1, S::plain,    S::absent},
    {"read:2",   "EIO",    "the answer's line feed",            END,             1, S::plain,    S::absent},
    {"open:1",   "EIO",    "holding the file's directory",      CANT_READ_FILE + reason(HERE, EIO),  1, S::plain,    S::absent},
    {"openat:1", "EACCES", "opening the named file",            CANT_READ_FILE + reason(NAME, EACCES),  1, S::plain,    S::absent},
    {"fstat:2",  "EIO",    "checking it is a regular file",     CANT_READ_FILE + reason(NAME, EIO),  1, S::plain,    S::absent},
    // Refused with no run's mark on the file: another program's lock (another run's is the
    // protocol suite's, with two real runs).
    {"flock:1",  "EWOULDBLOCK", "locking it against other runs", LOCKED_ELSEWHERE, 1, S::plain, S::absent},
    {"fcntl:1",  "EINVAL", "the file marked as a run's", "",              0, S::sealed,   S::absent},
    {"fcntl:2",  "EIO",    "clearing O_NONBLOCK",               CANT_READ_FILE + reason(NAME, EIO),  1, S::plain,    S::absent},
    // At the opening the lease is only asked for, and let go, so that a file open for writing is
    // refused before the password; where it cannot be asked, the lease after the dialogue tells.
    {"fcntl:3",  "EINVAL", "the signal that breaks the lease, asked for", "",    0, S::sealed,   S::absent},
    {"fcntl:4",  "EAGAIN", "the lease asked for, refused to a file open for writing", OPEN_ELSEWHERE, 1, S::plain, S::absent},
    {"fcntl:5",  "EIO",    "letting the lease asked for go",    "",              0, S::sealed,   S::absent},
    {"fdopen:1", "ENOMEM", "its stream",                        CANT_READ_FILE + reason(NAME, ENOMEM),  1, S::plain,    S::absent},
    {"openat:2", "EACCES", "looking for a leftover temp file",  "",              0, S::sealed,   S::absent},
    {"openat:3", "EACCES", "creating the temp file",            CANT_WRITE_TEMP + reason(HERE, EACCES), 1, S::plain,    S::absent},
    // Without its identity the name cannot be known to name it still: the empty file stays.
    {"fstat:3",  "EIO",    "the temp file's identity",          CANT_WRITE_TEMP + reason(HERE, EIO), 1, S::plain,    S::unjudged},
    {"flock:2",  "ENOLCK", "locking the temp file",             CANT_WRITE_TEMP + reason(HERE, ENOLCK), 1, S::plain,    S::absent},
    {"fcntl:6",  "EINVAL", "the temp file marked as a run's", "",              0, S::sealed,   S::absent},
    {"fchmod:1", "EIO",    "the temp file owner-only",          CANT_WRITE_TEMP + reason(HERE, EIO), 1, S::plain,    S::absent},
    {"fdopen:2", "ENOMEM", "the temp file's stream",            CANT_WRITE_TEMP + reason(HERE, ENOMEM), 1, S::plain,    S::absent},
    // Without its record a leftover is judged by its bytes alone.
    {"fsetxattr:1", "EOPNOTSUPP", "the temp file's record",     "",              0, S::sealed,   S::absent},
    {"fflush:1", "EIO",    "standard output before an entry",   "",              0, S::sealed,   S::absent},
    {"read:3",   "EIO",    "the first entry's first byte",      END,             1, S::plain,    S::absent},
    {"read:4",   "EIO",    "the first entry's line feed",       END,             1, S::plain,    S::absent},
    {"fflush:2", "EIO",    "standard output before the verify", "",              0, S::sealed,   S::absent},
    {"read:5",   "EIO",    "the verify's first byte",           END,             1, S::plain,    S::absent},
    {"read:6",   "EIO",    "the verify's line feed",            END,             1, S::plain,    S::absent},
    // The lease, taken once the dialogue is done. Without it, the file's size and times alone
    // tell whether it changed. A file that cannot be shown to be the one opened, as it was, is
    // left as it is.
    {"fcntl:7",  "EINVAL", "the signal that breaks the lease",  "",              0, S::sealed,   S::absent},
    {"fcntl:8",  "EAGAIN", "the lease, refused to a file opened for writing meanwhile", OPEN_ELSEWHERE, 1, S::plain, S::absent},
    {"fstatat:1", "EIO",   "the name names the file, after the dialogue", CHANGED, 1, S::plain,    S::absent},
    {"fstat:4",  "EIO",    "its status after the dialogue",     CHANGED,         1, S::plain,    S::absent},
    {"fread:1",  "EIO",    "the pass's read of the file",       IO_ERROR + reason(NAME, EIO),        1, S::plain,    S::absent},
    {"fwrite:1", "ENOSPC", "the pass's write of the blocks",    IO_ERROR + reason(HERE, ENOSPC),        1, S::plain,    S::absent},
    {"fputc:1",  "ENOSPC", "the pass's trailer byte",           IO_ERROR + reason(HERE, ENOSPC),        1, S::plain,    S::absent},
    {"fflush:3", "ENOSPC", "flushing the temp file",            IO_ERROR + reason(HERE, ENOSPC),        1, S::plain,    S::absent},
    {"fsync:1",  "EIO",    "syncing the temp file",             IO_ERROR + reason(HERE, EIO),        1, S::plain,    S::absent},
    {"fsync:2",  "EIO",    "syncing the held directory",        IO_ERROR + reason(HERE, EIO),        1, S::plain,    S::absent},
}, NEW_FILE_FILLED_ROWS, {
    // The record, just before the sync, makes ext4 commit its journal in full where it would
    // log the unnamed file in a fast commit that the kernel cannot replay: of no use elsewhere.
    {"fsetxattr:2", "EOPNOTSUPP", "the new file's record",      "",              0, S::sealed,   S::absent},
    {"fsync:3",  "EIO",    "syncing the new file",              IO_ERROR + reason(HERE, EIO),        1, S::plain,    S::absent},
    // A temporary name that does not name the pass's output, and cannot be made to, keeps the file.
    // The temporary file's name that cannot be shown to name it is made afresh, and found taken.
    {"fstatat:2", "EIO",   "the temp name names it, before",    CANT_WRITE_TEMP + reason(TEMP, EEXIST), 1, S::plain,    S::absent},
    // A name that cannot be shown to name the file as it was read keeps it as it is.
    {"fstatat:3", "EIO",   "the name still names the file",     CHANGED,         1, S::plain,    S::absent},
    {"fcntl:10", "EIO",    "the lease unbroken",                CHANGED,         1, S::plain,    S::absent},
    {"fstat:7",  "EIO",    "its size and times as they were",   CHANGED,         1, S::plain,    S::absent},
    // The new file under the side name: it goes again with a failure before the exchange.
    {"fstat:8",  "EIO",    "the new file's identity",           IO_ERROR + reason(HERE, EIO),        1, S::plain,    S::absent},
    {"linkat:1", "EIO",    "linking the whole new file under the side name", IO_ERROR + reason(HERE, EIO), 1, S::plain, S::absent},
    // The file synced before it had a name is synced again with its count of names.
    {"fsync:4",  "EIO",    "syncing it with its side name",     IO_ERROR + reason(HERE, EIO),        1, S::plain,    S::absent},
    // The exchange fails as the named file's deletion would: the file cannot be written.
    {"renameat2:1", "EIO", "exchanging it with the named file", CANT_WRITE_FILE + reason(NAME, EIO), 1, S::plain,    S::absent},
    // After the exchange: a name that cannot be looked at, a lease or a status that cannot be
    // shown unbroken, or a directory not on disk, and the two are swapped back.
    {"fstatat:4", "EIO",   "the side name names the original",  IO_ERROR + reason(HERE, EIO),        1, S::plain,    S::absent},
    {"fstatat:5", "EIO",   "the name names the new file",       IO_ERROR + reason(NAME, EIO),        1, S::plain,    S::absent},
    {"fcntl:11", "EIO",    "the lease unbroken through the exchange", CHANGED,   1, S::plain,    S::absent},
    {"fstat:9",  "EIO",    "the original's size and times through the exchange", CHANGED, 1, S::plain, S::absent},
    {"fsync:5",  "EIO",    "syncing the held directory",        IO_ERROR + reason(HERE, EIO),        1, S::plain,    S::absent},
    // The record served the syncs before the name alone; one left harms nothing.
    {"fremovexattr:2", "EIO", "dropping the new file's record", "",              0, S::sealed,   S::absent},
    // The original that cannot be deleted comes back under the name, as where its deletion
    // fails in the order without the exchange.
    {"fstatat:6", "EIO",   "the side name still names the original", CANT_WRITE_FILE + reason(HERE, EIO), 1, S::plain, S::absent},
    {"unlinkat:1", "EPERM", "deleting the original under the side name", CANT_WRITE_FILE + reason(NAME, EPERM), 1, S::plain, S::absent},
    {"fcntl:12", "EIO",    "letting the lease go",              "",              0, S::sealed,   S::absent},
    // A temporary file that is not deleted is silent: the result is in place. Left whole, it
    // makes the next run on this name say that it is a copy; one that cannot be deleted is
    // emptied, so that no copy of the data stays.
    {"fstatat:7", "EIO",   "the temp name still names it",      "",              0, S::sealed,   S::sealed},
    {"unlinkat:2", "EPERM", "deleting the temp file",           "",              0, S::sealed,   S::empty},
    // The deletion put on disk before the next file's: a failure leaves the result in place.
    {"fsync:6",  "EIO",    "syncing the temp file's deletion",  "",              0, S::sealed,   S::absent},
    // The new file, held locked until the temporary file is gone, is on disk already.
    {"close:2",  "EIO",    "closing the new file",              "",              0, S::sealed,   S::absent},
    {"fclose:1", "EIO",    "closing the temp file",             "",              0, S::sealed,   S::absent},
    {"fclose:2", "EIO",    "closing the named file",            "",              0, S::sealed,   S::absent},
}});
// clang-format on

// Where the file system logs its changes in order (IN_ORDER), the pass's output is only written
// out, and the new file's sync puts it on disk too; the exchange and the deletions go with the
// next sync, and at the latest with the one sync of the file system at the run's end. The calls
// from the pass's end on, each failed in turn.
// clang-format off
const std::vector<Row> IN_ORDER_ROWS = joined({{
    // A request to start writing out: one refused leaves the work to the wait below.
    {"sync_file_range:1", "EIO", "the temp file's writes started", "",           0, S::sealed,   S::absent},
}, NEW_FILE_FILLED_ROWS, {
    {"sync_file_range:2", "EIO", "the new file's writes started", "",            0, S::sealed,   S::absent},
    {"sync_file_range:3", "EIO", "waiting for the temp file's writes", IO_ERROR + reason(HERE, EIO), 1, S::plain,    S::absent},
    {"fsetxattr:2", "EOPNOTSUPP", "the new file's record",      "",              0, S::sealed,   S::absent},
    // The one sync of the file: the new file, and the temp file written out before it.
    {"fsync:1",  "EIO",    "syncing the new file",              IO_ERROR + reason(HERE, EIO),        1, S::plain,    S::absent},
    {"fstatat:2", "EIO",   "the temp name names it, before",    CANT_WRITE_TEMP + reason(TEMP, EEXIST), 1, S::plain,    S::absent},
    {"fstatat:3", "EIO",   "the name still names the file",     CHANGED,         1, S::plain,    S::absent},
    {"fcntl:10", "EIO",    "the lease unbroken",                CHANGED,         1, S::plain,    S::absent},
    {"fstat:7",  "EIO",    "its size and times as they were",   CHANGED,         1, S::plain,    S::absent},
    {"fstat:8",  "EIO",    "the new file's identity",           IO_ERROR + reason(HERE, EIO),        1, S::plain,    S::absent},
    {"linkat:1", "EIO",    "linking the whole new file under the side name", IO_ERROR + reason(HERE, EIO), 1, S::plain, S::absent},
    {"renameat2:1", "EIO", "exchanging it with the named file", CANT_WRITE_FILE + reason(NAME, EIO), 1, S::plain,    S::absent},
    {"fstatat:4", "EIO",   "the side name names the original",  IO_ERROR + reason(HERE, EIO),        1, S::plain,    S::absent},
    {"fstatat:5", "EIO",   "the name names the new file",       IO_ERROR + reason(NAME, EIO),        1, S::plain,    S::absent},
    {"fcntl:11", "EIO",    "the lease unbroken through the exchange", CHANGED,   1, S::plain,    S::absent},
    {"fstat:9",  "EIO",    "the original's size and times through the exchange", CHANGED, 1, S::plain, S::absent},
    {"fremovexattr:2", "EIO", "dropping the new file's record", "",              0, S::sealed,   S::absent},
    {"fstatat:6", "EIO",   "the side name still names the original", CANT_WRITE_FILE + reason(HERE, EIO), 1, S::plain, S::absent},
    {"unlinkat:1", "EPERM", "deleting the original under the side name", CANT_WRITE_FILE + reason(NAME, EPERM), 1, S::plain, S::absent},
    {"fcntl:12", "EIO",    "letting the lease go",              "",              0, S::sealed,   S::absent},
    {"fstatat:7", "EIO",   "the temp name still names it",      "",              0, S::sealed,   S::sealed},
    {"unlinkat:2", "EPERM", "deleting the temp file",           "",              0, S::sealed,   S::empty},
    // The directory's file system kept for the sync at the run's end; where it cannot be, the
    // directory is synced at once.
    {"fcntl:13", "EMFILE", "a descriptor of it kept for the end", "",            0, S::sealed,   S::absent},
    {"close:2",  "EIO",    "closing the new file",              "",              0, S::sealed,   S::absent},
    {"fclose:1", "EIO",    "closing the temp file",             "",              0, S::sealed,   S::absent},
    {"fclose:2", "EIO",    "closing the named file",            "",              0, S::sealed,   S::absent},
    // The results are in place, but a power cut could still bring an original back: the status
    // says the run did not succeed, and why.
    {"syncfs:1", "EIO",    "syncing the file system at the run's end", CANT_WRITE_HERE + reason(HERE_SHOWN, EIO), 1, S::sealed, S::absent},
    {"close:3",  "EIO",    "letting the kept directory go",     "",              0, S::sealed,   S::absent},
}});
// clang-format on

// Where the file system is in memory alone (NOT_KEPT), nothing is synced, the new file keeps no
// record, and a small result is written from the pass's own copy of it. The calls from the pass's
// end on, each failed in turn.
// clang-format off
const std::vector<Row> NOT_KEPT_ROWS = {
    {"fgetxattr:1", "EIO", "the size of the file's access list", "",             0, S::sealed,   S::absent, 0600},
    {"openat:4", "EACCES", "making the new file unnamed",       IO_ERROR + reason(HERE, EACCES),        1, S::plain,    S::absent},
    {"flock:3",  "ENOLCK", "locking the new file",              IO_ERROR + reason(HERE, ENOLCK),        1, S::plain,    S::absent},
    {"fcntl:9", "EINVAL", "the new file marked as a run's", "",              0, S::sealed,   S::absent},
    {"fchown:1", "EPERM",  "giving it the file's group",        "",              0, S::sealed,   S::absent, 0604},
    {"fremovexattr:1", "EIO", "dropping a list it took from its directory", "",   0, S::sealed,   S::absent, 0600},
    {"fchmod:2", "EIO",    "giving it the file's permissions",  IO_ERROR + reason(HERE, EIO),        1, S::plain,    S::absent},
    // Short of room, the named file goes first, and the copy is tried again once it is gone.
    {"write:1",  "ENOSPC", "the result written into it",        "",              0, S::sealed,   S::absent},
    {"fstatat:2", "EIO",   "the temp name names it, before",    CANT_WRITE_TEMP + reason(TEMP, EEXIST), 1, S::plain,    S::absent},
    {"fstatat:3", "EIO",   "the name still names the file",     CHANGED,         1, S::plain,    S::absent},
    {"fcntl:10", "EIO",    "the lease unbroken",                CHANGED,         1, S::plain,    S::absent},
    {"fstat:5",  "EIO",    "its size and times as they were",   CHANGED,         1, S::plain,    S::absent},
    {"fstat:6",  "EIO",    "the new file's identity",           IO_ERROR + reason(HERE, EIO),        1, S::plain,    S::absent},
    {"linkat:1", "EIO",    "linking the whole new file under the side name", IO_ERROR + reason(HERE, EIO), 1, S::plain, S::absent},
    {"renameat2:1", "EIO", "exchanging it with the named file", CANT_WRITE_FILE + reason(NAME, EIO), 1, S::plain,    S::absent},
    {"fstatat:4", "EIO",   "the side name names the original",  IO_ERROR + reason(HERE, EIO),        1, S::plain,    S::absent},
    {"fstatat:5", "EIO",   "the name names the new file",       IO_ERROR + reason(NAME, EIO),        1, S::plain,    S::absent},
    {"fcntl:11", "EIO",    "the lease unbroken through the exchange", CHANGED,   1, S::plain,    S::absent},
    {"fstat:7",  "EIO",    "the original's size and times through the exchange", CHANGED, 1, S::plain, S::absent},
    {"fstatat:6", "EIO",   "the side name still names the original", CANT_WRITE_FILE + reason(HERE, EIO), 1, S::plain, S::absent},
    {"unlinkat:1", "EPERM", "deleting the original under the side name", CANT_WRITE_FILE + reason(NAME, EPERM), 1, S::plain, S::absent},
    {"fcntl:12", "EIO",    "letting the lease go",              "",              0, S::sealed,   S::absent},
    {"fstatat:7", "EIO",   "the temp name still names it",      "",              0, S::sealed,   S::sealed},
    {"unlinkat:2", "EPERM", "deleting the temp file",           "",              0, S::sealed,   S::empty},
    {"close:1",  "EIO",    "closing the new file",              "",              0, S::sealed,   S::absent},
    {"fclose:1", "EIO",    "closing the temp file",             "",              0, S::sealed,   S::absent},
    {"fclose:2", "EIO",    "closing the named file",            "",              0, S::sealed,   S::absent},
};
// clang-format on

// Where the file system's sync of a new file puts its directory on disk too (NAMES_WITH_FILES,
// ext4 without a journal), the temporary file's sync stands for its directory's, and the new file
// is synced once, when it has its side name. The calls from the pass's end on, each failed in
// turn.
// clang-format off
const std::vector<Row> NAMES_WITH_FILES_ROWS = joined({{
    {"fsync:1",  "EIO",    "syncing the temp file, its name with it", IO_ERROR + reason(HERE, EIO),  1, S::plain,    S::absent},
}, NEW_FILE_FILLED_ROWS, {
    {"fstatat:2", "EIO",   "the temp name names it, before",    CANT_WRITE_TEMP + reason(TEMP, EEXIST), 1, S::plain,    S::absent},
    {"fstatat:3", "EIO",   "the name still names the file",     CHANGED,         1, S::plain,    S::absent},
    {"fcntl:10", "EIO",    "the lease unbroken",                CHANGED,         1, S::plain,    S::absent},
    {"fstat:7",  "EIO",    "its size and times as they were",   CHANGED,         1, S::plain,    S::absent},
    {"fstat:8",  "EIO",    "the new file's identity",           IO_ERROR + reason(HERE, EIO),        1, S::plain,    S::absent},
    {"linkat:1", "EIO",    "linking the whole new file under the side name", IO_ERROR + reason(HERE, EIO), 1, S::plain, S::absent},
    // The new file's one sync, with its side name and its count of names.
    {"fsync:2",  "EIO",    "syncing it with its side name",     IO_ERROR + reason(HERE, EIO),        1, S::plain,    S::absent},
    {"renameat2:1", "EIO", "exchanging it with the named file", CANT_WRITE_FILE + reason(NAME, EIO), 1, S::plain,    S::absent},
    {"fstatat:4", "EIO",   "the side name names the original",  IO_ERROR + reason(HERE, EIO),        1, S::plain,    S::absent},
    {"fstatat:5", "EIO",   "the name names the new file",       IO_ERROR + reason(NAME, EIO),        1, S::plain,    S::absent},
    {"fcntl:11", "EIO",    "the lease unbroken through the exchange", CHANGED,   1, S::plain,    S::absent},
    {"fstat:9",  "EIO",    "the original's size and times through the exchange", CHANGED, 1, S::plain, S::absent},
    {"fsync:3",  "EIO",    "syncing the held directory",        IO_ERROR + reason(HERE, EIO),        1, S::plain,    S::absent},
    {"fremovexattr:2", "EIO", "dropping the new file's record", "",              0, S::sealed,   S::absent},
    {"fstatat:6", "EIO",   "the side name still names the original", CANT_WRITE_FILE + reason(HERE, EIO), 1, S::plain, S::absent},
    {"unlinkat:1", "EPERM", "deleting the original under the side name", CANT_WRITE_FILE + reason(NAME, EPERM), 1, S::plain, S::absent},
    {"fcntl:12", "EIO",    "letting the lease go",              "",              0, S::sealed,   S::absent},
    {"fstatat:7", "EIO",   "the temp name still names it",      "",              0, S::sealed,   S::sealed},
    {"unlinkat:2", "EPERM", "deleting the temp file",           "",              0, S::sealed,   S::empty},
    {"fsync:4",  "EIO",    "syncing the temp file's deletion",  "",              0, S::sealed,   S::absent},
    {"close:2",  "EIO",    "closing the new file",              "",              0, S::sealed,   S::absent},
    {"fclose:1", "EIO",    "closing the temp file",             "",              0, S::sealed,   S::absent},
    {"fclose:2", "EIO",    "closing the named file",            "",              0, S::sealed,   S::absent},
}});
// clang-format on

// Where the system cannot exchange two names (EXCHANGE_REFUSED, the seam's exchange refused, so
// that the exchange's renameat2 is never made), the new file linked under the side name is
// deleted again, and the order without the exchange runs: the named file deleted first, then a
// new file made unnamed again and given the name. The calls from the refusal on, each failed in
// turn on top of it; from the deletion on, a failure keeps the temporary file, which then holds
// the only copy.
using fault_points::EXCHANGE_REFUSED;
// clang-format off
const std::vector<Row> WITHOUT_EXCHANGE_ROWS = {
    // The new file whose side name cannot be shown to name it, or cannot be deleted, stays under
    // it, whole or emptied: its record names the file, and the next run on it deletes it.
    {"fstatat:4", "EIO",   "the side name names the new file",  "",              0, S::sealed,   S::absent, FILE_MODE, FILE_MODE, S::sealed, {}, FILE_MODE},
    {"unlinkat:1", "EPERM", "deleting the new file under it",   "",              0, S::sealed,   S::absent, FILE_MODE, FILE_MODE, S::empty,  {}, FILE_MODE},
    {"close:2",  "EIO",    "closing the new file deleted",      "",              0, S::sealed,   S::absent},
    // The temporary file's name that cannot be shown to name it is made afresh, and found taken.
    {"fstatat:5", "EIO",   "the temp name names it, before",    CANT_WRITE_TEMP + reason(TEMP, EEXIST), 1, S::plain,    S::absent},
    // A name that cannot be shown to name the file as it was read keeps it as it is.
    {"fstatat:6", "EIO",   "the name still names the file",     CHANGED,         1, S::plain,    S::absent},
    {"fcntl:11", "EIO",    "the lease unbroken",                CHANGED,         1, S::plain,    S::absent},
    {"fstat:9",  "EIO",    "its size and times as they were",   CHANGED,         1, S::plain,    S::absent},
    {"unlinkat:2", "EPERM", "deleting the named file",          CANT_WRITE_FILE + reason(NAME, EPERM), 1, S::plain,    S::absent},
    {"fcntl:12", "EIO",    "letting the lease go",              "",              0, S::sealed,   S::absent},
    {"openat:5", "EACCES", "making the new file unnamed again", CANT_WRITE_FILE + reason(HERE, EACCES) + RESULT_IN_TEMP, 1, S::absent, S::sealed},
    {"flock:4",  "ENOLCK", "locking it",                        CANT_WRITE_FILE + reason(HERE, ENOLCK) + RESULT_IN_TEMP, 1, S::absent, S::sealed},
    {"fcntl:13", "EINVAL", "the new file marked as a run's", "",              0, S::sealed,   S::absent},
    // The access list read before is given from memory: nothing of it is read again.
    {"fchown:2", "EPERM",  "giving it the file's group",        "",              0, S::sealed,   S::absent, 0604},
    {"fremovexattr:2", "EIO", "dropping a list it took from its directory", "",   0, S::sealed,   S::absent, 0600},
    {"fchmod:3", "EIO",    "giving it the file's permissions",  CANT_WRITE_FILE + reason(HERE, EIO) + RESULT_IN_TEMP, 1, S::absent,  S::sealed},
    {"open:3",   "ENOENT", "the temp file opened afresh to read", "",            0, S::sealed,   S::absent},
    {"fstat:10", "EIO",    "the identity of what /proc opened", CANT_WRITE_FILE + reason(HERE, EIO) + RESULT_IN_TEMP, 1, S::absent,  S::sealed},
    {"fstat:11", "EIO",    "the identity of the temp file",     CANT_WRITE_FILE + reason(HERE, EIO) + RESULT_IN_TEMP, 1, S::absent,  S::sealed},
    // The clone, refused once, is not asked again on that file system.
    // No room: the deleted original's blocks are let go, once its deletion is on disk, and the
    // copy made again (with no room even then, a mend below).
    {"copy_file_range:3", "ENOSPC", "the kernel's copy",        "",              0, S::sealed,   S::absent},
    {"copy_file_range:4", "EIO", "the kernel's copy that finds the end", CANT_WRITE_FILE + reason(HERE, EIO) + RESULT_IN_TEMP, 1, S::absent, S::sealed},
    {"close:3",  "EIO",    "closing the temp file read afresh", "",              0, S::sealed,   S::absent},
    {"fsetxattr:3", "EOPNOTSUPP", "the new file's record",      "",              0, S::sealed,   S::absent},
    {"fsync:5",  "EIO",    "syncing the new file",              CANT_WRITE_FILE + reason(HERE, EIO) + RESULT_IN_TEMP, 1, S::absent,  S::sealed},
    {"fstat:12", "EIO",    "the new file's identity",           CANT_WRITE_FILE + reason(HERE, EIO) + RESULT_IN_TEMP, 1, S::absent,  S::sealed},
    {"linkat:2", "EIO",    "giving the whole new file its name", CANT_WRITE_FILE + reason(NAME, EIO) + RESULT_IN_TEMP, 1, S::absent, S::sealed},
    // A name that cannot be shown to name the new file is not this run's to take back.
    {"fstatat:7", "EIO",   "the name names the new file",       CANT_WRITE_FILE + reason(NAME, EIO) + NAME_TAKEN, 1, S::sealed, S::sealed},
    {"fremovexattr:3", "EIO", "dropping the new file's record", "",              0, S::sealed,   S::absent},
    // A name whose file or directory is not on disk is taken back, so that the advice holds:
    // the file synced before it had a name is synced again with its count of names.
    {"fsync:6",  "EIO",    "syncing the new file with its name", CANT_WRITE_FILE + reason(HERE, EIO) + RESULT_IN_TEMP, 1, S::absent,  S::sealed},
    {"fsync:7",  "EIO",    "syncing the held directory",        CANT_WRITE_FILE + reason(HERE, EIO) + RESULT_IN_TEMP, 1, S::absent,  S::sealed},
    {"fstatat:8", "EIO",   "the temp name still names it",      "",              0, S::sealed,   S::sealed},
    {"unlinkat:3", "EPERM", "deleting the temp file",           "",              0, S::sealed,   S::empty},
    {"fsync:8",  "EIO",    "syncing the temp file's deletion",  "",              0, S::sealed,   S::absent},
    {"close:4",  "EIO",    "closing the new file",              "",              0, S::sealed,   S::absent},
    {"fclose:1", "EIO",    "closing the temp file",             "",              0, S::sealed,   S::absent},
    {"fclose:2", "EIO",    "closing the named file",            "",              0, S::sealed,   S::absent},
};
// clang-format on

// Where the system cannot make the new file unnamed (UNNAMED_REFUSED, the seam's creation of it
// refused, so that the unnamed open is never made), or cannot give such a file a name, the
// named file is deleted first and the new file created under the name as before the unnamed way
// existed: the calls from there on, each failed in turn on top of that refusal.
using fault_points::UNNAMED_REFUSED;
// clang-format off
const std::vector<Row> BY_NAME_ROWS = {
    // The temporary file's name that cannot be shown to name it is made afresh, and found taken.
    {"fstatat:2", "EIO",   "the temp name names it, before",    CANT_WRITE_TEMP + reason(TEMP, EEXIST), 1, S::plain,    S::absent},
    {"fstatat:3", "EIO",   "the name still names the file",     CHANGED,         1, S::plain,    S::absent},
    {"fcntl:9", "EIO",    "the lease unbroken",                CHANGED,         1, S::plain,    S::absent},
    {"fstat:5",  "EIO",    "its size and times as they were",   CHANGED,         1, S::plain,    S::absent},
    {"unlinkat:1", "EPERM", "deleting the named file",          CANT_WRITE_FILE + reason(NAME, EPERM), 1, S::plain,    S::absent},
    {"fcntl:10", "EIO",    "letting the lease go",              "",              0, S::sealed,   S::absent},
    // The new file is made under a name of its own beside the temporary file, and renamed to the
    // name once whole; where that name cannot be made, under the name itself.
    {"openat:4", "EACCES", "creating the new file beside the temp file", "",     0, S::sealed,   S::absent},
    // Without the new file's identity its name cannot be known to name it still: it stays,
    // empty, and the new file is made under the name itself.
    {"fstat:6",  "EIO",    "the new file's identity",           "",              0, S::sealed,   S::absent, FILE_MODE, FILE_MODE, S::empty},
    {"flock:3",  "ENOLCK", "locking it",                        "",              0, S::sealed,   S::absent},
    {"fcntl:11", "EINVAL", "the new file marked as a run's", "",              0, S::sealed,   S::absent},
    {"fsetxattr:2", "EOPNOTSUPP", "its record",                 "",              0, S::sealed,   S::absent},
    {"fchown:1", "EPERM",  "giving it the file's group",        "",              0, S::sealed,   S::absent, 0604},
    {"fremovexattr:1", "EIO", "dropping a list it took from its directory", "",   0, S::sealed,   S::absent, 0600},
    {"fchmod:2", "EIO",    "giving it the file's permissions",  CANT_WRITE_FILE + reason(HERE, EIO) + RESULT_IN_TEMP, 1, S::absent,  S::sealed},
    {"open:2",   "ENOENT", "the temp file opened afresh to read", "",            0, S::sealed,   S::absent},
    {"fstat:7",  "EIO",    "the identity of what /proc opened", CANT_WRITE_FILE + reason(HERE, EIO) + RESULT_IN_TEMP, 1, S::absent,  S::sealed},
    {"fstat:8",  "EIO",    "the identity of the temp file",     CANT_WRITE_FILE + reason(HERE, EIO) + RESULT_IN_TEMP, 1, S::absent,  S::sealed},
    {"ioctl:1",  "EIO",    "cloning the temp file into it",     CANT_WRITE_FILE + reason(HERE, EIO) + RESULT_IN_TEMP, 1, S::absent,  S::sealed},
    // No room: made again once the deleted original's blocks are let go.
    {"copy_file_range:1", "ENOSPC", "the kernel's copy",        "",              0, S::sealed,   S::absent},
    {"copy_file_range:2", "EIO", "the kernel's copy that finds the end", CANT_WRITE_FILE + reason(HERE, EIO) + RESULT_IN_TEMP, 1, S::absent, S::sealed},
    {"close:1",  "EIO",    "closing the temp file read afresh", "",              0, S::sealed,   S::absent},
    {"fsync:3",  "EIO",    "syncing the new file",              CANT_WRITE_FILE + reason(HERE, EIO) + RESULT_IN_TEMP, 1, S::absent,  S::sealed},
    {"renameat2:1", "EIO", "giving the whole new file the name", CANT_WRITE_FILE + reason(NAME, EIO) + RESULT_IN_TEMP, 1, S::absent, S::sealed},
    // A name that cannot be shown to name the new file is not this run's to take back.
    {"fstatat:4", "EIO",   "the name names the new file",       CANT_WRITE_FILE + reason(NAME, EIO) + NAME_TAKEN, 1, S::sealed, S::sealed},
    {"fsync:4",  "EIO",    "syncing the held directory",        CANT_WRITE_FILE + reason(HERE, EIO) + RESULT_IN_TEMP, 1, S::absent,  S::sealed},
    // The record served the new file only beside the temporary file; one left harms nothing.
    {"fremovexattr:2", "EIO", "dropping the new file's record", "",              0, S::sealed,   S::absent},
    {"fstatat:5", "EIO",   "the temp name still names it",      "",              0, S::sealed,   S::sealed},
    {"unlinkat:2", "EPERM", "deleting the temp file",           "",              0, S::sealed,   S::empty},
    {"fsync:5",  "EIO",    "syncing the temp file's deletion",  "",              0, S::sealed,   S::absent},
    {"close:2",  "EIO",    "closing the new file",              "",              0, S::sealed,   S::absent},
    {"fclose:1", "EIO",    "closing the temp file",             "",              0, S::sealed,   S::absent},
    {"fclose:2", "EIO",    "closing the named file",            "",              0, S::sealed,   S::absent},
};
// clang-format on

// Failures that are not one call failing once: a file system that cannot set modes (fchmod
// refused, as on FAT), whose mode as created is accepted only when no wider than the
// original's; a temporary file that can neither be deleted nor emptied; the unnamed file's name
// refused by the system, which goes the way by name. `call` holds the whole fault of the C
// library's calls, `seam_fault` any of the seam's on top of it.
// clang-format off
const std::vector<Row> MEND_ROWS = {
    {"fchmod:1:EPERM",  "", "the temp file's mode as made",     "",              0, S::sealed,   S::absent},
    {"fchmod:2:EPERM",  "", "the new file's mode as made",      "",              0, S::sealed,   S::absent, TEMP_MODE},
    {"fchmod:2:ENOSYS", "", "as made, wider than the original's", IO_ERROR + reason(HERE, ENOSYS), 1, S::plain, S::absent, 0400, 0400},
    {"fchmod:1:ENOSYS", "", "the temp file, wider than the original", CANT_WRITE_TEMP + reason(HERE, ENOSYS), 1, S::plain, S::absent, 0400, 0400},
    {"unlinkat:2:EPERM,ftruncate:1:EIO", "", "neither deleted nor emptied", "", 0, S::sealed, S::sealed},
    // An unnamed file that can be linked neither by its descriptor nor through /proc: neither
    // under the side name nor, after the deletion, under the name; the new file is made by name.
    {"linkat:1+:ENOENT", "", "no way to name the new file", "",                  0, S::sealed,   S::absent},
    // Linking by the descriptor refused (a kernel that takes it from root alone): through /proc.
    {"linkat:1:ENOENT", "", "no link by the descriptor",        "",              0, S::sealed,   S::absent},
    {"openat:4:EISDIR", "", "a system that knows no unnamed files", "",          0, S::sealed,   S::absent},
    // Where the system cannot exchange two names, the order without the exchange.
    {"renameat2:1:EINVAL", "", "no exchange of two names",      "",              0, S::sealed,   S::absent},
    // Where the system cannot rename without replacing, the new file is made under the name.
    {"renameat2:1:EINVAL", "", "no rename that never replaces", "", 0, S::sealed, S::absent, FILE_MODE, FILE_MODE, S::absent, UNNAMED_REFUSED},
    // A directory that may be searched but not read: nothing made in it could be put on disk.
    {"open:1:EACCES",   "", "the file's directory unreadable",  "Can't read ./.\n" + reason(HERE, EACCES), 1, S::plain, S::absent},
    // Neither the lease asked for at the opening nor the one after the dialogue.
    {"fcntl:4:EINVAL,fcntl:7:EINVAL", "", "a file system that grants no lease", "", 0, S::sealed, S::absent},
    // No room for the new file, before the deletion or after it: the result stays in the
    // temporary file once the named file is gone.
    {"copy_file_range:1+:ENOSPC", "", "no room for the new file at all", CANT_WRITE_FILE + reason(HERE, ENOSPC) + RESULT_IN_TEMP, 1, S::absent, S::sealed},
    // Where the kernel cannot copy between the two files, the bytes pass through the program.
    {"copy_file_range:1:EXDEV", "", "no copy in the kernel",    "",              0, S::sealed,   S::absent},
    {"copy_file_range:1:EXDEV,lseek:1:EIO", "", "the temp file back to its start", IO_ERROR + reason(HERE, EIO), 1, S::plain, S::absent},
    {"copy_file_range:1:EXDEV,read:7:EIO", "", "the copy's read of the temp file", IO_ERROR + reason(HERE, EIO), 1, S::plain, S::absent},
    {"copy_file_range:1+:EXDEV,write:1+:ENOSPC", "", "no room for the copy's writes", CANT_WRITE_FILE + reason(HERE, ENOSPC) + RESULT_IN_TEMP, 1, S::absent, S::sealed},
    {"copy_file_range:1:EXDEV,read:8:EIO", "", "the copy's read that finds the end", IO_ERROR + reason(HERE, EIO), 1, S::plain, S::absent},
    {"fsync:3:EDQUOT",  "", "no room beside the temp file, room after", "",      0, S::sealed,   S::absent},
    // Where a new file's sync puts its name on disk and no side name can be had, the new file,
    // which waited for that name, is synced before it takes the file's own.
    {"",                "", "no side name, the new file synced before its name", "", 0, S::sealed, S::absent, FILE_MODE, FILE_MODE, S::absent, "durability=names_with_files,link_unnamed:1:not_supported"},
    {"fsync:2:EIO",     "", "that sync failed",                 IO_ERROR + reason(HERE, EIO), 1, S::plain, S::absent, FILE_MODE, FILE_MODE, S::absent, "durability=names_with_files,link_unnamed:1:not_supported"},
    // A look after the exchange fails, and so does the exchange back: the result is under the
    // name, the original beside it, and the temporary file, a copy of the result, is kept, so
    // that the next run says it is a copy and deletes the original left beside it.
    {"fstatat:4:EIO,renameat2:2:EIO", "", "the exchange back failing", CANT_WRITE_FILE + reason(NAME, EIO), 1, S::sealed, S::sealed, FILE_MODE, FILE_MODE, S::plain, {}, FILE_MODE},
    // Made under the name itself (no unnamed file, no rename that never replaces), the new file
    // cannot be filled nor deleted again: emptied, it is the run's own, not another file made
    // meanwhile, and the line says to rename the result over it, as the next run says too.
    {"unlinkat:3:EPERM", "", "the new file under the name neither filled nor deleted", CANT_WRITE_FILE + reason(HERE, EIO) + RESULT_IN_TEMP, 1, S::empty, S::sealed, FILE_MODE, FILE_MODE, S::absent, UNNAMED_REFUSED + "," + fault_points::RENAME_WITHOUT_REPLACING + ":1+:not_supported,copy_file:2:io"},
    // A side name reported taken, with no leftover of this file's under it: the run goes on.
    {"linkat:1:EEXIST", "", "the side name reported taken, and free", "",        0, S::sealed,   S::absent},
    // The shim's EEXIST leaves no file under the name: the line to rename the result to it.
    {"linkat:2:EEXIST", "", "the name reported taken, and free", CANT_WRITE_FILE + reason(NAME, EEXIST) + RESULT_IN_TEMP, 1, S::absent, S::sealed, FILE_MODE, FILE_MODE, S::absent, EXCHANGE_REFUSED},
    // A file made by name is locked without blocking, tried again for a bounded time.
    {"flock:2:EWOULDBLOCK",  "", "the temp file's lock free on the next try", "", 0, S::sealed, S::absent},
    {"flock:2+:EWOULDBLOCK", "", "the temp file's lock never free", CANT_WRITE_TEMP + reason(HERE, EWOULDBLOCK), 1, S::plain, S::absent},
};
// clang-format on

// The calls a decrypting run makes beyond an encrypting one, between the lease's check after the
// dialogue and the pass: the check that the file can be a container under the key.
// clang-format off
const std::vector<Row> DECRYPTION_ROWS = {
    {"fstat:5",  "EIO",    "the file's length, for the check",  IO_ERROR + reason(NAME, EIO),        1, S::sealed,   S::absent},
    {"pread:1",  "EIO",    "its last block and trailer byte",   IO_ERROR + reason(NAME, EIO),        1, S::sealed,   S::absent},
};
// clang-format on

// The calls a run on a file with an access list makes where the others read and drop none: its
// list read, its size and then itself, after the pass and before any new file is made, and
// given to the new file between its group and its permission bits, in place of the removal of
// a list the new file took from its directory.
// clang-format off
const std::vector<Row> ACCESS_LIST_ROWS = {
    {"fgetxattr:1", "EIO", "the size of the file's access list", "",             0, S::sealed,   S::absent, 0600},
    {"fgetxattr:2", "EIO", "the file's access list",            "",              0, S::sealed,   S::absent, 0600},
    {"fsetxattr:2", "EPERM", "giving the new file that list",   "",              0, S::sealed,   S::absent, 0600},
};
// clang-format on

constexpr uid_t SHUT_OUT = 65534; // a user the list names, who need not exist

// NAME with PLAIN, 0644, and a list that shuts one user out; false when the file system keeps no
// lists.
bool put_plain_with_list(const fs::path& root) {
    put_plain(root);
    return access_list::set((root / NAME).string(), access_list::shutting_out(SHUT_OUT));
}

void expect_state(const fs::path& path, State state, mode_t mode) {
    struct stat st {};
    const bool exists = lstat(path.c_str(), &st) == 0;
    switch (state) {
    case State::absent:
        EXPECT_FALSE(exists) << path.filename() << " exists";
        return;
    case State::unjudged:
        if (exists) {
            EXPECT_TRUE(S_ISREG(st.st_mode)) << path.filename();
        }
        return;
    case State::plain:
        ASSERT_TRUE(exists) << path.filename() << " is missing";
        EXPECT_EQ(read_file(path), PLAIN) << path.filename();
        break;
    case State::empty:
        ASSERT_TRUE(exists) << path.filename() << " is missing";
        EXPECT_EQ(read_file(path), "") << path.filename();
        break;
    case State::sealed: {
        ASSERT_TRUE(exists) << path.filename() << " is missing";
        const auto content = oracle::unseal(read_file(path), PASSWORD);
        ASSERT_TRUE(content.has_value()) << path.filename() << " is no container";
        EXPECT_EQ(*content, PLAIN) << path.filename();
        break;
    }
    }
    EXPECT_TRUE(S_ISREG(st.st_mode)) << path.filename();
    EXPECT_EQ(st.st_mode & 07777, mode) << path.filename();
}

void PrintTo(const Row& r, std::ostream* out) {
    *out << r.call << " (" << r.does << ")";
}

class FailedCall : public testing::TestWithParam<Row> {};

// One encrypting run with `fault`, and the seam's `seam_fault`, checked against the row.
void expect_row(const Row& row, const std::string& fault, const std::string& seam_fault = {}) {
    Scratch scratch;
    put_plain(scratch.root(), row.original_mode);
    const Result r = run(scratch.root(), fault, {}, TYPED, seam_fault);
    EXPECT_EQ(r.err, row.err);
    EXPECT_EQ(r.status, row.status);
    expect_state(scratch.root() / NAME, row.file, row.file_mode);
    expect_state(scratch.root() / TEMP, row.temp, TEMP_MODE);
    expect_state(scratch.root() / NEW, row.beside, row.beside_mode);
    for (const auto& entry : fs::directory_iterator(scratch.root())) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == NAME || name == TEMP || name == NEW) << "unexpected file " << name;
    }
}

TEST_P(FailedCall, KeepsTheData) {
    const Row& row = GetParam();
    expect_row(row, std::string(row.call) + ":" + row.error);
}

class FailedCallWithoutExchange : public testing::TestWithParam<Row> {};

TEST_P(FailedCallWithoutExchange, KeepsTheData) {
    const Row& row = GetParam();
    expect_row(row, std::string(row.call) + ":" + row.error, EXCHANGE_REFUSED);
}

class FailedCallByName : public testing::TestWithParam<Row> {};

TEST_P(FailedCallByName, KeepsTheData) {
    const Row& row = GetParam();
    expect_row(row, std::string(row.call) + ":" + row.error, UNNAMED_REFUSED);
}

class FailedCallInOrder : public testing::TestWithParam<Row> {};

TEST_P(FailedCallInOrder, KeepsTheData) {
    const Row& row = GetParam();
    expect_row(row, std::string(row.call) + ":" + row.error, IN_ORDER);
}

class FailedCallNotKept : public testing::TestWithParam<Row> {};

TEST_P(FailedCallNotKept, KeepsTheData) {
    const Row& row = GetParam();
    expect_row(row, std::string(row.call) + ":" + row.error, NOT_KEPT);
}

class FailedCallNamesWithFiles : public testing::TestWithParam<Row> {};

TEST_P(FailedCallNamesWithFiles, KeepsTheData) {
    const Row& row = GetParam();
    expect_row(row, std::string(row.call) + ":" + row.error, NAMES_WITH_FILES);
}

class Mend : public testing::TestWithParam<Row> {};

TEST_P(Mend, KeepsTheData) {
    const Row& row = GetParam();
    expect_row(row, row.call, row.seam_fault);
}

std::string row_name(const testing::TestParamInfo<Row>& info) {
    std::string name = info.param.call;
    std::replace(name.begin(), name.end(), ':', '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(Table, FailedCall, testing::ValuesIn(ROWS), row_name);
INSTANTIATE_TEST_SUITE_P(WithoutExchange, FailedCallWithoutExchange,
                         testing::ValuesIn(WITHOUT_EXCHANGE_ROWS), row_name);
INSTANTIATE_TEST_SUITE_P(ByName, FailedCallByName, testing::ValuesIn(BY_NAME_ROWS), row_name);
INSTANTIATE_TEST_SUITE_P(InOrder, FailedCallInOrder, testing::ValuesIn(IN_ORDER_ROWS), row_name);
INSTANTIATE_TEST_SUITE_P(NotKept, FailedCallNotKept, testing::ValuesIn(NOT_KEPT_ROWS), row_name);
INSTANTIATE_TEST_SUITE_P(NamesWithFiles, FailedCallNamesWithFiles,
                         testing::ValuesIn(NAMES_WITH_FILES_ROWS), row_name);
INSTANTIATE_TEST_SUITE_P(Mends, Mend, testing::ValuesIn(MEND_ROWS), [](const auto& info) {
    const Row& row = info.param;
    std::string name = row.seam_fault.empty() ? row.call : row.seam_fault + "," + row.call;
    std::replace_if(
        name.begin(), name.end(), [](char c) { return std::isalnum(c) == 0; }, '_');
    return name;
});

// The calls of the table's rows.
std::vector<std::string> calls_of(std::vector<Row>::const_iterator first,
                                  std::vector<Row>::const_iterator last) {
    std::vector<std::string> calls;
    for (; first != last; ++first) {
        calls.emplace_back(first->call);
    }
    return calls;
}

// The table covers every call the shim sees in a clean run, in their order, and that run
// succeeds.
TEST(FaultTable, CoversEveryCallOfACleanRun) {
    Scratch scratch;
    put_plain(scratch.root());
    const fs::path trace = scratch.root().string() + ".trace";
    const Result r = run(scratch.root(), "", trace);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    expect_state(scratch.root() / NAME, State::sealed, FILE_MODE);

    const std::vector<std::string> calls = calls_in(trace);
    fs::remove(trace);
    EXPECT_EQ(calls, calls_of(ROWS.begin(), ROWS.end()));
}

// A file long enough for the engine to share its blocks with worker threads: where the system
// refuses every worker, or every one after the first, the others share the refused ones' parts
// and the program's own thread does what is left. The run and its result are the same.
TEST(FaultTable, WorkersThatCannotStartLeaveTheRunAsItWas) {
    constexpr std::size_t SIZE = std::size_t{3} << 20;
    std::string plain;
    for (int line = 0; plain.size() < SIZE; ++line) {
        plain += "line " + std::to_string(line) + " of the long notes\n";
    }
    std::string expected;
    {
        Scratch scratch;
        std::ofstream(scratch.root() / NAME, std::ios::binary) << plain;
        ASSERT_EQ(run(scratch.root(), "").status, 0);
        expected = read_file(scratch.root() / NAME);
        ASSERT_EQ(oracle::unseal(expected, PASSWORD), plain);
    }
    for (const std::string fault : {"pthread_create:1+:EAGAIN", "pthread_create:2+:EAGAIN"}) {
        SCOPED_TRACE(fault);
        Scratch scratch;
        std::ofstream(scratch.root() / NAME, std::ios::binary) << plain;
        const fs::path trace = scratch.root().string() + ".trace";
        const Result r = run(scratch.root(), fault, trace);
        const std::vector<std::string> calls = calls_in(trace);
        fs::remove(trace);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(read_file(scratch.root() / NAME) == expected) << "not the clean run's result";
        // The refusal was met: the engine asked for its workers.
        EXPECT_NE(std::find(calls.begin(), calls.end(), "pthread_create:1"), calls.end());
    }
}

// A clean run with `seam_fault` refusing a step succeeds, with the table's calls up to `first`,
// the call of the step refused, which it never makes, and then `rows`' calls and no others.
void expect_calls_after_refusal(const std::string& seam_fault, const std::string& first,
                                const std::vector<Row>& rows) {
    Scratch scratch;
    put_plain(scratch.root());
    const fs::path trace = scratch.root().string() + ".trace";
    const Result r = run(scratch.root(), "", trace, TYPED, seam_fault);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    expect_state(scratch.root() / NAME, State::sealed, FILE_MODE);
    expect_state(scratch.root() / TEMP, State::absent, TEMP_MODE);
    expect_state(scratch.root() / NEW, State::absent, TEMP_MODE);
    const std::vector<std::string> calls = calls_in(trace);
    fs::remove(trace);
    const auto refused = std::find_if(ROWS.begin(), ROWS.end(),
                                      [&first](const Row& row) { return row.call == first; });
    ASSERT_NE(refused, ROWS.end());
    std::vector<std::string> expected = calls_of(ROWS.begin(), refused);
    for (const Row& row : rows) {
        expected.emplace_back(row.call);
    }
    EXPECT_EQ(calls, expected);
}

// With the exchange refused, the table's calls up to the exchange, then the rows without it.
TEST(FaultTable, WithoutExchangeCoversEveryCallAfterTheRefusal) {
    expect_calls_after_refusal(EXCHANGE_REFUSED, "renameat2:1", WITHOUT_EXCHANGE_ROWS);
}

// Where the file system logs in order, the table's calls up to the temp file's sync, which is
// never made, then the rows of that order.
TEST(FaultTable, InOrderCoversEveryCallAfterThePass) {
    expect_calls_after_refusal(IN_ORDER, "fsync:1", IN_ORDER_ROWS);
}

// Where the file system is in memory alone, the table's calls up to the temp file's sync, which
// is never made, then the rows of that way.
TEST(FaultTable, NotKeptCoversEveryCallAfterThePass) {
    expect_calls_after_refusal(NOT_KEPT, "fsync:1", NOT_KEPT_ROWS);
}

// Where a new file's sync puts its name on disk, the table's calls up to the temp file's first
// sync, then the rows of that way.
TEST(FaultTable, NamesWithFilesCoversEveryCallAfterThePass) {
    expect_calls_after_refusal(NAMES_WITH_FILES, "fsync:1", NAMES_WITH_FILES_ROWS);
}

// With the unnamed file refused, the table's calls up to the unnamed open, then the by-name rows.
TEST(FaultTable, ByNameCoversEveryCallAfterTheRefusal) {
    expect_calls_after_refusal(UNNAMED_REFUSED, "openat:4", BY_NAME_ROWS);
}

// Decrypting: a failure of the check before the pass leaves the container as it was.
class FailedDecryptionCall : public testing::TestWithParam<Row> {};

TEST_P(FailedDecryptionCall, KeepsTheData) {
    const Row& row = GetParam();
    Scratch scratch;
    put_sealed(scratch.root());
    const Result r =
        run(scratch.root(), std::string(row.call) + ":" + row.error, {}, TYPED_TO_DECRYPT);
    EXPECT_EQ(r.err, row.err);
    EXPECT_EQ(r.status, row.status);
    expect_state(scratch.root() / NAME, row.file, row.file_mode);
    expect_state(scratch.root() / TEMP, row.temp, TEMP_MODE);
}

INSTANTIATE_TEST_SUITE_P(Decryption, FailedDecryptionCall, testing::ValuesIn(DECRYPTION_ROWS),
                         row_name);

// A file with an access list: a failure to read or give the list clears the group's and the
// others' bits, so that the mask shuts out every entry; the result is in place.
class FailedAccessListCall : public testing::TestWithParam<Row> {};

TEST_P(FailedAccessListCall, NarrowsTheAccess) {
    const Row& row = GetParam();
    Scratch scratch;
    if (!put_plain_with_list(scratch.root())) {
        GTEST_SKIP() << "the scratch directory's file system keeps no access lists";
    }
    const Result r = run(scratch.root(), std::string(row.call) + ":" + row.error);
    EXPECT_EQ(r.err, row.err);
    EXPECT_EQ(r.status, row.status);
    expect_state(scratch.root() / NAME, row.file, row.file_mode);
    expect_state(scratch.root() / TEMP, row.temp, TEMP_MODE);
}

INSTANTIATE_TEST_SUITE_P(AccessList, FailedAccessListCall, testing::ValuesIn(ACCESS_LIST_ROWS),
                         row_name);

// A clean run on a file with a list makes the access list rows' calls and no others where a run
// on a file without one reads no list and drops the new file's: the list read just after the
// pass's sync of the directory (fsync:2), and given between the new file's group and its bits.
// The result has the same list: with the new file made unnamed; where the exchange is refused,
// made again after the deletion and given the list read before; and where the unnamed file is
// refused, by name, which gives its new file a record first.
TEST(FaultTable, AccessListAddsOnlyItsCopy) {
    struct Way {
        std::string seam_fault;
        const char* group; // the new file's group given, then its list, then its bits
        const char* bits;
        const char* list;
    };
    const Way ways[] = {
        {"", "fchown:1", "fchmod:2", "fsetxattr:2"},
        {EXCHANGE_REFUSED, "fchown:2", "fchmod:3", "fsetxattr:4"},
        {UNNAMED_REFUSED, "fchown:1", "fchmod:2", "fsetxattr:3"},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.seam_fault);
        Scratch scratch;
        if (!put_plain_with_list(scratch.root())) {
            GTEST_SKIP() << "the scratch directory's file system keeps no access lists";
        }
        const fs::path trace = scratch.root().string() + ".trace";
        const Result r = run(scratch.root(), "", trace, TYPED, way.seam_fault);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        expect_state(scratch.root() / NAME, State::sealed, FILE_MODE);
        EXPECT_EQ(access_list::of((scratch.root() / NAME).string()),
                  access_list::shutting_out(SHUT_OUT));
        const std::vector<std::string> calls = calls_in(trace);
        fs::remove(trace);
        const auto synced = std::find(calls.begin(), calls.end(), "fsync:2");
        ASSERT_NE(synced, calls.end());
        auto read = synced + 1;
        while (read != calls.end() && read->starts_with("fgetxattr:")) {
            ++read;
        }
        const auto group = std::find(read, calls.end(), way.group);
        const auto bits = std::find(read, calls.end(), way.bits);
        ASSERT_TRUE(group != calls.end() && bits != calls.end() && group < bits);
        std::vector<std::string> made(synced + 1, read);
        made.insert(made.end(), group + 1, bits);
        std::vector<std::string> rows = calls_of(ACCESS_LIST_ROWS.begin(), ACCESS_LIST_ROWS.end());
        rows.back() = way.list;
        EXPECT_EQ(made, rows);
    }
}

// Between the verify's last read and the pass's first, a clean decrypting run makes the calls
// the table has there (the lease taken after the dialogue, and its checks), then the decryption
// rows' calls, and no others.
TEST(FaultTable, DecryptionAddsOnlyTheCheck) {
    Scratch scratch;
    put_sealed(scratch.root());
    const fs::path trace = scratch.root().string() + ".trace";
    const Result r = run(scratch.root(), "", trace, TYPED_TO_DECRYPT);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(scratch.root() / NAME), PLAIN);
    const std::vector<std::string> calls = calls_in(trace);
    fs::remove(trace);
    const auto verify = std::find(calls.begin(), calls.end(), "read:6");
    const auto pass = std::find(calls.begin(), calls.end(), "fread:1");
    ASSERT_TRUE(verify != calls.end() && pass != calls.end() && verify < pass);
    const auto is = [](const char* call) {
        return [call](const Row& row) { return std::string(row.call) == call; };
    };
    const auto table_verify = std::find_if(ROWS.begin(), ROWS.end(), is("read:6"));
    const auto table_pass = std::find_if(ROWS.begin(), ROWS.end(), is("fread:1"));
    ASSERT_TRUE(table_verify != ROWS.end() && table_pass != ROWS.end() &&
                table_verify < table_pass);
    std::vector<std::string> rows = calls_of(table_verify + 1, table_pass);
    for (const Row& row : DECRYPTION_ROWS) {
        rows.emplace_back(row.call);
    }
    EXPECT_EQ(std::vector<std::string>(verify + 1, pass), rows);
}

// ---- faults by operation

// The operations a run of kalmo_faults makes of its seam, as "name" entries in order, with
// `seam_fault` failing the ones it names.
std::vector<std::string> operations_of(const fs::path& dir, const std::string& seam_fault) {
    const fs::path trace = dir.string() + ".seam";
    program_run::Options options;
    options.seam_fault = seam_fault;
    options.seam_trace = trace.string();
    const Result r = program_run::run_piped(dir, {NAME}, TYPED, options);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    std::ifstream log(trace);
    std::vector<std::string> operations;
    for (std::string name, count; log >> name >> count;) {
        operations.push_back(name);
    }
    fs::remove(trace);
    return operations;
}

bool makes(const std::vector<std::string>& run, const std::string& operation) {
    return std::find(run.begin(), run.end(), operation) != run.end();
}

// Every operation the suites fail by name is one a clean run makes, unnamed or, with the unnamed
// creation refused, by name, so that a renamed operation shows here; refusing the unnamed
// creation makes the run take the way by name (the rename that never replaces), not another;
// and there the look at the name just after the rename is the one the suites count it as.
// Refusing the exchange makes the run delete the named file and then name its new file, that
// naming the link_unnamed the suites count it as.
TEST(FaultPoints, EveryNamedOperationIsOneARunMakes) {
    Scratch scratch;
    put_plain(scratch.root());
    const std::vector<std::string> unnamed = operations_of(scratch.root(), "");
    expect_state(scratch.root() / NAME, State::sealed, FILE_MODE);
    fs::remove(scratch.root() / NAME);
    put_plain(scratch.root());
    const std::vector<std::string> by_name =
        operations_of(scratch.root(), fault_points::UNNAMED_REFUSED);
    expect_state(scratch.root() / NAME, State::sealed, FILE_MODE);
    fs::remove(scratch.root() / NAME);
    put_plain(scratch.root());
    const std::vector<std::string> without_exchange =
        operations_of(scratch.root(), fault_points::EXCHANGE_REFUSED);
    expect_state(scratch.root() / NAME, State::sealed, FILE_MODE);
    for (const std::string& operation : fault_points::NAMED) {
        EXPECT_TRUE(makes(unnamed, operation) || makes(by_name, operation)) << operation;
    }
    EXPECT_TRUE(makes(unnamed, fault_points::LINK_UNNAMED));
    EXPECT_TRUE(makes(unnamed, fault_points::EXCHANGE));
    EXPECT_FALSE(makes(unnamed, fault_points::RENAME_WITHOUT_REPLACING));
    EXPECT_TRUE(makes(by_name, fault_points::RENAME_WITHOUT_REPLACING));
    EXPECT_FALSE(makes(by_name, fault_points::LINK_UNNAMED));
    EXPECT_FALSE(makes(by_name, fault_points::EXCHANGE));
    const auto renamed =
        std::find(by_name.begin(), by_name.end(), fault_points::RENAME_WITHOUT_REPLACING);
    ASSERT_TRUE(renamed != by_name.end() && renamed + 1 != by_name.end());
    EXPECT_EQ(*(renamed + 1), fault_points::STATUS_AT);
    EXPECT_EQ(std::count(by_name.begin(), renamed + 2, fault_points::STATUS_AT),
              fault_points::NEW_NAME_LOOKED_AT);
    // Without the exchange: the side name's link before the deletion, the naming after it.
    const auto deleted = std::find(without_exchange.begin(), without_exchange.end(), "remove_name");
    ASSERT_NE(deleted, without_exchange.end());
    EXPECT_EQ(std::count(without_exchange.begin(), deleted, fault_points::LINK_UNNAMED),
              fault_points::LINK_AFTER_DELETION - 1);
    EXPECT_EQ(std::count(deleted, without_exchange.end(), fault_points::LINK_UNNAMED), 1);
    EXPECT_FALSE(makes(without_exchange, fault_points::RENAME_WITHOUT_REPLACING));
}

// An operation failed by name fails that step whatever the C library's calls around it: every
// naming of an unnamed file refused as not supported, under the side name and after the
// deletion, takes the way by name; and the deletion of the original failed, under the side name
// after the exchange or under its name where the exchange is refused, keeps the file as it was
// under its name, with the reason named, and nothing beside it.
TEST(FaultPoints, AFailedOperationFailsItsStep) {
    Scratch scratch;
    put_plain(scratch.root());
    const std::vector<std::string> refused =
        operations_of(scratch.root(), fault_points::LINK_UNNAMED + ":1+:not_supported");
    expect_state(scratch.root() / NAME, State::sealed, FILE_MODE);
    EXPECT_FALSE(program_run::name_exists(scratch.root() / TEMP));
    EXPECT_FALSE(program_run::name_exists(scratch.root() / NEW));
    EXPECT_EQ(std::count(refused.begin(), refused.end(), fault_points::LINK_UNNAMED), 2);
    EXPECT_FALSE(makes(refused, fault_points::EXCHANGE));
    EXPECT_TRUE(makes(refused, fault_points::RENAME_WITHOUT_REPLACING));

    for (const std::string& order : {std::string(), fault_points::EXCHANGE_REFUSED + ","}) {
        SCOPED_TRACE(order);
        fs::remove(scratch.root() / NAME);
        put_plain(scratch.root());
        program_run::Options undeletable;
        undeletable.seam_fault = order + "remove_name:1:permission";
        const Result r = program_run::run_piped(scratch.root(), {NAME}, TYPED, undeletable);
        EXPECT_EQ(r.err, CANT_WRITE_FILE + reason(NAME, EACCES));
        EXPECT_EQ(r.status, 1);
        expect_state(scratch.root() / NAME, State::plain, FILE_MODE);
        EXPECT_FALSE(program_run::name_exists(scratch.root() / TEMP));
        EXPECT_FALSE(program_run::name_exists(scratch.root() / NEW));
    }
}

} // namespace
