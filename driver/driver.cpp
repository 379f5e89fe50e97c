#include "driver/driver.hpp"

#include "cipher/des.hpp"
#include "driver/console.hpp"
#include "driver/dialogue.hpp"
#include "driver/directory.hpp"
#include "driver/leftover.hpp"
#include "driver/progress.hpp"
#include "driver/replace.hpp"
#include "driver/system.hpp"
#include "filepass/filepass.hpp"
#include "filepass/judge.hpp"

#include <algorithm>
#include <cstring>

namespace driver {

using filepass::job;

std::string temp_name_for(const char* file_name) {
    std::string last(last_component(file_name));
    last.erase(std::min(last.find('.'), last.size()));
    return directory_part(file_name) + last + TEMP_SUFFIX;
}

namespace {

// The reason the system gave for the pass's or the judgement's failure: about the file where its
// read failed, about its directory, where the temporary file is, where a write failed.
void note_pass_failure(const char* name) {
    const filepass::Failure failure = filepass::last_failure();
    note_reason(failure.in_output ? directory_name(name) : std::string(name), failure.error);
}

// The file, once its directory is held: from its opening to the deletion of its temporary file.
FileResult treat_file(const char* name, const char* temp);

} // namespace

FileResult run_file(const char* name) {
    forget_reason();
    job.file_name = name;
    job.temp_name = temp_name_for(name);
    const char* temp = job.temp_name.c_str();

    const long mode = ask_mode(name);
    if (mode == END_OF_INPUT) {
        return fatal(Message::end_of_input, name);
    }
    job.encrypt = static_cast<int>(mode);

    // Every name of this file is looked up in its directory as it is now, whatever the path's
    // directories are called later in the run.
    const Hold hold = hold_directory(name);
    if (hold != Hold::held) {
        note_reason(directory_name(name), errno);
    }
    switch (hold) {
    case Hold::held:
        break;
    case Hold::unreadable: {
        // The directory as the user would name it: the name's directory part, or "./".
        const std::string part = directory_part(name);
        return fatal(Message::cant_read, part.empty() ? "./" : part.c_str());
    }
    case Hold::missing:
    case Hold::refused:
        return fatal(Message::cant_read, name);
    }
    const FileResult result = treat_file(name, temp);
    release_directory();
    return result;
}

namespace {

FileResult treat_file(const char* name, const char* temp) {
    sys::Status original;
    Refusal why = Refusal::unreadable;
    job.input = open_input(name, original, why);
    if (job.input == nullptr) {
        return refused(name, temp, why);
    }
    const Leftover leftover = judge_leftover(name, temp, sys::file_of(job.input));
    if (leftover != Leftover::none) {
        close_input();
        report(Message::would_overwrite, temp);
        return advise(name, temp, leftover);
    }
    job.output = create_temp(temp, original);
    if (job.output == nullptr) {
        close_input();
        return fatal(Message::cant_write, temp);
    }

    if (obtain_password() != 0) {
        wipe_passwords();
        drop_files();
        return fatal(Message::end_of_input, name);
    }
    // The key serves the check and the pass alone: it is wiped as soon as they are done.
    cipher::set_key(accepted_key());
    wipe_passwords();

    // A file that cannot be a container under this key would lose bytes in the pass.
    if (job.encrypt == 0) {
        const int verdict = filepass::judge_container();
        if (verdict != filepass::CONTAINER_ACCEPTED) {
            note_pass_failure(name);
            cipher::wipe_key();
            drop_files();
            report(verdict == filepass::CONTAINER_REFUSED ? Message::wrong_password
                                                          : Message::io_error,
                   name);
            return UNCHANGED;
        }
    }

    start_progress(name);
    int result = filepass::cipher_file();
    cipher::wipe_key();
    if (result != 0) {
        note_pass_failure(name);
    }
    // The pass's output, and its name, must be on disk before the named file may go.
    if (result == 0) {
        result = secure_temp();
    }
    if (result != 0) {
        end_progress();
        drop_files();
        report(Message::io_error, name);
        return UNCHANGED;
    }
    const FileResult replaced = put_in_place(original);
    end_progress();
    return replaced;
}

} // namespace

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
        if (result.fatal) {
            return result.status;
        }
        if (result.status != EXIT_DONE) {
            status = result.status;
        }
    }
    return status;
}

} // namespace driver
