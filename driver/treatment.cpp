// One file's treatment, from its name to the deletion of its temporary file.
#include "cipher/des.hpp"
#include "driver/console.hpp"
#include "driver/dialogue.hpp"
#include "driver/directory.hpp"
#include "driver/driver.hpp"
#include "driver/lease.hpp"
#include "driver/leftover.hpp"
#include "driver/progress.hpp"
#include "driver/replace.hpp"
#include "driver/system.hpp"
#include "filepass/filepass.hpp"
#include "filepass/judge.hpp"

#include <string>

namespace driver {

using filepass::job;
using sys::File;
using sys::NO_FILE;
using sys::Status;

namespace {

// The named file deleted once a whole copy has a name of its own and the name still names the
// file as it was read; then `made`, the whole unnamed new file, named, or, with made -1, the
// copy-back made (unnamed first unless `unnamed` is false: the system refused such files).
// With the ending signals held back.
FileResult replace_held(const Status& original, File made, bool unnamed) {
    const char* temp = job.temp_name.c_str();
    if (!temp_is_named(original)) {
        if (made != NO_FILE) {
            sys::close_file(made); // unnamed: it goes with its descriptor
        }
        drop_files();
        return fatal(Message::cant_write, temp);
    }
    if (!unchanged(original)) {
        if (made != NO_FILE) {
            sys::close_file(made);
        }
        drop_files();
        report(Message::changed, job.file_name);
        return UNCHANGED;
    }
    if (!delete_original()) {
        if (made != NO_FILE) {
            sys::close_file(made);
        }
        drop_files();
        return fatal(Message::cant_write, job.file_name);
    }
    disarm_temp(); // the temporary file may now hold the only copy
    drop_lease();
    made = made != NO_FILE ? name_made(original, made) : copy_back(original, unnamed);
    if (made == NO_FILE) {
        report(Message::cant_write, job.file_name); // with the copy-back's reason
        // Advice to rename holds only while the temporary name holds the copy.
        const bool named = temp_is_named(original);
        close_stream(job.output);
        close_input();
        return named ? advise_own_result(job.file_name, temp) : FATAL;
    }
    return finish(made);
}

FileResult put_in_place(const Status& original) {
    // The new file is made whole first, unnamed, while the name still names the file, so that
    // the name is missing only between its deletion and the new file's naming. Where there is
    // no room for it beside the temporary file, the named file goes first, as where no file can
    // be made unnamed.
    File made = NO_FILE;
    const Made early = make_unnamed(original, made);
    if (early == Made::failed) {
        drop_files();
        report(Message::io_error, job.file_name);
        return UNCHANGED;
    }
    hold_ending_signals();
    const FileResult result =
        replace_held(original, early == Made::done ? made : NO_FILE, early != Made::refused);
    release_ending_signals();
    return result;
}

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

} // namespace driver
