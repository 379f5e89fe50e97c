#pragma once
// A temporary file, open for binary reading and writing, removed when it is closed: tmpfile(),
// except on Windows, whose C library makes that file in the root directory of the current
// drive, which a user may not write to. There it is a name of this process's own in the user's
// temporary directory, opened to be deleted on closing.
#include <cstdio>
#ifdef _WIN32
#include <fcntl.h>
#include <filesystem>
#include <io.h>
#include <process.h>
#include <string>
#include <sys/stat.h>
#endif

namespace scratch {

inline std::FILE* file() {
#ifdef _WIN32
    static unsigned made = 0;
    const std::filesystem::path directory = std::filesystem::temp_directory_path();
    const std::string stem = "kalmo-test-" + std::to_string(_getpid()) + "-";
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string path = (directory / (stem + std::to_string(made++))).string();
        const int fd = _open(path.c_str(), _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY | _O_TEMPORARY,
                             _S_IREAD | _S_IWRITE);
        if (fd >= 0) {
            return _fdopen(fd, "w+b");
        }
    }
    return nullptr;
#else
    return std::tmpfile();
#endif
}

} // namespace scratch
