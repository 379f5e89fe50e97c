// The advice commands for a POSIX shell, each name between single quotes. A rename never moves
// into a directory that stands under the target name (mv -T: anyone may make one there in a
// shared directory, and its owner would then have the file), and one that must not replace a
// file asks first (mv -i).
#include "driver/shell.hpp"

namespace driver::shell {

namespace {

// `name` between single quotes for a POSIX shell; a single quote in it as '\''.
std::string shell_quoted(const std::string& name) {
    std::string quoted = "'";
    for (const char c : name) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

} // namespace

std::string rename_command(bool ask, const std::string& from, const std::string& to) {
    return std::string("mv ") + (ask ? "-i " : "") + "-T -- " + shell_quoted(from) + " " +
           shell_quoted(to);
}

std::string delete_command(const std::string& name) {
    return "rm -- " + shell_quoted(name);
}

} // namespace driver::shell
