// One file's treatment, from its name to the deletion of its temporary file: run_file takes the
// steps in order, each giving back an Outcome, and report_outcome alone turns the outcome into
// messages and the run's status; no step prints.
//
// The states a file passes through, what is on disk in each, and what a run after a kill there
// says (an ending signal before the deletion deletes the temporary file instead):
//   nothing made     the file as it was.                              (nothing: it goes again)
//   temp made        the file as it was; TEMP, empty or partial, locked, with its record naming
//                    the file as it is.  ("FILE is as it was; TEMP is left ...: move it away")
//   pass done        the same, TEMP whole and on disk with its name (where the file system
//                    logs in order, once the new file's sync is done).         (the same)
//   new file whole   the same; the new file unnamed (it goes with the process) or, by name,
//                    TEMP.new, which the file's next run deletes.               (the same)
// Where the file system can exchange two names (unnamed new file):
//   beside           the same; the new file whole under TEMP.new, its record naming the file,
//                    which the file's next run deletes.                         (the same)
//   exchanged        the result under the name, the original under TEMP.new; TEMP a copy of
//                    the result. From the check before the exchange on, the ending signals are
//                    held back until the outcome is told. ("TEMP is a copy of FILE ...: delete
//                    it"; that run deletes the original under TEMP.new, known by TEMP's record)
//   original deleted the result under the name; TEMP a copy of it.             (the same)
// Where it cannot (or the new file is made by name, or there is no room for it beside TEMP):
//   original deleted the name missing; TEMP the whole result. From the check before the
//                    deletion on, the ending signals are held back until the outcome is told.
//                    ("Can't read FILE." and "TEMP holds the finished result ...: rename it")
//   new file named   the result under the name, synced; TEMP a copy of it.
//                    ("TEMP is a copy of FILE ...: delete it")
// Then, either way:
//   cleaned up       the result under the name alone.                   (nothing: it goes again)
// Where the file system logs in order, the exchange and the deletions reach the disk with the
// next file's sync there, or the one sync of each file system before the run ends.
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

using sys::File;
using sys::NO_FILE;
using sys::Status;

// What became of one file, for report_outcome to tell. done: replaced. end_of_input: the
// dialogue ended first. unreadable_directory: the file's directory could not be held. refused:
// the file could not be opened and held (why; for a missing file, what its temporary name holds,
// in `leftover`). leftover: something stands under the temporary name (`leftover`).
// cant_write_temp: the temporary file could not be made, or given back its name.
// wrong_password: the file is no container under the key. io_error: the pass, its sync or the
// new file beside the file failed, the file untouched. changed: the file changed during the run.
// cant_delete: the named file could not be deleted. copy_back_failed: the new file could not be
// made after the deletion; `result_in_temp` when the temporary name holds the result, and
// `name_taken` when another file stands under the name. stranded: the new file took the name by
// an exchange, and what it swapped out could not be swapped back after a failure: the temporary
// file, a copy of the result, is kept for the next run to tell.
struct Outcome {
    enum class Kind {
        done,
        end_of_input,
        unreadable_directory,
        refused,
        leftover,
        cant_write_temp,
        wrong_password,
        io_error,
        changed,
        cant_delete,
        copy_back_failed,
        stranded,
    };
    Kind kind = Kind::done;
    Refusal why = Refusal::unreadable;
    Judged leftover{};
    bool result_in_temp = false;
    bool name_taken = false;
    // The system's reason for the failure, for the line after the message that reports it.
    Reason reason{};
    // From the check before the deletion on, the ending signals are held back until the outcome
    // is told: a signal that came meanwhile ends the run once the user can read what became of
    // the file.
    bool signals_held = false;
};

using Kind = Outcome::Kind;

