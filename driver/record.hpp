#pragma once
// A small record kept on a temporary file where the file system keeps extended attributes: the
// last component of the name of the file it was made for, and that file's identity as the run
// found it (inode, size, modification time). A later run reads it to tell whose a leftover is,
// and whether the file beside it is still the one it was made from.
#include "driver/system.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace driver {

struct Origin {
    std::string name;     // the last component of the file's name
    std::uint64_t id = 0; // the file's number on its device
    std::uint64_t size = 0;
    sys::Time modified;
};

// Writes the record of `name`, whose status is `original`, on the temporary file open as fd.
// Where the file system keeps no such attribute nothing is written; nothing here fails a run.
void write_record(sys::File fd, const char* name, const sys::Status& original);

// Drops the record from the file open as fd, where it has one: a file that takes the file's
// name keeps none. Nothing here fails a run.
void drop_record(sys::File fd);

// The record on the file open as fd, if it has one that reads whole.
std::optional<Origin> read_record(sys::File fd);

// Whether `file` is the file the record was made from, as it was then.
inline bool is_origin(const Origin& origin, const sys::Status& file) {
    return file.id == origin.id && file.size == origin.size && file.modified == origin.modified;
}

} // namespace driver
