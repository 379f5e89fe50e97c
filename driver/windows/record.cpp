// No record on Windows: a temporary file's leftover is judged by its bytes alone.
#include "driver/record.hpp"

namespace driver {

void write_record(sys::File /*fd*/, const char* /*name*/, const sys::Status& /*original*/) {}

void drop_record(sys::File /*fd*/) {}

std::optional<Origin> read_record(sys::File /*fd*/) {
    return std::nullopt;
}

} // namespace driver
