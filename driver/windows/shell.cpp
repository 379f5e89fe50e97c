// The advice commands for PowerShell, the shell of a Windows console. Each name is given
// literally: as a -LiteralPath or a -NewName, which take no wildcards, between single quotes,
// in which nothing is expanded, with every quote in it doubled (PowerShell takes the typographic
// single quotes for quotes too). Rename-Item never replaces a file; where the result is to
// replace what its name holds, that is deleted first.
#include "driver/shell.hpp"

#include "driver/directory.hpp"

#include <array>
#include <string_view>

namespace driver::shell {

namespace {

// The characters PowerShell ends a single-quoted string at, in UTF-8: ' and U+2018 to U+201B.
constexpr std::array<std::string_view, 5> QUOTES = {"'", "\u2018", "\u2019", "\u201A", "\u201B"};

std::string quoted(const std::string& name) {
    std::string text = "'";
    for (std::size_t at = 0; at < name.size();) {
        std::size_t length = 1;
        for (const std::string_view quote : QUOTES) {
            if (name.compare(at, quote.size(), quote) == 0) {
                length = quote.size();
                text.append(quote); // doubled: the quote itself
                break;
            }
        }
        text.append(name, at, length);
        at += length;
    }
    return text + "'";
}

// Both names are of one directory: the new name is the last part of `to`.
std::string rename_item(const std::string& from, const std::string& to) {
    return "Rename-Item -LiteralPath " + quoted(from) + " -NewName " +
           quoted(last_component(to.c_str()));
}

} // namespace

std::string rename_command(bool ask, const std::string& from, const std::string& to) {
    if (ask) {
        return rename_item(from, to);
    }
    return "Remove-Item -LiteralPath " + quoted(to) + " -ErrorAction Ignore; " +
           rename_item(from, to);
}

std::string delete_command(const std::string& name) {
    return "Remove-Item -LiteralPath " + quoted(name);
}

} // namespace driver::shell
