#include "driver/durable.hpp"

#include "driver/directory.hpp"
#include "driver/system.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace driver {

namespace {

// The file systems kept for the run's end, each by a directory of its own, in the order first
// met; when more are met than fit, the first is synced at once to make room. The run's state:
// run() alone reads it, once its files are done.
struct Kept {
    std::uint64_t device = 0;
    sys::File directory = sys::NO_FILE;
    std::string name; // the directory, as the user named it ("./" for none), for the message
};
constexpr std::size_t MOST_KEPT = 8;
std::array<Kept, MOST_KEPT> kept{};
std::size_t kept_count = 0;
// The first failure of a sync made early, for the run's end to tell.
std::optional<Reason> early_failure;

void sync_now(Kept& entry) {
    const sys::Done synced = sys::sync_file_system(entry.directory);
    if (!synced && !early_failure) {
        early_failure = Reason{entry.name, synced.error.code};
    }
    entry = {};
}

} // namespace

void sync_at_run_end(const char* name, std::uint64_t device) {
    for (std::size_t i = 0; i < kept_count; ++i) {
        if (kept.at(i).device == device) {
            return;
        }
    }
    const sys::File fd = sys::keep_file_system();
    if (fd == sys::NO_FILE) {
        (void)sys::sync_directory();
        return;
    }
    if (kept_count == MOST_KEPT) {
        sync_now(kept.front());
        for (std::size_t i = 1; i < MOST_KEPT; ++i) {
            kept.at(i - 1) = std::move(kept.at(i));
        }
        --kept_count;
    }
    const std::string part = directory_part(name);
    kept.at(kept_count++) = {device, fd, part.empty() ? "./" : part};
}

bool sync_file_systems_kept(Reason& failure) {
    for (std::size_t i = 0; i < kept_count; ++i) {
        sync_now(kept.at(i));
    }
    kept_count = 0;
    const bool failed = early_failure.has_value();
    failure = early_failure.value_or(Reason{});
    early_failure.reset();
    return !failed;
}

} // namespace driver
