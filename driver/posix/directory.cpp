#include "driver/directory.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace driver {

namespace {

// The held directory of the file being treated: every call on a name looks the name up here,
// and so does the ending signals' handler when it deletes the temporary file, which is why it is
// file-scope rather than handed to each call.
int directory_fd = -1;

// The working directory, held from the first file named in it to the end of the run: "." is the
// same directory however its path is renamed meanwhile, so the files of a run named there share
// one descriptor of it.
int here_fd = -1;

constexpr char HERE[] = ".";

} // namespace

std::string directory_name(const char* path) {
    const std::string whole(path);
    const std::size_t slash = whole.rfind('/');
    if (slash == std::string::npos) {
        return HERE;
    }
    return slash == 0 ? "/" : whole.substr(0, slash);
}

Hold hold_directory(const char* path, sys::Error& error) {
    release_directory();
    error = {};
    const std::string directory = directory_name(path);
    const bool here = directory == HERE;
    if (here && here_fd >= 0) {
        directory_fd = here_fd;
        return Hold::held;
    }
    const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        directory_fd = fd;
        here_fd = here ? fd : here_fd;
        return Hold::held;
    }
    const int code = errno;
    error = {code == ENOENT   ? sys::Fault::missing
             : code == EACCES ? sys::Fault::permission
                              : sys::Fault::other,
             code};
    if (code == ENOENT || code == ENOTDIR) {
        return Hold::missing;
    }
    // A directory that can be searched but not read opens for a path alone; syncing it cannot be
    // done through such a descriptor, so the file is not treated there.
    if (code == EACCES) {
        const int path_fd = open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (path_fd >= 0) {
            (void)close(path_fd); // only asked whether it is there
            return Hold::unreadable;
        }
    }
    return Hold::refused;
}

sys::File held_directory() {
    return directory_fd;
}

void release_directory() {
    if (directory_fd >= 0 && directory_fd != here_fd) {
        (void)close(directory_fd); // opened for reading only
    }
    directory_fd = -1;
}

std::string directory_part(const char* path) {
    const std::string whole(path);
    const std::size_t slash = whole.rfind('/');
    return slash == std::string::npos ? std::string() : whole.substr(0, slash + 1);
}

const char* last_component(const char* path) {
    const char* slash = std::strrchr(path, '/');
    if (slash == nullptr) {
        return path;
    }
    return slash[1] == '\0' ? HERE : slash + 1;
}

} // namespace driver
