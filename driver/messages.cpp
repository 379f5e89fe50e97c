#include "driver/messages.hpp"

#include "driver/console.hpp"

#include <array>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace driver {

namespace {

// Indexed by Message.
constexpr std::array<const char*, 7> MESSAGE_FORMATS = {
    "Usage: kalmo <filename> [filename] ...\n",
    "Can't read %s.\n",
    "%s would be overwritten.\n",
    "Can't write %s.\n",
    "%s: I/O Error -- File unchanged\n",
    "%s: End of input -- File unchanged\n",
    "%s: Wrong password or not encrypted -- File unchanged\n",
};

} // namespace

void report(Message message, const char* name) {
    const std::string shown = shown_name(STDERR_FILENO, name);
    // A message that cannot be written has nowhere else to go; the status still tells.
    (void)std::fprintf(stderr, MESSAGE_FORMATS[static_cast<std::size_t>(message)], shown.c_str());
}

FileResult fatal(Message message, const char* name) {
    report(message, name);
    return {true, EXIT_FATAL};
}

} // namespace driver
