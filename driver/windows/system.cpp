// The driver's calls of the system on Windows. A File is a descriptor of the C run-time on a
// native handle, so that the pass's streams sit on it; every call here goes to the handle.
// Files carry no mode bits: access is the list (access.cpp), the temporary file's and the new
// file's made the user's alone when they are created. Files have no owner number either: every
// file counts as the run's user's.
#include "driver/system.hpp"

#include "driver/directory.hpp"
#include "driver/faults.hpp"
#include "driver/windows/native.hpp"

#include <aclapi.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <lmcons.h>
#include <sddl.h>
#include <string>
#include <vector>

namespace driver::sys {

namespace {

using native::handle_of;
using native::held_path;
using native::last_error;

constexpr std::size_t COPY_BLOCK_SIZE = std::size_t{1} << 20;
// The bits a file is shown with: the owner's, read-only where the file is.
constexpr unsigned OWNER_READ_WRITE = 0600;
constexpr unsigned OWNER_READ = 0400;
// The one user number every file is shown with; not root's, which is 0.
constexpr std::uint32_t THE_USER = 1;
// A lock's byte, far past any end of file, so that the lock keeps no one from reading the data.
constexpr DWORD LOCK_OFFSET_HIGH = 0x7FFFFFFF;
// FILETIME counts 100 ns from 1601; time_t seconds from 1970.
constexpr std::int64_t TICKS_PER_SECOND = 10'000'000;
constexpr std::int64_t NANOSECONDS_PER_TICK = 100;
constexpr std::int64_t SECONDS_1601_TO_1970 = 11'644'473'600;
constexpr int HIGH_SHIFT = 32;
// The most one positional read asks for.
constexpr std::size_t READ_AT_MOST = std::size_t{1} << 30;
// FileDispositionInfoEx, which the headers name only for builds that require Windows 10 RS1:
// older systems refuse it, and the rename that stands in for it is taken there.
constexpr auto DISPOSITION_EX = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);

std::int64_t ticks_of(LARGE_INTEGER time) {
    return time.QuadPart;
}

Time time_of(std::int64_t ticks) {
    return {ticks / TICKS_PER_SECOND - SECONDS_1601_TO_1970,
            static_cast<long>((ticks % TICKS_PER_SECOND) * NANOSECONDS_PER_TICK)};
}

std::uint64_t joined(DWORD high, DWORD low) {
    return (static_cast<std::uint64_t>(high) << HIGH_SHIFT) | low;
}

Done done_if(bool succeeded) {
    return succeeded ? DONE_OK : Done{last_error()};
}

Done status_of_handle(HANDLE handle, Status& status) {
    BY_HANDLE_FILE_INFORMATION info{};
    FILE_BASIC_INFO basic{};
    if (GetFileInformationByHandle(handle, &info) == 0 ||
        GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) == 0) {
        return {last_error()};
    }
    status.device = info.dwVolumeSerialNumber;
    status.id = joined(info.nFileIndexHigh, info.nFileIndexLow);
    status.size = joined(info.nFileSizeHigh, info.nFileSizeLow);
    status.modified = time_of(ticks_of(basic.LastWriteTime));
    status.changed = time_of(ticks_of(basic.ChangeTime));
    const DWORD attributes = info.dwFileAttributes;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        status.kind = Kind::link;
    } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        status.kind = Kind::directory;
    } else {
        status.kind = GetFileType(handle) == FILE_TYPE_DISK ? Kind::regular : Kind::other;
    }
    status.permissions =
        (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? OWNER_READ : OWNER_READ_WRITE;
    status.owner = THE_USER;
    status.group = THE_USER;
    return DONE_OK;
}

// A security descriptor that lets the run's user alone in, inherited from nowhere.
class OwnerOnly {
  public:
    OwnerOnly() {
        HANDLE token = nullptr;
        DWORD size = 0;
        if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) == 0) {
            return;
        }
        (void)GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        user_.resize(size);
        const bool known =
            size > 0 && GetTokenInformation(token, TokenUser, user_.data(), size, &size) != 0;
        (void)CloseHandle(token);
        if (!known) {
            return;
        }
        PSID sid = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;
        acl_.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid));
        auto* acl = reinterpret_cast<ACL*>(acl_.data());
        ready_ =
            InitializeAcl(acl, static_cast<DWORD>(acl_.size()), ACL_REVISION) != 0 &&
            AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid) != 0 &&
            InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) != 0 &&
            SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) != 0 &&
            SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED) != 0;
        attributes_.nLength = sizeof attributes_;
        attributes_.lpSecurityDescriptor = &descriptor_;
        attributes_.bInheritHandle = FALSE;
    }
    // Null where the user could not be known: the file then gets the directory's list.
    SECURITY_ATTRIBUTES* attributes() { return ready_ ? &attributes_ : nullptr; }

  private:
    std::vector<char> user_;
    std::vector<char> acl_;
    SECURITY_DESCRIPTOR descriptor_{};
    SECURITY_ATTRIBUTES attributes_{};
    bool ready_ = false;
};

