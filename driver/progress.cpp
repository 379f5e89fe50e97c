#include "driver/progress.hpp"

#include "driver/console.hpp"
#include "driver/messages.hpp"
#include "filepass/filepass.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace driver {

namespace {

using Clock = std::chrono::steady_clock;

// Nothing is shown for a file done within this, and the line changes at most this often.
constexpr std::chrono::milliseconds QUIET_START{1000};
constexpr std::chrono::milliseconds UPDATE_STEP{250};
constexpr double BYTES_PER_MIB = 1024.0 * 1024.0;
constexpr int PERCENT = 100;
constexpr long SECONDS_PER_MINUTE = 60;
// Back to the start of the line, and the line cleared from there.
constexpr char ERASE[] = "\r\033[K";
// Room for the line's figures: "100%, " and the speed and time left, with room to spare.
constexpr std::size_t FIGURES_SIZE = 80;

// The line of the file being treated: what it shows and when, file-scope because any message
// (report, from wherever the outcome is told) erases it first.
std::string shown;
Clock::time_point started;
Clock::time_point last_shown;
bool line_shown = false;

void show(std::uint64_t done, std::uint64_t total) {
    const Clock::time_point now = Clock::now();
    if (now - started < QUIET_START || (line_shown && now - last_shown < UPDATE_STEP) ||
        total == 0) {
        return;
    }
    const double seconds = std::chrono::duration<double>(now - started).count();
    const double speed = static_cast<double>(done) / seconds;
    const auto left = speed > 0 ? static_cast<long>(static_cast<double>(total - done) / speed) : 0;
    const auto percent = static_cast<int>(done * PERCENT / total);
    // A line that cannot be written changes nothing of the run.
    std::array<char, FIGURES_SIZE> figures{};
    (void)std::snprintf(figures.data(), figures.size(), "%d%%, %.1f MiB/s, %ld:%02ld left", percent,
                        speed / BYTES_PER_MIB, left / SECONDS_PER_MINUTE,
                        left % SECONDS_PER_MINUTE);
    print_whole(stderr, ERASE + shown + ": " + figures.data());
    last_shown = now;
    line_shown = true;
}

} // namespace

void start_progress(const char* name) {
    if (!is_terminal(STANDARD_ERROR)) {
        return;
    }
    shown = shown_name(STANDARD_ERROR, name);
    started = Clock::now();
    line_shown = false;
    filepass::progress = show;
}

void erase_progress() {
    if (line_shown) {
        (void)std::fputs(ERASE, stderr); // as with the line itself
        line_shown = false;
    }
}

void end_progress() {
    erase_progress();
    filepass::progress = nullptr;
}

} // namespace driver
