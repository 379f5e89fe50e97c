#pragma once
// A small record kept on a temporary file where the file system keeps extended attributes: the
// last component of the name of the file it was made for, and that file's identity as the run
// found it (inode, size, modification time). A later run reads it to tell whose a leftover is,
// and whether the file beside it is still the one it was made from.
#include <optional>
#include <string>
#include <sys/stat.h>

namespace driver {

struct Origin {
    std::string name; // the last component of the file's name
    ino_t inode = 0;
    off_t size = 0;
    time_t modified_seconds = 0;
    long modified_nanoseconds = 0;
};

// Writes the record of `name`, whose status is `original`, on the temporary file open as fd.
// Where the file system keeps no such attribute nothing is written; nothing here fails a run.
void write_record(int fd, const char* name, const struct stat& original);

// Drops the record from the file open as fd, where it has one: a file that takes the file's
// name keeps none. Nothing here fails a run.
void drop_record(int fd);

// The record on the file open as fd, if it has one that reads whole.
std::optional<Origin> read_record(int fd);

// Whether `file` is the file the record was made from, as it was then.
bool is_origin(const Origin& origin, const struct stat& file);

} // namespace driver