// The name a file deleted through its handle has until its last handle closes, where the file
// system keeps the name of a deleted file until then: `FILE.kalmo-deleted`, or, where a run killed
// in that instant left one, `FILE.kalmo-deleted.2` and on.
std::string away_name(const char* name, int turn) {
    constexpr char AWAY_SUFFIX[] = ".kalmo-deleted";
    std::string away = std::string(last_component(name)) + AWAY_SUFFIX;
    if (turn > 1) {
        away += '.' + std::to_string(turn);
    }
    return away;
}

// How many away names are tried before the deletion is given up.
constexpr int AWAY_TURNS = 100;

// Renames the file open as `handle` to `name` in its directory, never over another file.
bool rename_handle(HANDLE handle, const std::string& name) {
    const std::wstring target = held_path(name.c_str());
    const std::size_t bytes = sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t);
    std::vector<char> buffer(bytes, '\0');
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = FALSE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
    std::memcpy(rename->FileName, target.c_str(), rename->FileNameLength + sizeof(wchar_t));
    return SetFileInformationByHandle(handle, FileRenameInfo, rename, static_cast<DWORD>(bytes)) !=
           0;
}

// Deletes the file open as `handle` and named `name` through it: its name goes at once where the
// file system deletes as POSIX does; elsewhere it is first renamed out of the way to a free away
// name, so that its own name is free at once, and deleted when the last handle closes. A file
// that cannot be marked for deletion is given its name back, so that a failure leaves it where
// it was.
Done delete_through(HANDLE handle, const char* name) {
    FILE_DISPOSITION_INFO_EX now{FILE_DISPOSITION_FLAG_DELETE |
                                 FILE_DISPOSITION_FLAG_POSIX_SEMANTICS};
    if (SetFileInformationByHandle(handle, DISPOSITION_EX, &now, sizeof now) != 0) {
        return DONE_OK;
    }
    for (int turn = 1; turn <= AWAY_TURNS; ++turn) {
        if (!rename_handle(handle, away_name(name, turn))) {
            const DWORD error = GetLastError();
            if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
                continue; // left by a run killed in that instant: it stays as it is
            }
            return {native::error_of(error)};
        }
        FILE_DISPOSITION_INFO later{TRUE};
        if (SetFileInformationByHandle(handle, FileDispositionInfo, &later, sizeof later) != 0) {
            return DONE_OK;
        }
        const Error refused = last_error();
        (void)rename_handle(handle, last_component(name));
        return {refused};
    }
    return {last_error()}; // every away name taken: the last refusal is the reason
}

