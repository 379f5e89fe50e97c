#include "driver/driver.hpp"

#include "driver/console.hpp"
#include "driver/directory.hpp"
#include "driver/durable.hpp"
#include "driver/replace.hpp"
#include "driver/system.hpp"

#include <algorithm>
#include <cstring>

namespace driver {

std::string temp_name_for(const char* file_name) {
    std::string last(last_component(file_name));
    last.erase(std::min(last.find('.'), last.size()));
    return directory_part(file_name) + last + TEMP_SUFFIX;
}

int run(int argc, char** argv) {
    sys::keep_memory_private();
    set_up_console(discard_armed_temp);
    // Alone, these two are requests; among file names, or spelt ./--help, they are names.
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        return print_help();
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        return print_version();
    }
    if (argc < 2) {
        report(Message::usage, "");
        return EXIT_FATAL;
    }
    int status = EXIT_DONE;
    for (int i = 1; i < argc; ++i) {
        const FileResult result = run_file(argv[i]);
        if (result.status != EXIT_DONE) {
            status = result.status;
        }
        if (result.fatal) {
            break;
        }
    }
    // What the files' own steps left to the end put on disk, before the status says they are done.
    if (Reason failure; !sync_file_systems_kept(failure)) {
        report(Message::cant_write, failure.about.c_str(), failure);
        return EXIT_FATAL;
    }
    return status;
}

} // namespace driver
