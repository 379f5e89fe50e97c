// The seam's calls that Linux alone gives (a file made with no name and named after, a file
// opened afresh by its descriptor, the rename that never replaces, the exchange of two names), on
// a POSIX system without them: each is not supported, so the driver makes its new file under the
// name itself, once the named file is gone, and copies from the descriptor that wrote the
// temporary file.
#include "driver/faults.hpp"
#include "driver/system.hpp"

#include <cerrno>

namespace driver::sys {

namespace {

constexpr Error NOT_HERE{Fault::not_supported, ENOSYS};

} // namespace

Opened create_unnamed(unsigned /*mode*/) {
    if (Error injected; fault_due("create_unnamed", injected)) {
        return {NO_FILE, injected};
    }
    return {NO_FILE, NOT_HERE};
}

Done link_unnamed(File /*file*/, const char* /*name*/) {
    if (Error injected; fault_due("link_unnamed", injected)) {
        return {injected};
    }
    return {NOT_HERE};
}

Done rename_without_replacing(const char* /*from*/, const char* /*to*/) {
    if (Error injected; fault_due("rename_without_replacing", injected)) {
        return {injected};
    }
    return {NOT_HERE};
}

Done exchange(const char* /*first*/, const char* /*second*/) {
    if (Error injected; fault_due("exchange", injected)) {
        return {injected};
    }
    return {NOT_HERE};
}

Opened reopen_for_reading(File /*file*/) {
    if (Error injected; fault_due("reopen_for_reading", injected)) {
        return {NO_FILE, injected};
    }
    return {NO_FILE, NOT_HERE};
}

} // namespace driver::sys