// Opens a name of the held directory, never through a link.
HANDLE open_held(const char* name, DWORD access, DWORD share, DWORD disposition,
                 SECURITY_ATTRIBUTES* attributes) {
    return CreateFileW(
        held_path(name).c_str(), access, share, attributes, disposition,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

} // namespace

Done status_of(File file, Status& status) {
    if (Error injected; fault_due("status_of", injected)) {
        return {injected};
    }
    return status_of_handle(handle_of(file), status);
}

Done status_at(const char* name, Status& status) {
    if (Error injected; fault_due("status_at", injected)) {
        return {injected};
    }
    auto* const handle =
        open_held(name, FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return {last_error()};
    }
    const Done known = status_of_handle(handle, status);
    (void)CloseHandle(handle);
    return known;
}

// With the right to delete it through this handle and to read its list; shared with every
// other opening, writers too: the lease (lease.cpp) keeps writers out.
Opened open_for_reading(const char* name) {
    if (Error injected; fault_due("open_for_reading", injected)) {
        return {NO_FILE, injected};
    }
    auto* const handle =
        open_held(name, GENERIC_READ | DELETE | READ_CONTROL,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return {NO_FILE, last_error()};
    }
    return {native::file_on(handle, true)};
}

Done end_nonblocking(File /*file*/) {
    if (Error injected; fault_due("end_nonblocking", injected)) {
        return {injected};
    }
    return DONE_OK; // opening never blocks here
}

// Owner-only whatever `mode` is; others may read it (another run judges a leftover by its bytes)
// and delete it, as the deletion of a file still open needs.
Opened create_new(const char* name, unsigned /*mode*/) {
    if (Error injected; fault_due("create_new", injected)) {
        return {NO_FILE, injected};
    }
    OwnerOnly owner_only;
    auto* const handle =
        open_held(name, GENERIC_READ | GENERIC_WRITE | DELETE | READ_CONTROL | WRITE_DAC,
                  FILE_SHARE_READ | FILE_SHARE_DELETE, CREATE_NEW, owner_only.attributes());
    if (handle == INVALID_HANDLE_VALUE) {
        return {NO_FILE, last_error()};
    }
    return {native::file_on(handle, false)};
}

// Every file has a name from its creation on.
Opened create_unnamed(unsigned /*mode*/) {
    if (Error injected; fault_due("create_unnamed", injected)) {
        return {NO_FILE, injected};
    }
    return {NO_FILE, {Fault::not_supported, ENOSYS}};
}

Done link_unnamed(File /*file*/, const char* /*name*/) {
    if (Error injected; fault_due("link_unnamed", injected)) {
        return {injected};
    }
    return {{Fault::not_supported, ENOSYS}};
}

// MoveFileExW without MOVEFILE_REPLACE_EXISTING never replaces a file.
Done rename_without_replacing(const char* from, const char* to) {
    if (Error injected; fault_due("rename_without_replacing", injected)) {
        return {injected};
    }
    return done_if(MoveFileExW(held_path(from).c_str(), held_path(to).c_str(), 0) != 0);
}

// No exchange of two names that a program can ask of Windows in one step here: the new file
// takes the name after the original's deletion.
Done exchange(const char* /*first*/, const char* /*second*/) {
    if (Error injected; fault_due("exchange", injected)) {
        return {injected};
    }
    return {{Fault::not_supported, ENOSYS}};
}

Done remove_name(const char* name, File file) {
    if (Error injected; fault_due("remove_name", injected)) {
        return {injected};
    }
    return delete_through(handle_of(file), name);
}

void discard(const char* name, const Status& identity, File file) {
    Status open;
    Status named;
    if (!status_of(file, open) || !same_file(open, identity) || !status_at(name, named) ||
        !same_file(named, identity)) {
        return; // nothing else may be deleted instead
    }
    auto* const handle = handle_of(file);
    if (!delete_through(handle, name)) {
        FILE_END_OF_FILE_INFO empty{};
        if (SetFileInformationByHandle(handle, FileEndOfFileInfo, &empty, sizeof empty) != 0) {
            (void)FlushFileBuffers(handle); // nothing more can be done for it
        }
    }
}

void close_file(File file) {
    (void)_close(file);
}

Done sync(File file) {
    if (Error injected; fault_due("sync", injected)) {
        return {injected};
    }
    return done_if(FlushFileBuffers(handle_of(file)) != 0);
}

// Windows has no way to put a directory on disk by itself: its names go with the file
// system's journal.
Done sync_directory() {
    if (Error injected; fault_due("sync_directory", injected)) {
        return {injected};
    }
    return DONE_OK;
}

// Its syncs are of files alone, and no file is made without a name (create_unnamed): each step
// is synced on its own, and nothing is left to the run's end.
Durability durability() {
    return Durability::step_by_step;
}

// Windows has no request to start writing out alone.
void start_write_out(File /*file*/) {}

// Windows writes a file's data out only by flushing it: the sync itself.
Done write_out(File file) {
    if (Error injected; fault_due("write_out", injected)) {
        return {injected};
    }
    return done_if(FlushFileBuffers(handle_of(file)) != 0);
}

File keep_file_system() {
    return NO_FILE;
}

Done sync_file_system(File /*file*/) {
    if (Error injected; fault_due("sync_file_system", injected)) {
        return {injected};
    }
    return DONE_OK;
}

// The list given at creation, or the original's (access.cpp), is the file's access.
Done set_mode(File /*file*/, unsigned /*mode*/, unsigned /*widest*/) {
    if (Error injected; fault_due("set_mode", injected)) {
        return {injected};
    }
    return DONE_OK;
}

Locking try_lock(File file, bool shared) {
    if (Error injected; fault_due("try_lock", injected)) {
        return {injected.fault == Fault::busy ? Lock::held_elsewhere : Lock::failed, injected};
    }
    OVERLAPPED where{};
    where.OffsetHigh = LOCK_OFFSET_HIGH;
    const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (shared ? 0 : LOCKFILE_EXCLUSIVE_LOCK);
    if (LockFileEx(handle_of(file), flags, 0, 1, 0, &where) != 0) {
        return {Lock::locked};
    }
    const DWORD error = GetLastError();
    if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) {
        return {Lock::held_elsewhere, native::error_of(error)};
    }
    return {Lock::failed, native::error_of(error)};
}

// The lock is on a byte far past any file's end, which only runs lock: whoever holds it is one.
bool held_by_a_run(File /*file*/) {
    return true;
}

