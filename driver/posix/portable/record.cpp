// No record where the system keeps no extended attributes in a way POSIX names: a leftover is
// judged by its name, owner, lock and bytes alone.
#include "driver/system.hpp"

#include "driver/record.hpp"

namespace driver {

void write_record(sys::File /*fd*/, const char* /*name*/, const sys::Status& /*original*/) {}

void drop_record(sys::File /*fd*/) {}

std::optional<Origin> read_record(sys::File /*fd*/) {
    return std::nullopt;
}

} // namespace driver
