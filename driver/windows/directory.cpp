// The held directory on Windows: opened without sharing deletion, so that neither it nor any
// directory above it can be renamed or deleted while it is held, and every name of the file is
// its path's directory part and the name's last component. '\', '/' and a drive's ':' end a
// directory's part of a path.
#include "driver/directory.hpp"

#include "driver/windows/native.hpp"

#include <cerrno>
#include <cstring>
#include <string>

namespace driver {

namespace {

sys::File directory_fd = sys::NO_FILE;
std::string directory_prefix;

constexpr char HERE[] = ".";
constexpr char SEPARATORS[] = "\\/:";
constexpr char DRIVE_SEPARATOR = ':';

// Where the last separator of a path is, or npos.
std::size_t last_separator(const std::string& path) {
    return path.find_last_of(SEPARATORS);
}

bool is_separator(char c) {
    return c != '\0' && std::strchr(SEPARATORS, c) != nullptr;
}

} // namespace

std::string directory_name(const char* path) {
    const std::string whole(path);
    const std::size_t at = last_separator(whole);
    if (at == std::string::npos) {
        return HERE;
    }
    // A drive ("C:name") and a root ("\name", "C:\name") keep their separator: without it
    // they would name another directory.
    if (whole[at] == DRIVE_SEPARATOR || at == 0 || (at == 2 && whole[1] == DRIVE_SEPARATOR)) {
        return whole.substr(0, at + 1);
    }
    return whole.substr(0, at);
}

Hold hold_directory(const char* path, sys::Error& error) {
    release_directory();
    error = {};
    const std::wstring directory = native::wide(directory_name(path).c_str());
    // Listing the directory is enough to hold it; backup semantics open a directory at all.
    auto* const handle =
        CreateFileW(directory.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        error = native::error_of(code);
        if (error.code == ENOENT || error.code == ENOTDIR || code == ERROR_INVALID_NAME) {
            error = {sys::Fault::missing, error.code == ENOTDIR ? ENOTDIR : ENOENT};
            return Hold::missing;
        }
        return Hold::refused;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(handle, &info) == 0 ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        (void)CloseHandle(handle);
        error = {sys::Fault::missing, ENOTDIR};
        return Hold::missing;
    }
    const sys::File fd = native::file_on(handle, true);
    if (fd == sys::NO_FILE) {
        error = {sys::Fault::other, errno}; // file_on, a call of the C run-time's
        return Hold::refused;
    }
    directory_fd = fd;
    directory_prefix = directory_part(path);
    return Hold::held;
}

sys::File held_directory() {
    return directory_fd;
}

void release_directory() {
    if (directory_fd != sys::NO_FILE) {
        sys::close_file(directory_fd); // opened for listing only
        directory_fd = sys::NO_FILE;
    }
    directory_prefix.clear();
}

std::string directory_part(const char* path) {
    const std::string whole(path);
    const std::size_t at = last_separator(whole);
    return at == std::string::npos ? std::string() : whole.substr(0, at + 1);
}

const char* last_component(const char* path) {
    const char* last = nullptr;
    for (const char* at = path; *at != '\0'; ++at) {
        if (is_separator(*at)) {
            last = at;
        }
    }
    if (last == nullptr) {
        return path;
    }
    return last[1] == '\0' ? HERE : last + 1;
}

namespace native {

const std::string& held_part() {
    return directory_prefix;
}

} // namespace native

} // namespace driver