Opened reopen_for_reading(File file) {
    if (Error injected; fault_due("reopen_for_reading", injected)) {
        return {NO_FILE, injected};
    }
    auto* const handle = ReOpenFile(handle_of(file), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
    if (handle == INVALID_HANDLE_VALUE) {
        return {NO_FILE, last_error()};
    }
    return {native::file_on(handle, true)};
}

namespace {

// All `count` bytes written at the handle's position.
Done write_whole(HANDLE out, const char* bytes, std::size_t count) {
    for (std::size_t put = 0; put < count;) {
        constexpr std::size_t MOST = 1U << 30;
        DWORD n = 0;
        if (WriteFile(out, bytes + put, static_cast<DWORD>(std::min(count - put, MOST)), &n,
                      nullptr) == 0) {
            return {last_error()};
        }
        if (n == 0) {
            return {{Fault::io, 0}}; // a write that takes nothing would take nothing again
        }
        put += n;
    }
    return DONE_OK;
}

} // namespace

Done copy_file(File from, File to, std::uint64_t /*device*/) {
    if (Error injected; fault_due("copy_file", injected)) {
        return {injected};
    }
    static std::array<char, COPY_BLOCK_SIZE> block;
    auto* const in = handle_of(from);
    auto* const out = handle_of(to);
    LARGE_INTEGER start{};
    if (SetFilePointerEx(in, start, nullptr, FILE_BEGIN) == 0) {
        return {last_error()};
    }
    for (;;) {
        DWORD got = 0;
        if (ReadFile(in, block.data(), static_cast<DWORD>(block.size()), &got, nullptr) == 0) {
            return {last_error()};
        }
        if (got == 0) {
            return DONE_OK;
        }
        if (const Done put = write_whole(out, block.data(), got); !put) {
            return put;
        }
    }
}

Done write_bytes(File file, const void* bytes, std::size_t count) {
    if (Error injected; fault_due("write_bytes", injected)) {
        return {injected};
    }
    return write_whole(handle_of(file), static_cast<const char*>(bytes), count);
}

// A read at an offset moves a handle's position here: it is put back after.
long read_at(File file, void* bytes, std::size_t count, std::uint64_t offset) {
    auto* const handle = handle_of(file);
    LARGE_INTEGER zero{};
    LARGE_INTEGER position{};
    if (SetFilePointerEx(handle, zero, &position, FILE_CURRENT) == 0) {
        return -1;
    }
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> HIGH_SHIFT);
    DWORD got = 0;
    // A short read, as the caller takes it, where more is asked than a DWORD or a long holds.
    const BOOL read =
        ReadFile(handle, bytes, static_cast<DWORD>(std::min(count, READ_AT_MOST)), &got, &at);
    const DWORD error = GetLastError();
    (void)SetFilePointerEx(handle, position, nullptr, FILE_BEGIN);
    if (read == 0) {
        return error == ERROR_HANDLE_EOF ? 0 : -1;
    }
    return static_cast<long>(got);
}

Done duplicate_onto(File file, File onto) {
    if (Error injected; fault_due("duplicate_onto", injected)) {
        return {injected};
    }
    if (_dup2(file, onto) == 0) {
        return DONE_OK;
    }
    return {{Fault::other, errno}}; // the C run-time's call, which sets errno
}

std::FILE* stream_on(File file, const char* mode, Error& error) {
    if (fault_due("stream_on", error)) {
        return nullptr;
    }
    std::FILE* stream = _fdopen(file, mode);
    error = stream != nullptr ? Error{} : Error{Fault::other, errno}; // as _dup2
    return stream;
}

Done flush(std::FILE* stream) {
    if (Error injected; fault_due("flush", injected)) {
        return {injected};
    }
    if (std::fflush(stream) == 0) {
        return DONE_OK;
    }
    return {{Fault::io, errno}}; // the C run-time's call, which sets errno
}

File file_of(std::FILE* stream) {
    return _fileno(stream);
}

// The run-time's stream keeps what it has not written between its base and its pointer.
void drop_unwritten(std::FILE* stream) {
    stream->_ptr = stream->_base;
    stream->_cnt = 0;
}

std::uint32_t user() {
    return THE_USER;
}

std::string user_name(std::uint32_t /*user*/) {
    std::array<wchar_t, UNLEN + 1> name{};
    DWORD size = name.size();
    if (GetUserNameW(name.data(), &size) != 0) {
        return native::narrow(name.data());
    }
    return "user " + std::to_string(THE_USER);
}

// No crash dialog and no error box: a crash ends the run at once.
void keep_memory_private() {
    (void)SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
}

} // namespace driver::sys
