#include "driver/replace.hpp"

#include "driver/console.hpp"
#include "driver/directory.hpp"
#include "driver/durable.hpp"
#include "driver/lease.hpp"
#include "driver/leftover.hpp"
#include "driver/record.hpp"
#include "driver/system.hpp"
#include "filepass/filepass.hpp"

#include <array>
#include <chrono>
#include <csignal>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

namespace driver {

namespace {

using sys::Done;
using sys::File;
using sys::NO_FILE;
using sys::Status;

constexpr unsigned PERMISSION_BITS = 0777;
// Large stream buffers keep the system calls off the per-byte cost of a big file.
constexpr std::size_t STREAM_BUFFER_SIZE = std::size_t{1} << 16;
// A file created by name may be locked for a moment by another run's look at it; the lock is
// tried again this often, for at most this long.
constexpr std::chrono::milliseconds LOCK_RETRY_STEP{10};
constexpr int LOCK_TRIES = 200;
// Appended to the temporary name, the name a new file made by name has until it is whole.
constexpr char NEW_SUFFIX[] = ".new";

// The buffers of the pass's two streams; each serves one stream at a time, the stream being
// closed before the next file opens its own.
std::array<char, STREAM_BUFFER_SIZE> input_buffer;
std::array<char, STREAM_BUFFER_SIZE> temp_buffer;

// The temporary file as the signal handler sees it: its name in the held directory, identity
// and descriptor, and whether it is still the run's to delete (armed), which it is from its
// creation until the named file is deleted or the temporary file is.
std::array<char, sys::NAME_ROOM> armed_name{};
Status armed_identity;
File armed_fd = NO_FILE;
volatile sig_atomic_t armed = 0;

// A failure the system gives no reason for (two files told apart, a lock another holds).
constexpr Done NO_REASON{{sys::Fault::other, 0}};

// Keeps the reason for a failed call on the held directory or on a file the run made in it, about
// the directory, or for one on the named file or its name, about the file (see Reason), for
// the message that reports the failure. Each gives the call's result back.
Done made_ok(FileJob& job, Done done) {
    if (!done) {
        job.reason = {directory_name(job.file_name), done.error.code};
        job.short_of_room = done.error.fault == sys::Fault::no_room;
    }
    return done;
}

Done named_ok(FileJob& job, Done done) {
    if (!done) {
        job.reason = {job.file_name, done.error.code};
        job.short_of_room = done.error.fault == sys::Fault::no_room;
    }
    return done;
}

// How the held directory's file system puts changes on disk, asked once a file.
sys::Durability durability(FileJob& job) {
    if (!job.durability) {
        job.durability = sys::durability();
    }
    return *job.durability;
}

// Whether the file system puts names and records on disk in the order they change (or keeps
// nothing across a power cut): no step needs a sync of its own to come after another.
bool names_in_order(FileJob& job) {
    const sys::Durability kind = durability(job);
    return kind == sys::Durability::in_order || kind == sys::Durability::not_kept;
}

// A sync that only a power cut needs, and so none on a file system in memory alone.
Done sync_file(FileJob& job, File fd) {
    return durability(job) == sys::Durability::not_kept ? sys::DONE_OK : sys::sync(fd);
}

Done sync_names(FileJob& job) {
    return durability(job) == sys::Durability::not_kept ? sys::DONE_OK : sys::sync_directory();
}

// The run's own new file under the file's name deleted again, or, where it cannot be, emptied
// and remembered as the run's own, so that the advice does not take it for another's file.
void discard_under_name(FileJob& job, const Status& made, File fd) {
    sys::discard(job.file_name, made, fd);
    if (Status there; sys::status_at(job.file_name, there) && sys::same_file(there, made)) {
        job.emptied_under_name = made;
    }
}

// A lock's outcome as a call's result: done where the file is locked.
Done locked(const sys::Locking& lock) {
    return lock == sys::Lock::locked ? sys::DONE_OK : Done{lock.error};
}

// The new file's access, before any byte is written into it: the group, owner and access list
// of the file it replaces, as read before its deletion (see give_owner_and_list), then its
// permission bits, narrowed where
// those could not be kept. The bits come last, since a file with a list takes its mask from them.
Done give_permissions(FileJob& job, File fd, const Status& original) {
    const unsigned permissions = sys::give_owner_and_list(fd, job.access, original);
    return made_ok(job, sys::set_mode(fd, permissions, permissions));
}

// Locks a file made by name, which another run may hold for a moment, without waiting behind
// that run for long: the lock is tried again for a bounded time, and an ending signal waiting
// to be taken ends the wait.
Done lock_made_file(File fd) {
    for (int tries = 0;; ++tries) {
        const sys::Locking lock = sys::try_lock(fd, false);
        if (lock == sys::Lock::locked || lock == sys::Lock::failed || tries == LOCK_TRIES ||
            ending_signal_pending()) {
            return locked(lock);
        }
        std::this_thread::sleep_for(LOCK_RETRY_STEP);
    }
}

// Creates the name afresh, never opening a file that is there or a link, and locks it, with its
// identity in `made`. On any failure no file, with the error; a file made and known is deleted
// again, and one whose identity cannot be known is left, since its name might no longer name it.
sys::Opened create_exclusive(FileJob& job, const char* name, Status& made) {
    const sys::Opened created = sys::create_new(name, TEMP_MODE);
    if (!created) {
        // A name taken is about that name; anything else about the directory it is made in.
        if (created.error.fault == sys::Fault::exists) {
            job.reason = {name, created.error.code};
        } else {
            made_ok(job, {created.error});
        }
        return created;
    }
    const File fd = created.file;
    if (const Done known = made_ok(job, sys::status_of(fd, made)); !known) {
        sys::close_file(fd); // empty, and of no use
        return {NO_FILE, known.error};
    }
    if (const Done held = made_ok(job, lock_made_file(fd)); !held) {
        sys::discard(name, made, fd);
        sys::close_file(fd); // deleted, or emptied
        return {NO_FILE, held.error};
    }
    return created;
}

// A temporary file made and locked: owner-only whatever the umask, or, where modes cannot be
// set, no wider open than the named file. NO_FILE on any failure, with the file deleted again.
File create_temp_file(FileJob& job, const char* name, const Status& original, Status& made) {
    const File fd = create_exclusive(job, name, made).file;
    if (fd != NO_FILE &&
        !made_ok(job, sys::set_mode(fd, TEMP_MODE, original.permissions & PERMISSION_BITS))) {
        sys::discard(name, made, fd);
        sys::close_file(fd); // deleted, or emptied
        return NO_FILE;
    }
    return fd;
}

// Copies the pass's output into `to`, read through a descriptor of its own on the same file, not
// through the one it was written through: a file system may read back wrongly through the
// descriptor that wrote (through FUSE, a FAT image reads zeros past the first page). What the
// system reopens is copied from only once it is shown to be that file: a /proc that is not the
// system's could give another. Where there is no way to reopen it the written descriptor serves.
Done copy_from_temp(FileJob& job, File to) {
    // Where nothing outlives a power cut, a small result is written from the pass's own copy of
    // it: the same bytes, without reading the temporary file back.
    if (const auto small = filepass::small_output();
        small && durability(job) == sys::Durability::not_kept) {
        return made_ok(job, sys::write_bytes(to, small->data(), small->size()));
    }
    const File written = sys::file_of(job.output);
    const sys::Opened fresh = sys::reopen_for_reading(written);
    if (!fresh) {
        return made_ok(job, sys::copy_file(written, to, armed_identity.device));
    }
    Status first;
    Status second;
    Done same = sys::status_of(fresh.file, first);
    if (same) {
        same = sys::status_of(written, second);
    }
    if (same && !sys::same_file(first, second)) {
        same = NO_REASON;
    }
    Done copied = made_ok(job, same);
    if (copied) {
        copied = made_ok(job, sys::copy_file(fresh.file, to, second.device));
    }
    sys::close_file(fresh.file); // opened for reading only
    return copied;
}

} // namespace

// Whether the temporary name still names the file the pass wrote. When someone removed or
// replaced it meanwhile, the pass's output, still open, is copied into a file created afresh
// under the name (never one that is there) and put on disk with its name; the stream goes on
// with that file, which is armed in the old one's place. False when the name cannot be given
// a whole copy. With the ending signals held.
bool temp_is_named(FileJob& job, const Status& original) {
    const char* temp = job.temp_name.c_str();
    Status now;
    if (sys::status_at(temp, now) && sys::same_file(now, armed_identity)) {
        return true;
    }
    Status made;
    const File fd = create_temp_file(job, temp, original, made);
    if (fd == NO_FILE) {
        return false;
    }
    write_record(fd, job.file_name, original);
    const bool copied =
        copy_from_temp(job, fd) && made_ok(job, sync_file(job, fd)) &&
        made_ok(job, sync_names(job)) &&
        made_ok(job,
                sys::duplicate_onto(fd, sys::file_of(job.output))); // the lock goes with the copy
    if (!copied) {
        sys::discard(temp, made, fd);
    }
    sys::close_file(fd); // on disk already, or deleted
    if (copied) {
        armed_identity = made;
        job.temp_on_disk = true;
    }
    return copied;
}

// Whether the name still names the file opened as `original`, with the size and times it had
// then, and nobody opened it for writing meanwhile: nobody replaced it, wrote to it or changed
// its status.
bool unchanged(FileJob& job, const Status& original) {
    Status named;
    Status open;
    return sys::status_at(job.file_name, named) && sys::same_file(named, original) &&
           unwritten(job, original, open) && open.changed == original.changed;
}

bool unwritten(FileJob& job, const Status& original, Status& open) {
    return !lease_broken() && sys::status_of(sys::file_of(job.input), open) &&
           open.size == original.size && open.modified == original.modified;
}

// The new file made unnamed in the held directory, locked (nobody else can see it, so the lock
// is there at once), given its permissions, filled with the temporary file's bytes and synced.
// Its descriptor in `made_fd`.
Made make_unnamed(FileJob& job, const Status& original, File& made_fd, bool beside) {
    const sys::Opened created = sys::create_unnamed(TEMP_MODE);
    if (!created) {
        if (created.error.fault == sys::Fault::not_supported) {
            return Made::refused;
        }
        made_ok(job, {created.error});
        return Made::failed;
    }
    const File fd = created.file;
    Done whole = made_ok(job, locked(sys::try_lock(fd, false)));
    if (whole) {
        whole = give_permissions(job, fd, original);
    }
    if (whole) {
        whole = copy_from_temp(job, fd);
    }
    if (whole && !job.temp_on_disk && durability(job) == sys::Durability::in_order) {
        // The temporary file's writes, started after the pass, are waited for while the new
        // file's go out: its sync then puts both on disk.
        sys::start_write_out(fd);
        whole = made_ok(job, sys::write_out(sys::file_of(job.output)));
    }
    if (whole && beside && durability(job) == sys::Durability::names_with_files) {
        // Synced once it has its side name (link_beside), with that name and its count of names.
        job.made_unsynced = true;
        made_fd = fd;
        return Made::done;
    }
    if (whole) {
        // The record, written just before the sync, makes that sync a full commit of the
        // journal where ext4 would make a fast commit: a fast commit that logs a file with no
        // name is one the kernel cannot replay, and the file system then mounts only after its
        // check. Written just before, so that the journal's timer can commit between the two
        // but for a moment. The record goes once the file has its name.
        if (durability(job) != sys::Durability::not_kept) {
            write_record(fd, job.file_name, original);
        }
        whole = made_ok(job, sync_file(job, fd));
    }
    if (!whole) {
        sys::close_file(fd); // unnamed: it goes with its descriptor
        return whole.error.fault == sys::Fault::no_room ? Made::no_room : Made::failed;
    }
    made_fd = fd;
    return Made::done;
}

bool made_on_disk(FileJob& job, File made_fd) {
    if (job.made_unsynced) {
        job.made_unsynced = !made_ok(job, sync_file(job, made_fd));
    }
    return !job.made_unsynced;
}

namespace {

// Once the new file, open as fd with the identity `made`, has been given the file's name:
// checks that the name names it (a /proc that is not the system's could have linked another
// file), then puts the new file's own record (its count of names) on disk where `linked` says it
// was synced while it had no name, unless the file system logs names in order, then the held
// directory. On a file system without a journal nothing else writes that record: after a power
// cut the name would lead to a file the check at boot takes for unused, and clears. A name that
// may not survive a power loss is taken back, so that the advice to rename the temporary file
// holds.
Made settle_name(FileJob& job, File fd, const Status& made, bool linked) {
    Status named;
    if (!named_ok(job, sys::status_at(job.file_name, named))) {
        return Made::failed;
    }
    if (!sys::same_file(named, made)) {
        job.reason = {};     // another file under the name is no failure of the system's
        return Made::failed; // whatever the name names now is not this run's to delete
    }
    if (linked && durability(job) != sys::Durability::not_kept) {
        drop_record(fd); // a file under the name keeps none; see make_unnamed
    }
    const bool resync = linked && !names_in_order(job);
    if ((resync && !made_ok(job, sync_file(job, fd))) || !made_ok(job, sync_names(job))) {
        discard_under_name(job, made, fd);
        return Made::failed;
    }
    return Made::done;
}

// Gives the whole unnamed file open as fd the file's name, which fails if the name was taken
// meanwhile, then settles the name (settle_name).
Made name_unnamed(FileJob& job, File fd) {
    Status made;
    if (!made_ok(job, sys::status_of(fd, made))) {
        return Made::failed;
    }
    if (const Done linked = sys::link_unnamed(fd, job.file_name); !linked) {
        if (linked.error.fault == sys::Fault::not_supported) {
            return Made::refused;
        }
        named_ok(job, linked);
        return Made::failed;
    }
    return settle_name(job, fd, made, true);
}

// Where a file cannot be made unnamed: the name created afresh, never opening a file that is
// there, and filled with the temporary file's bytes, on disk with its name. A file made here
// that is not complete is deleted again, while the name still names it, so that the name is
// free for the temporary file.
Made make_under_name(FileJob& job, const Status& original, File& made_fd) {
    Status made;
    const File fd = create_exclusive(job, job.file_name, made).file;
    if (fd == NO_FILE) {
        return Made::failed;
    }
    if (give_permissions(job, fd, original) && copy_from_temp(job, fd) &&
        made_ok(job, sync_file(job, fd)) && made_ok(job, sync_names(job))) {
        made_fd = fd;
        return Made::done;
    }
    discard_under_name(job, made, fd);
    sys::close_file(fd); // deleted, or of no use
    return Made::failed;
}

// A file under the new file's own name that an interrupted run on this file left (the user's,
// held by no run, its record naming this file) is deleted, so that the name is free again.
// Where the file system keeps no record, the new file is known by its bytes instead: those of the
// temporary file, open as temp_fd, or their beginning (a run killed while filling it).
void clear_left_new_file(const FileJob& job, const char* beside, File temp_fd) {
    const File fd = sys::open_for_reading(beside).file;
    if (fd == NO_FILE) {
        return;
    }
    Status left;
    Status temp;
    if (sys::status_of(fd, left) && left.kind == sys::Kind::regular && left.owner == sys::user() &&
        sys::try_lock(fd, false) == sys::Lock::locked) {
        const std::optional<Origin> origin = read_record(fd);
        const bool own = origin ? origin->name == last_component(job.file_name)
                                : temp_fd != NO_FILE && sys::status_of(temp_fd, temp) &&
                                      left.size <= temp.size && same_start(fd, temp_fd, left.size);
        if (own) {
            sys::discard(beside, left, fd);
        }
    }
    sys::close_file(fd); // read only, or deleted
}

// The device whose file system refused to rename without replacing, if one did in this run: kept
// for the run, so that make_named goes straight to the name on that device for the later files.
bool rename_refusal_known = false;
std::uint64_t rename_refusing_device = 0;

// Where a file cannot be made unnamed: the new file made under a name of its own beside the
// temporary file (never opening a file that is there), given its permissions and a record,
// filled and synced, and only then renamed to the name, which fails if the name was taken
// meanwhile; then the directory is synced. So the name never shows the result's length before
// its bytes are on disk, as a file written under the name could after a power cut on a file
// system without a journal. Where the system cannot rename without replacing, the new file is
// made under the name itself.
Made make_named(FileJob& job, const Status& original, File& made_fd) {
    if (rename_refusal_known && rename_refusing_device == armed_identity.device) {
        return make_under_name(job, original, made_fd);
    }
    const std::string beside = job.temp_name + NEW_SUFFIX;
    Status made;
    sys::Opened created = create_exclusive(job, beside.c_str(), made);
    if (!created && created.error.fault == sys::Fault::exists) {
        clear_left_new_file(job, beside.c_str(), sys::file_of(job.output));
        created = create_exclusive(job, beside.c_str(), made);
    }
    const File fd = created.file;
    if (fd == NO_FILE) {
        // An ending signal waiting to be taken ends the copy-back here, as it ends a lock's wait.
        if (ending_signal_pending()) {
            return Made::failed;
        }
        job.reason = {}; // the name itself is tried next
        return make_under_name(job, original, made_fd);
    }
    write_record(fd, job.file_name, original);
    if (!give_permissions(job, fd, original) || !copy_from_temp(job, fd) ||
        !made_ok(job, sync_file(job, fd))) {
        sys::discard(beside.c_str(), made, fd);
        sys::close_file(fd); // deleted, or of no use
        return Made::failed;
    }
    if (const Done renamed = sys::rename_without_replacing(beside.c_str(), job.file_name);
        !renamed) {
        const bool cannot = renamed.error.fault == sys::Fault::not_supported;
        if (!cannot) {
            named_ok(job, renamed);
        }
        sys::discard(beside.c_str(), made, fd);
        sys::close_file(fd); // deleted, or of no use
        if (!cannot) {
            return Made::failed;
        }
        rename_refusal_known = true;
        rename_refusing_device = made.device;
        return make_under_name(job, original, made_fd);
    }
    if (settle_name(job, fd, made, false) != Made::done) {
        sys::close_file(fd); // not named, or deleted again
        return Made::failed;
    }
    drop_record(fd); // the record was for its time beside the temporary file
    made_fd = fd;
    return Made::done;
}

} // namespace

// The whole unnamed file open as made_fd given the name; where the system cannot name such a
// file, one made by name instead. The new file's descriptor, still holding its lock, once it is
// complete under the name, or -1.
File name_made(FileJob& job, const Status& original, File made_fd) {
    const Made named = name_unnamed(job, made_fd);
    if (named == Made::done) {
        return made_fd;
    }
    sys::close_file(made_fd); // unnamed, or deleted again
    made_fd = NO_FILE;
    if (named == Made::refused && make_named(job, original, made_fd) == Made::done) {
        return made_fd;
    }
    return NO_FILE;
}

// The copy-back once the named file is gone: an unnamed new file made whole (unless `unnamed`
// is false) and named, else one made by name. The new file's descriptor, still holding its lock,
// once it is complete under the name, or -1.
File copy_back(FileJob& job, const Status& original, bool unnamed) {
    File made_fd = NO_FILE;
    const Made outcome = unnamed ? make_unnamed(job, original, made_fd, false) : Made::refused;
    if (outcome == Made::done) {
        return name_made(job, original, made_fd);
    }
    if (outcome == Made::refused && make_named(job, original, made_fd) == Made::done) {
        return made_fd;
    }
    return NO_FILE;
}

namespace {

// The device whose file system refused to exchange two names, if one did in this run: kept for
// the run, so that the later files there go the way without it at once.
bool exchange_refusal_known = false;
std::uint64_t exchange_refusing_device = 0;

// The original under the side name deleted, once the side name is seen to name it still;
// false, with the reason, where it cannot be.
bool remove_swapped_out(FileJob& job, const char* side, const Status& original) {
    Status there;
    if (!made_ok(job, sys::status_at(side, there))) {
        return false;
    }
    if (!sys::same_file(there, original)) {
        job.reason = {};
        return false;
    }
    return static_cast<bool>(named_ok(job, sys::remove_name(side, sys::file_of(job.input))));
}

// The new file, under the side name, and what the name names, swapped back, and the new file
// deleted again; false if the exchange back failed.
bool swap_back(FileJob& job, const char* side, const Status& made, File made_fd) {
    if (!named_ok(job, sys::exchange(side, job.file_name))) {
        return false;
    }
    sys::discard(side, made, made_fd);
    return true;
}

} // namespace

namespace {

// The whole unnamed new file given the side name, and put on disk with it where the file system
// needs that; done, or how the exchange's way ends before it.
Swap link_beside(FileJob& job, File made_fd, const Status& made, const char* side) {
    Done linked = sys::link_unnamed(made_fd, side);
    if (!linked && linked.error.fault == sys::Fault::exists) {
        clear_left_new_file(job, side, sys::file_of(job.output));
        linked = sys::link_unnamed(made_fd, side);
    }
    if (!linked) {
        // A file of someone else's under the side name, or no way to name an unnamed file: the
        // order without the exchange, which needs no side name.
        if (linked.error.fault == sys::Fault::not_supported ||
            linked.error.fault == sys::Fault::exists) {
            return Swap::cannot_link;
        }
        made_ok(job, linked);
        return Swap::failed;
    }
    // Named now: where the file system may write a name ahead of the file's own record, the
    // record goes first (see settle_name); where the new file waited for its first sync, this is
    // the one.
    if (!names_in_order(job) && !made_ok(job, sync_file(job, made_fd))) {
        sys::discard(side, made, made_fd);
        return Swap::failed;
    }
    job.made_unsynced = false;
    return Swap::done;
}

// Once the exchange is made: the name must name the new file, whole, and the side name what the
// name named a moment before, the file as it was read; then the original goes. Where either
// name cannot be looked at, nothing is known of them: the names are swapped back, as after any
// failure before the deletion.
Swap settle_exchange(FileJob& job, const Status& original, const Status& made, File made_fd,
                     const char* side) {
    Status was;
    Status now;
    if (!made_ok(job, sys::status_at(side, was)) ||
        !named_ok(job, sys::status_at(job.file_name, now))) {
        return swap_back(job, side, made, made_fd) ? Swap::failed : Swap::stranded;
    }
    const bool was_original = sys::same_file(was, original);
    if (!sys::same_file(now, made)) {
        // Another program put a file under the name since the exchange: it stays, as it would
        // after the run; the original it replaced goes, as it would have gone then.
        if (was_original) {
            (void)remove_swapped_out(job, side, original);
        }
        job.reason = {};
        return Swap::changed;
    }
    // The exchange itself changed the original's status time: its size and modification time,
    // and the lease, tell whether it was written.
    if (Status open; !was_original || !unwritten(job, original, open)) {
        // Another program replaced or wrote the file before the exchange: its file goes back under
        // the name as it left it, and the new file goes.
        job.reason = {};
        return swap_back(job, side, made, made_fd) ? Swap::changed : Swap::stranded;
    }
    // Where each step is synced on its own, the exchange is put on disk before the original goes:
    // else its deletion could land without it.
    if (!names_in_order(job) && !made_ok(job, sync_names(job))) {
        return swap_back(job, side, made, made_fd) ? Swap::failed : Swap::stranded;
    }
    if (durability(job) != sys::Durability::not_kept) {
        drop_record(made_fd); // a file under the name keeps none; see make_unnamed
    }
    if (!remove_swapped_out(job, side, original)) {
        // The original cannot go: it comes back under the name, as where its deletion fails in
        // the order without the exchange.
        return swap_back(job, side, made, made_fd) ? Swap::cant_delete : Swap::stranded;
    }
    return Swap::done;
}

} // namespace

Swap swap_in(FileJob& job, const Status& original, File made_fd) {
    if (exchange_refusal_known && exchange_refusing_device == armed_identity.device) {
        return Swap::cannot_exchange;
    }
    Status made;
    if (!made_ok(job, sys::status_of(made_fd, made))) {
        return Swap::failed;
    }
    const std::string side_name = job.temp_name + NEW_SUFFIX;
    const char* side = side_name.c_str();
    if (const Swap beside = link_beside(job, made_fd, made, side); beside != Swap::done) {
        return beside;
    }
    keep_lease_on_break(true); // a writer that comes now waits for the check after the exchange
    if (const Done swapped = sys::exchange(side, job.file_name); !swapped) {
        keep_lease_on_break(false);
        sys::discard(side, made, made_fd);
        if (swapped.error.fault == sys::Fault::not_supported) {
            exchange_refusal_known = true;
            exchange_refusing_device = made.device;
            job.reason = {};
            return Swap::cannot_exchange;
        }
        // The exchange takes the place of the named file's deletion, and fails as it would (a
        // sticky directory, one that keeps every name): the file cannot be written.
        named_ok(job, swapped);
        return Swap::cant_delete;
    }
    return settle_exchange(job, original, made, made_fd, side);
}

namespace {

// The name and the side name put on disk as they are first: the exchange before the deletion.
void clear_replaced_original(const FileJob& job, const char* temp) {
    const File temp_fd = sys::open_for_reading(temp).file;
    if (temp_fd == NO_FILE) {
        return;
    }
    const std::optional<Origin> origin = read_record(temp_fd);
    sys::close_file(temp_fd); // read only
    const std::string side = job.temp_name + NEW_SUFFIX;
    const File fd = origin ? sys::open_for_reading(side.c_str()).file : NO_FILE;
    if (fd == NO_FILE) {
        return;
    }
    Status left;
    if (sys::status_of(fd, left) && left.kind == sys::Kind::regular && left.owner == sys::user() &&
        is_origin(*origin, left) && sys::try_lock(fd, false) == sys::Lock::locked &&
        sys::sync_directory()) {
        sys::discard(side.c_str(), left, fd);
    }
    sys::close_file(fd); // read only, or deleted
}

} // namespace

void clear_beside_leftover(FileJob& job, const char* temp, Leftover kind) {
    if (kind == Leftover::copy) {
        clear_replaced_original(job, temp);
    }
    if (kind == Leftover::copy || kind == Leftover::finished || kind == Leftover::other) {
        const File temp_fd = sys::open_for_reading(temp).file;
        clear_left_new_file(job, (job.temp_name + NEW_SUFFIX).c_str(), temp_fd);
        if (temp_fd != NO_FILE) {
            sys::close_file(temp_fd); // read only
        }
    }
}

// After the new file took the name: the temporary file deleted, and, unless the file system logs
// names in order, the deletion put on disk before the next file's treatment can make a file that
// the system gives the freed number or blocks: on ext4 without a journal a power cut could
// otherwise bring the temporary name back on that other file's bytes. Where it logs in order,
// what is not on disk yet (the exchange, the deletions) goes with the next sync there, and at the
// latest with the one at the run's end. Then both files closed. A temporary name that comes back
// after a power loss is a copy, and the next run says so.
void finish(FileJob& job, File made) {
    filepass::forget_output();
    sys::discard(job.temp_name.c_str(), armed_identity, sys::file_of(job.output));
    if (!names_in_order(job)) {
        (void)sync_names(job); // the result is on disk with its name already
    } else if (durability(job) == sys::Durability::in_order) {
        sync_at_run_end(job.file_name, armed_identity.device); // the temporary file's, there
    }
    sys::close_file(made); // synced already: a failed close loses nothing
    close_stream(job.output);
    close_input(job);
}

bool name_taken_by_another(const FileJob& job) {
    Status there;
    return sys::status_at(job.file_name, there) &&
           !(job.emptied_under_name && sys::same_file(there, *job.emptied_under_name));
}

bool delete_original(FileJob& job) {
    return static_cast<bool>(
        named_ok(job, sys::remove_name(job.file_name, sys::file_of(job.input))));
}

void disarm_temp() {
    armed = 0;
}

// Opened without blocking on a FIFO, which is cleared before any read.
std::FILE* open_input(FileJob& job, const char* name, Status& status, Refusal& why) {
    why = Refusal::unreadable;
    const sys::Opened opened = sys::open_for_reading(name);
    if (!opened) {
        named_ok(job, {opened.error});
        if (opened.error.fault == sys::Fault::missing) {
            why = Refusal::missing;
        }
        return nullptr;
    }
    const File fd = opened.file;
    const bool known = static_cast<bool>(named_ok(job, sys::status_of(fd, status)));
    if (!known || status.kind != sys::Kind::regular) {
        // Of what is not a regular file, the system has a reason for a directory alone.
        if (known && status.kind == sys::Kind::directory) {
            job.reason = {name, EISDIR};
        } else if (known) {
            job.reason = {};
        }
        sys::close_file(fd);
        return nullptr;
    }
    if (const sys::Locking lock = sys::try_lock(fd, false); !(lock == sys::Lock::locked)) {
        if (lock == sys::Lock::held_elsewhere) {
            // Another run's lock, or another program's (a backup that locks what it reads).
            why = sys::held_by_a_run(fd) ? Refusal::busy : Refusal::locked_elsewhere;
        } else {
            named_ok(job, {lock.error});
        }
        sys::close_file(fd);
        return nullptr;
    }
    if (!named_ok(job, sys::end_nonblocking(fd))) {
        sys::close_file(fd);
        return nullptr;
    }
    // Asked now, so that a file open for writing elsewhere is refused before the password; the
    // lease itself is taken after the dialogue (hold_input), so that a run stopped at a prompt
    // keeps no writer waiting.
    const Lease probe = take_lease(fd);
    drop_lease();
    if (probe == Lease::open_elsewhere) {
        why = Refusal::open_elsewhere;
        sys::close_file(fd);
        return nullptr;
    }
    sys::Error error;
    std::FILE* stream = sys::stream_on(fd, "rb", error);
    if (stream == nullptr) {
        named_ok(job, {error});
        sys::close_file(fd);
        return nullptr;
    }
    (void)std::setvbuf(stream, input_buffer.data(), _IOFBF, input_buffer.size()); // speed only
    return stream;
}

Held hold_input(FileJob& job, Status& original) {
    const File fd = sys::file_of(job.input);
    if (take_lease(fd) == Lease::open_elsewhere) {
        return Held::open_elsewhere;
    }
    Status named;
    Status now;
    if (!sys::status_at(job.file_name, named) || !sys::same_file(named, original) ||
        !sys::status_of(fd, now)) {
        return Held::changed;
    }
    // Written during the dialogue, before the lease: the pass reads it as it is now, which the
    // check before the exchange and the temporary file's record then go by.
    if (now.size != original.size || now.modified != original.modified ||
        now.changed != original.changed) {
        original = now;
        write_record(sys::file_of(job.output), job.file_name, original);
    }
    return Held::held;
}

std::FILE* create_temp(FileJob& job, const char* name, const Status& original) {
    const char* entry = last_component(name);
    const std::size_t length = std::strlen(entry);
    if (length >= armed_name.size()) {
        job.reason = {name, ENAMETOOLONG};
        return nullptr; // no such path could be created
    }
    // Held back from the creation until the file is armed, an ending signal finds it armed.
    hold_ending_signals();
    Status made;
    const File fd = create_temp_file(job, name, original, made);
    sys::Error error;
    std::FILE* stream = fd == NO_FILE ? nullptr : sys::stream_on(fd, "wb", error);
    if (fd != NO_FILE && stream == nullptr) {
        made_ok(job, {error});
        sys::discard(name, made, fd);
        sys::close_file(fd); // deleted, or emptied
    } else if (stream != nullptr) {
        std::memcpy(armed_name.data(), entry, length + 1);
        armed_identity = made;
        armed_fd = fd;
        armed = 1;
        (void)std::setvbuf(stream, temp_buffer.data(), _IOFBF, temp_buffer.size()); // speed only
        write_record(fd, job.file_name, original);
    }
    release_ending_signals();
    return stream;
}

void discard_armed_temp() {
    if (armed != 0) {
        sys::discard(armed_name.data(), armed_identity, armed_fd);
        armed = 0;
    }
}

void close_stream(std::FILE*& stream) {
    if (stream != nullptr) {
        // Only streams whose data no longer matters, or is on disk already, are closed here.
        (void)std::fclose(stream);
        stream = nullptr;
    }
}

void close_input(FileJob& job) {
    drop_lease();
    close_stream(job.input);
}

int secure_temp(FileJob& job) {
    if (!made_ok(job, sys::flush(job.output))) {
        return -1;
    }
    switch (durability(job)) {
    case sys::Durability::step_by_step:
        break;
    case sys::Durability::names_with_files:
        // The temporary file's sync puts its name on disk too.
        job.temp_on_disk = static_cast<bool>(made_ok(job, sys::sync(sys::file_of(job.output))));
        return job.temp_on_disk ? 0 : -1;
    case sys::Durability::in_order:
        // Started now, waited for before the new file's sync, which puts it on disk too
        // (make_unnamed); synced where the named file goes before a new file is made.
        sys::start_write_out(sys::file_of(job.output));
        return 0;
    case sys::Durability::not_kept:
        return 0;
    }
    return temp_on_disk(job) ? 0 : -1;
}

bool temp_on_disk(FileJob& job) {
    if (!job.temp_on_disk && durability(job) != sys::Durability::not_kept) {
        job.temp_on_disk = made_ok(job, sys::sync(sys::file_of(job.output))) &&
                           made_ok(job, sys::sync_directory());
    }
    return job.temp_on_disk || durability(job) == sys::Durability::not_kept;
}

void drop_files(FileJob& job) {
    filepass::forget_output();
    if (job.output != nullptr) {
        // What the stream holds unwritten must not reach a temporary file that was emptied.
        sys::drop_unwritten(job.output);
    }
    discard_armed_temp();
    close_stream(job.output);
    close_input(job);
}

} // namespace driver
