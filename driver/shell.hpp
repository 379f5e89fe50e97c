#pragma once
// The commands an advice line shows, for the shell a user of this platform types them into: each
// name given as it is, so that the command means that name whatever it holds.
#include <string>

namespace driver::shell {

// Renames `from` to `to`; with `ask`, never over a file that `to` names.
std::string rename_command(bool ask, const std::string& from, const std::string& to);

// Deletes `name`.
std::string delete_command(const std::string& name);

} // namespace driver::shell
