// How a Linux file system puts a run's changes on disk: its type from fstatfs, and for ext4
// whether the mount has a journal (without one, a sync of a new file writes its directory too), as
// the kernel shows it under /sys/fs/ext4/DEVICE/journal_task (the journal's thread, or "<none>"),
// and whether it writes data behind the journal, as /proc/fs/ext4/DEVICE/options shows
// (data=writeback: there the blocks of a deleted file may be written over before the deletion is in
// the journal, so a power cut could bring its name back on another file's bytes); the data written
// out with sync_file_range, and the whole file system synced with syncfs.
#include "driver/posix/calls.hpp"

#include <array>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/magic.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace driver::sys {

namespace {

constexpr std::size_t PATH_SIZE = 128;
constexpr std::size_t OPTIONS_SIZE = 4096;
constexpr char NO_JOURNAL[] = "<none>";

// What a file of the kernel's holds (its first OPTIONS_SIZE - 1 bytes); empty where it cannot
// be read.
std::string kernel_file(const char* path) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    std::array<char, OPTIONS_SIZE> text{};
    std::size_t size = 0;
    ssize_t got = 0;
    while (size < text.size() - 1 &&
           (got = read(fd, text.data() + size, text.size() - 1 - size)) > 0) {
        size += static_cast<std::size_t>(got);
    }
    (void)close(fd); // read only
    return {text.data(), size};
}

// Whether `text`, one item a line, has the line `wanted`.
bool has_line(std::string_view text, std::string_view wanted) {
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        if (text.substr(at, end - at) == wanted) {
            return true;
        }
        at = end + 1;
    }
    return false;
}

// The name the kernel gives the block device of `device` (as "loop0", "vda", "dm-1"), from the
// link /sys/dev/block/MAJOR:MINOR; empty where there is none.
std::string device_name(dev_t device) {
    std::array<char, PATH_SIZE> link{};
    (void)std::snprintf(link.data(), link.size(), "/sys/dev/block/%u:%u", major(device),
                        minor(device));
    std::array<char, PATH_SIZE> target{};
    const ssize_t length = readlink(link.data(), target.data(), target.size() - 1);
    if (length <= 0) {
        return {};
    }
    const std::string whole(target.data(), static_cast<std::size_t>(length));
    return whole.substr(whole.rfind('/') + 1);
}

// The ext4 file system on `device`: in order where it keeps a journal (its journal's thread is
// named) that holds every deletion ahead of the data written after it (not data=writeback); with
// its names synced with new files where it keeps none; else, or where the kernel's files cannot
// be read, step by step.
Durability ext4_durability(dev_t device) {
    const std::string name = device_name(device);
    if (name.empty()) {
        return Durability::step_by_step;
    }
    std::string task = kernel_file(("/sys/fs/ext4/" + name + "/journal_task").c_str());
    task.erase(std::min(task.find('\n'), task.size()));
    if (task == NO_JOURNAL) {
        return Durability::names_with_files;
    }
    if (task.empty()) {
        return Durability::step_by_step;
    }
    const std::string options = kernel_file(("/proc/fs/ext4/" + name + "/options").c_str());
    return has_line(options, "data=ordered") || has_line(options, "data=journal")
               ? Durability::in_order
               : Durability::step_by_step;
}

// What fstatfs and the kernel's files tell of the file system of `directory`, on `device`.
Durability looked_up(int directory, dev_t device) {
    struct statfs kind {};
    if (fstatfs(directory, &kind) != 0) {
        return Durability::step_by_step;
    }
    switch (static_cast<unsigned long>(kind.f_type)) {
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
        return Durability::in_order;
    case EXT4_SUPER_MAGIC: // ext2 and ext3 share the number; the journal tells them apart
        return ext4_durability(device);
    case TMPFS_MAGIC:
    case RAMFS_MAGIC:
        return Durability::not_kept;
    default:
        return Durability::step_by_step;
    }
}

// The file systems looked up in this run, by device, so that the files of one directory ask
// the kernel once: the run's state, read by the treatment of each file.
struct Known {
    dev_t device = 0;
    Durability durability = Durability::step_by_step;
};
constexpr std::size_t MOST_KNOWN = 8;
std::array<Known, MOST_KNOWN> known{};
std::size_t known_count = 0;
std::size_t next_known = 0; // the entry the next device takes, the oldest once all are taken

} // namespace

Durability file_system_durability(int directory) {
    struct stat status {};
    if (fstat(directory, &status) != 0) {
        return Durability::step_by_step;
    }
    for (std::size_t i = 0; i < known_count; ++i) {
        if (known.at(i).device == status.st_dev) {
            return known.at(i).durability;
        }
    }
    const Durability kind = looked_up(directory, status.st_dev);
    known.at(next_known) = {status.st_dev, kind};
    next_known = (next_known + 1) % MOST_KNOWN;
    known_count = std::min(known_count + 1, MOST_KNOWN);
    return kind;
}

Done write_out_data(int fd) {
    return done_if(sync_file_range(fd, 0, 0,
                                   SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                       SYNC_FILE_RANGE_WAIT_AFTER) == 0);
}

Done sync_whole_file_system(int fd) {
    return done_if(syncfs(fd) == 0);
}

} // namespace driver::sys