namespace {

// A step's failure, with the reason the job keeps for it.
Outcome failed(const FileJob& job, Kind kind) {
    return {.kind = kind, .reason = job.reason};
}

// The named file deleted once a whole copy has a name of its own and the name still names the
// file as it was read; then `made`, the whole unnamed new file, named, or, with made -1, the
// copy-back made (unnamed first unless `unnamed` is false: the system refused such files).
// With the ending signals held back.
Outcome replace_held(FileJob& job, const Status& original, File made, bool unnamed) {
    Outcome outcome{.signals_held = true};
    if (!temp_on_disk(job)) {
        outcome.kind = Kind::io_error;
    } else if (!temp_is_named(job, original)) {
        outcome.kind = Kind::cant_write_temp;
    } else if (!unchanged(job, original)) {
        outcome.kind = Kind::changed;
    } else if (!delete_original(job)) {
        outcome.kind = Kind::cant_delete;
    }
    if (outcome.kind != Kind::done) {
        outcome.reason = job.reason;
        if (made != NO_FILE) {
            sys::close_file(made); // unnamed: it goes with its descriptor
        }
        drop_files(job);
        return outcome;
    }
    disarm_temp(); // the temporary file may now hold the only copy
    drop_lease();
    job.short_of_room = false;
    made = made != NO_FILE ? name_made(job, original, made) : copy_back(job, original, unnamed);
    if (made == NO_FILE && job.short_of_room && sys::sync_directory()) {
        // Short of room: the original's blocks are let go, once its deletion is on disk (so that
        // no power cut can bring it back on blocks the new file then holds), for one more try.
        // What the new file needs of it, its status and its access list, was read before.
        close_input(job);
        job.short_of_room = false;
        made = copy_back(job, original, unnamed);
    }
    if (made == NO_FILE) {
        // The copy-back's reason is the one to tell. Advice to rename holds only while the
        // temporary name holds the copy, and never over a file that stands under the name.
        outcome.kind = Kind::copy_back_failed;
        outcome.reason = job.reason;
        outcome.result_in_temp = temp_is_named(job, original);
        outcome.name_taken = outcome.result_in_temp && name_taken_by_another(job);
        close_stream(job.output);
        close_input(job);
        return outcome;
    }
    finish(job, made);
    return outcome;
}

// The whole unnamed new file exchanged with the file under the name (swap_in), where the system
// can do that, else put in place by replace_held. With the ending signals held back.
Outcome swap_held(FileJob& job, const Status& original, File made) {
    Outcome outcome{.signals_held = true};
    if (!temp_is_named(job, original)) {
        outcome.kind = Kind::cant_write_temp;
    } else if (!unchanged(job, original)) {
        outcome.kind = Kind::changed;
    } else {
        switch (swap_in(job, original, made)) {
        case Swap::done:
            drop_lease();
            finish(job, made);
            return outcome;
        case Swap::cannot_link:
            // It takes the file's name itself: whole on disk first.
            if (!made_on_disk(job, made)) {
                outcome.kind = Kind::io_error;
                break;
            }
            return replace_held(job, original, made, true);
        case Swap::cannot_exchange:
            sys::close_file(made); // deleted again
            return replace_held(job, original, NO_FILE, true);
        case Swap::changed:
            outcome.kind = Kind::changed;
            break;
        case Swap::failed:
            outcome.kind = Kind::io_error;
            break;
        case Swap::cant_delete:
            outcome.kind = Kind::cant_delete;
            break;
        case Swap::stranded:
            // The result is under the name; the temporary file, a copy of it, stays, so that
            // the file's next run says so and deletes what the exchange left beside it.
            outcome.kind = Kind::stranded;
            outcome.reason = job.reason;
            sys::close_file(made); // on disk
            disarm_temp();
            close_stream(job.output);
            close_input(job);
            return outcome;
        }
    }
    outcome.reason = job.reason;
    sys::close_file(made); // deleted, unnamed, or under the name and on disk
    drop_files(job);
    return outcome;
}

// The new file is made whole first, unnamed, while the name still names the file, so that the
// name is missing only between its deletion and the new file's naming. Where there is no room
// for it beside the temporary file, the named file goes first, as where no file can be made
// unnamed. Returns with the ending signals held once past the new file (see Outcome).
Outcome put_in_place(FileJob& job, const Status& original) {
    File made = NO_FILE;
    job.access = sys::read_access(sys::file_of(job.input));
    const Made early = make_unnamed(job, original, made, true);
    if (early == Made::failed) {
        drop_files(job);
        return failed(job, Kind::io_error);
    }
    hold_ending_signals();
    if (early == Made::done) {
        return swap_held(job, original, made);
    }
    return replace_held(job, original, NO_FILE, early != Made::refused);
}

// The reason the system gave for the pass's or the judgement's failure: about the file where its
// read failed, about its directory, where the temporary file is, where a write failed.
Reason pass_failure(const char* name, const filepass::Failure& failure) {
    return {failure.in_output ? directory_name(name) : std::string(name), failure.error};
}

// The file, once its directory is held: from its opening to the deletion of its temporary file,
// step by step.
Outcome treat_file(FileJob& job, const char* name, const char* temp) {
    sys::Status original;
    Outcome refusal{Kind::refused};
    job.input = open_input(job, name, original, refusal.why);
    if (job.input == nullptr) {
        if (refusal.why == Refusal::missing) {
            refusal.leftover = judge_orphan(name, temp);
            clear_beside_leftover(job, temp, refusal.leftover.kind);
        } else if (refusal.why == Refusal::busy) {
            refusal.leftover = {Leftover::busy};
        }
        refusal.reason = job.reason;
        return refusal;
    }
    if (Judged leftover = judge_leftover(name, temp, sys::file_of(job.input));
        leftover.kind != Leftover::none) {
        clear_beside_leftover(job, temp, leftover.kind);
        close_input(job);
        return {.kind = Kind::leftover, .leftover = std::move(leftover)};
    }
    job.output = create_temp(job, temp, original);
    if (job.output == nullptr) {
        close_input(job);
        return failed(job, Kind::cant_write_temp);
    }

    if (obtain_password(name) != 0) {
        wipe_passwords();
        drop_files(job);
        return {Kind::end_of_input};
    }
    switch (hold_input(job, original)) {
    case Held::held:
        break;
    case Held::open_elsewhere:
        wipe_passwords();
        drop_files(job);
        return {.kind = Kind::refused, .why = Refusal::open_elsewhere};
    case Held::changed:
        wipe_passwords();
        drop_files(job);
        return {Kind::changed};
    }
    // The key serves the check and the pass alone: it is wiped as soon as they are done.
    cipher::set_key(accepted_key());
    wipe_passwords();

    // A file that cannot be a container under this key would lose bytes in the pass.
    if (job.encrypt == 0) {
        const filepass::Result verdict = filepass::judge_container(job.input);
        if (verdict.status != filepass::CONTAINER_ACCEPTED) {
            cipher::wipe_key();
            drop_files(job);
            if (verdict.status == filepass::CONTAINER_REFUSED) {
                return {Kind::wrong_password};
            }
            return {.kind = Kind::io_error, .reason = pass_failure(name, verdict.failure)};
        }
    }

    start_progress(name);
    const filepass::Result pass = filepass::cipher_file(job);
    cipher::wipe_key();
    if (pass.status != 0) {
        drop_files(job);
        return {.kind = Kind::io_error, .reason = pass_failure(name, pass.failure)};
    }
    // The pass's output, and its name, must be on disk before the named file may go: now, or,
    // where the file system logs in order, with the new file's sync.
    if (secure_temp(job) != 0) {
        drop_files(job);
        return failed(job, Kind::io_error);
    }
    return put_in_place(job, original);
}

// The advice after the message about the file, on what stands under the temporary name; and the
// fatal outcome.
FileResult advise(const char* name, const char* temp, const Judged& leftover) {
    switch (leftover.kind) {
    case Leftover::busy:
        return fatal(Message::busy, name);
    case Leftover::in_use:
        return fatal(Message::temp_in_use, temp);
    case Leftover::finished:
        return fatal(Message::finished_elsewhere, temp, name);
    case Leftover::copy:
        return fatal(Message::copy_left, temp, name);
    case Leftover::other:
        return fatal(Message::as_it_was, name, temp);
    case Leftover::foreign:
        return fatal(Message::foreign_temp, temp, sys::user_name(leftover.owner).c_str());
    case Leftover::other_file: {
        const std::string other = directory_part(temp) + leftover.for_file;
        return fatal(Message::left_for_other_file, temp, other.c_str());
    }
    case Leftover::none:
    case Leftover::own_name:
        break;
    }
    return FATAL;
}

// What became of the file, told: its messages and advice, and the run's outcome for it.
FileResult report_outcome(const char* name, const char* temp, const Outcome& outcome) {
    switch (outcome.kind) {
    case Kind::done:
        return DONE;
    case Kind::end_of_input:
        return fatal(Message::end_of_input, name);
    case Kind::unreadable_directory: {
        // The directory as the user would name it: the name's directory part, or "./".
        const std::string part = directory_part(name);
        return fatal(Message::cant_read, part.empty() ? "./" : part.c_str(), outcome.reason);
    }
    case Kind::refused:
        if (outcome.why == Refusal::open_elsewhere || outcome.why == Refusal::locked_elsewhere) {
            // Left as it is; the run goes on.
            report(outcome.why == Refusal::open_elsewhere ? Message::open_elsewhere
                                                          : Message::locked_elsewhere,
                   name);
            return UNCHANGED;
        }
        report(Message::cant_read, name, outcome.reason);
        return advise(name, temp, outcome.leftover);
    case Kind::leftover:
        report(Message::would_overwrite, temp);
        return advise(name, temp, outcome.leftover);
    case Kind::cant_write_temp:
        return fatal(Message::cant_write, temp, outcome.reason);
    case Kind::wrong_password:
        report(Message::wrong_password, name);
        return UNCHANGED;
    case Kind::io_error:
        report(Message::io_error, name, outcome.reason);
        return UNCHANGED;
    case Kind::changed:
        report(Message::changed, name);
        return UNCHANGED;
    case Kind::cant_delete:
    case Kind::stranded: // the next run tells the temporary file a copy, and cleans up
        return fatal(Message::cant_write, name, outcome.reason);
    case Kind::copy_back_failed:
        report(Message::cant_write, name, outcome.reason); // the copy-back's reason
        if (!outcome.result_in_temp) {
            return FATAL;
        }
        // Never advice to rename over a file that stands under the name.
        return outcome.name_taken ? fatal(Message::name_taken, temp, name)
                                  : fatal(Message::finished_here, temp, name);
    }
    return FATAL;
}

// The steps before the file's own: the mode asked, the directory held.
Outcome begin_file(FileJob& job, const char* name) {
    const long mode = ask_mode(name);
    if (mode == END_OF_INPUT) {
        return {Kind::end_of_input};
    }
    job.encrypt = static_cast<int>(mode);
    // Every name of this file is looked up in its directory as it is now, whatever the path's
    // directories are called later in the run.
    sys::Error error;
    const Hold hold = hold_directory(name, error);
    const Reason reason{directory_name(name), error.code};
    switch (hold) {
    case Hold::held:
        break;
    case Hold::unreadable:
        return {.kind = Kind::unreadable_directory, .reason = reason};
    case Hold::missing:
    case Hold::refused:
        return {.kind = Kind::refused, .reason = reason};
    }
    return {Kind::done};
}

} // namespace

FileResult run_file(const char* name) {
    FileJob job;
    job.file_name = name;
    job.temp_name = temp_name_for(name);
    const char* temp = job.temp_name.c_str();
    const Outcome begun = begin_file(job, name);
    if (begun.kind != Kind::done) {
        return report_outcome(name, temp, begun);
    }
    const Outcome outcome = treat_file(job, name, temp);
    end_progress();
    const FileResult result = report_outcome(name, temp, outcome);
    if (outcome.signals_held) {
        release_ending_signals();
    }
    release_directory();
    return result;
}

} // namespace driver
