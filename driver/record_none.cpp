// No record, where the system keeps no extended attributes in a way the program can name
// (Windows, and the portable POSIX forms): a leftover is judged by its name, owner, lock and bytes.
#include "driver/system.hpp"

#include "driver/record.hpp"

namespace driver {

void write_record(sys::File /*fd*/, const char* /*name*/, const sys::Status& /*original*/) {}

void drop_record(sys::File /*fd*/) {}

std::optional<Origin> read_record(sys::File /*fd*/) {
    return std::nullopt;
}

} // namespace driver
