// Handles, names and error codes for the Windows files of the driver.
#include "driver/windows/native.hpp"

#include "driver/directory.hpp"

#include <cerrno>
#include <fcntl.h>
#include <io.h>

namespace driver::native {

// Translates between the C run-time's side (descriptors, UTF-8 names, errno) and what Windows
// calls take and give (handles, UTF-16 names, error codes). A handle given to file_on belongs to
// the descriptor from then on; handle_of only borrows it back. Names go through held_path, whose
// directory part hold_directory sets beforehand.
HANDLE handle_of(sys::File file) {
    // The run-time hands a handle out as an intptr_t.
    return reinterpret_cast<HANDLE>(_get_osfhandle(file)); // NOLINT(performance-no-int-to-ptr)
}

sys::File file_on(HANDLE handle, bool read_only) {
    const int flags = _O_BINARY | (read_only ? _O_RDONLY : _O_RDWR);
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags);
    // No descriptor took the handle over, so it is closed here and the caller has nothing to free
    // either way.
    if (fd < 0) {
        (void)CloseHandle(handle);
        errno = EMFILE;
        return sys::NO_FILE;
    }
    return fd;
}

std::wstring wide(const char* utf8) {
    // With -1 the count includes the ending zero: "é.c" gives 4, an empty name 1, so 0 means
    // failure.
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
    if (length <= 0) {
        return {};
    }
    std::wstring text(static_cast<std::size_t>(length), L'\0');
    (void)MultiByteToWideChar(CP_UTF8, 0, utf8, -1, text.data(), length);
    text.pop_back(); // the ending zero
    return text;
}

std::string narrow(const wchar_t* utf16) {
    const int length = WideCharToMultiByte(CP_UTF8, 0, utf16, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 0) {
        return {};
    }
    std::string text(static_cast<std::size_t>(length), '\0');
    (void)WideCharToMultiByte(CP_UTF8, 0, utf16, -1, text.data(), length, nullptr, nullptr);
    text.pop_back(); // the ending zero
    return text;
}

int errno_of(DWORD error) {
    switch (error) {
    case ERROR_SUCCESS:
        return 0;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME:
        return ENOENT;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    // These causes become one here, so try_lock and take_lease look at the system's code itself.
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_PRIVILEGE_NOT_HELD:
        return EACCES;
    case ERROR_DIRECTORY:
        return ENOTDIR;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_CANT_RESOLVE_FILENAME:
        return ELOOP;
    case ERROR_WRITE_PROTECT:
        return EROFS;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_INVALID_HANDLE:
        return EBADF;
    case ERROR_TOO_MANY_OPEN_FILES:
        return EMFILE;
    case ERROR_INVALID_PARAMETER:
        return EINVAL;
    // cannot_at_all tests for this value: a code listed here reads as unsupported, not as failed.
    case ERROR_NOT_SUPPORTED:
    case ERROR_CALL_NOT_IMPLEMENTED:
    case ERROR_INVALID_FUNCTION:
        return ENOSYS;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
        return EPIPE;
    default:
        return EIO;
    }
}

sys::Error error_of(DWORD error) {
    using sys::Fault;
    Fault fault = Fault::other;
    switch (error) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        fault = Fault::no_room;
        break;
    case ERROR_NOT_SUPPORTED:
    case ERROR_CALL_NOT_IMPLEMENTED:
    case ERROR_INVALID_FUNCTION:
        fault = Fault::not_supported;
        break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        fault = Fault::exists;
        break;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        fault = Fault::missing;
        break;
    case ERROR_CANT_RESOLVE_FILENAME:
        fault = Fault::link;
        break;
    // Another program's open or lock: told apart from a refusal of the user's rights.
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        fault = Fault::busy;
        break;
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
        fault = Fault::permission;
        break;
    default:
        break;
    }
    return {fault, errno_of(error)};
}

sys::Error last_error() {
    return error_of(GetLastError());
}

bool failed() {
    // Call it straight after the failure, since another system call may overwrite the last error.
    errno = errno_of(GetLastError());
    return false;
}

std::wstring held_path(const char* name) {
    // With "src\a.c" held, "src\b.c" and "b.c" both give "src\b.c".
    return wide((held_part() + last_component(name)).c_str());
}

} // namespace driver::native
