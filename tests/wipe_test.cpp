// The copies of a password and of the key, wiped after each file, as the program's own readers
// take the dialogue on this system: driver::run_file in process with its dialogue read from a file
// on descriptor 0 (on Windows the reader of pipes and files, a byte a read; elsewhere the file's
// read-ahead), and after each file the engine's forms of the key all zero and no copy of the
// typed line's bytes anywhere in the process's writable memory. On Windows, started at a
// console, the same with the dialogue typed into the console (.ci/windows runs it so under wine,
// in a terminal); elsewhere the terminal's reader is the file's, one line a read.
//
// The lines are made at run time from a random seed and never held as their bytes: each is kept
// masked, written to the dialogue file from a buffer wiped at once, and looked for a byte at a
// time. Before each file the scan must find nothing, so that what it finds after is the run's.
#include "cipher/bitslice.hpp"
#include "cipher/des_tables.hpp"
#include "driver/console.hpp"
#include "driver/driver.hpp"
#include "key_state.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <utility>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#endif
#if defined(__SANITIZE_ADDRESS__)
#define WIPE_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define WIPE_TEST_ASAN 1
#endif
#endif
#ifdef WIPE_TEST_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace {

// The few calls on descriptors that put a file on descriptor 0 and write the dialogue file.
#ifdef _WIN32
int open_to_write(const char* path) {
    return _open(path, _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
}
int open_to_read(const char* path) {
    return _open(path, _O_RDONLY | _O_BINARY);
}
bool write_whole(int fd, const char* bytes, std::size_t size) {
    return _write(fd, bytes, static_cast<unsigned>(size)) == static_cast<int>(size);
}
int close_descriptor(int fd) {
    return _close(fd);
}
int copy_descriptor(int fd) {
    return _dup(fd);
}
int copy_descriptor_to(int fd, int to) {
    return _dup2(fd, to) == 0 ? to : -1;
}
#else
int open_to_write(const char* path) {
    return open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
}
int open_to_read(const char* path) {
    return open(path, O_RDONLY | O_CLOEXEC);
}
bool write_whole(int fd, const char* bytes, std::size_t size) {
    return write(fd, bytes, size) == static_cast<ssize_t>(size);
}
int close_descriptor(int fd) {
    return close(fd);
}
int copy_descriptor(int fd) {
    return dup(fd);
}
int copy_descriptor_to(int fd, int to) {
    return dup2(fd, to);
}
#endif

// Zeroes the bytes through a volatile pointer, which the compiler keeps: the test's own wipe,
// apart from the program's.
void wipe_bytes(void* bytes, std::size_t size) {
    volatile auto* b = static_cast<volatile unsigned char*>(bytes);
    for (std::size_t i = 0; i < size; ++i) {
        b[i] = 0;
    }
}

// A line typed as a password, of printable characters: byte i is masked[i] ^ mask[i], no mask
// byte zero, so that neither array holds the line. Each byte is made on its own, through
// volatile reads, so that the compiler keeps no whole copy of the line anywhere.
constexpr std::size_t LINE_MAX_BYTES = 16;
struct Secret {
    std::array<std::uint8_t, LINE_MAX_BYTES> masked{};
    std::array<std::uint8_t, LINE_MAX_BYTES> mask{};
    std::size_t length = 0;

    std::uint8_t at(std::size_t i) const {
        const volatile std::uint8_t* m = masked.data();
        const volatile std::uint8_t* k = mask.data();
        return static_cast<std::uint8_t>(m[i] ^ k[i]);
    }
};

Secret make_secret(std::mt19937& random, std::size_t length) {
    constexpr unsigned FIRST_PRINTABLE = 0x21; // '!' to '~'
    constexpr unsigned PRINTABLE = 94;
    constexpr unsigned NONZERO = 255;
    Secret secret;
    secret.length = length;
    for (std::size_t i = 0; i < length; ++i) {
        const auto mask = static_cast<std::uint8_t>(1 + random() % NONZERO);
        const auto byte = static_cast<std::uint8_t>(FIRST_PRINTABLE + random() % PRINTABLE);
        secret.mask.at(i) = mask;
        secret.masked.at(i) = static_cast<std::uint8_t>(byte ^ mask);
    }
    return secret;
}

// The dialogue of one file, "MODE\nLINE\nLINE\n", written from a buffer wiped at once.
bool write_dialogue(const std::string& path, char mode, const Secret& line) {
    std::array<char, 2 * LINE_MAX_BYTES + 4> text{};
    volatile char* out = text.data();
    std::size_t size = 0;
    out[size++] = mode;
    out[size++] = '\n';
    for (int entry = 0; entry < 2; ++entry) {
        for (std::size_t i = 0; i < line.length; ++i) {
            out[size++] = static_cast<char>(line.at(i));
        }
        out[size++] = '\n';
    }
    const int fd = open_to_write(path.c_str());
    const bool written = fd >= 0 && write_whole(fd, text.data(), size);
    wipe_bytes(text.data(), text.size());
    return fd >= 0 && close_descriptor(fd) == 0 && written;
}

// The file at `path` on descriptor 0 while this lives, the reader told so; then descriptor 0's
// own file back.
class OnStandardInput {
  public:
    explicit OnStandardInput(const std::string& path) : saved_(copy_descriptor(0)) {
        const int fd = open_to_read(path.c_str());
        EXPECT_GE(fd, 0) << path;
        EXPECT_EQ(copy_descriptor_to(fd, 0), 0);
        EXPECT_EQ(close_descriptor(fd), 0);
        driver::forget_descriptors();
    }
    ~OnStandardInput() {
        if (saved_ >= 0) {
            EXPECT_EQ(copy_descriptor_to(saved_, 0), 0);
            EXPECT_EQ(close_descriptor(saved_), 0);
        } else {
            (void)close_descriptor(0);
        }
        driver::forget_descriptors();
    }
    OnStandardInput(const OnStandardInput&) = delete;
    OnStandardInput& operator=(const OnStandardInput&) = delete;

  private:
    int saved_;
};

// A piece of a line looked for: its bytes [from, from + count).
struct Piece {
    const Secret* line = nullptr;
    const char* name = "";
    std::size_t from = 0;
    std::size_t count = 0;
};

// A password's pieces of at most the key's 8 bytes: the bytes that count, and those of a longer
// line that the reader drops.
constexpr std::size_t KEY_BYTES = 8;
constexpr std::size_t MAX_PIECES = 4;
struct Pieces {
    std::array<Piece, MAX_PIECES> piece{};
    std::size_t count = 0;

    void add(const Secret& line, const char* name) {
        for (std::size_t from = 0; from < line.length; from += KEY_BYTES) {
            piece.at(count++) = {&line, name, from, std::min(KEY_BYTES, line.length - from)};
        }
    }
};

// What a scan found: where a piece stands, in which region, or why the memory could not be read.
struct Found {
    const unsigned char* at = nullptr;
    const unsigned char* region_begin = nullptr;
    const unsigned char* region_end = nullptr;
    const Piece* piece = nullptr;
    const char* failure = nullptr;
#ifndef _WIN32
    std::size_t maps_line = 0; // the region's line in maps_text
#endif
};

// The first piece in [begin, end), compared a byte at a time. Never instrumented: it reads every
// byte of the region, a sanitizer's poisoned bytes among them.
[[gnu::no_sanitize_address]] bool find_in(const unsigned char* begin, const unsigned char* end,
                                          const Pieces& pieces, Found& found) {
    for (std::size_t k = 0; k < pieces.count; ++k) {
        const Piece& piece = pieces.piece.at(k);
        if (static_cast<std::size_t>(end - begin) < piece.count) {
            continue;
        }
        const std::uint8_t first = piece.line->at(piece.from);
        for (const unsigned char* p = begin; p + piece.count <= end; ++p) {
            if (*p != first) {
                continue;
            }
            std::size_t i = 1;
            while (i < piece.count && p[i] == piece.line->at(piece.from + i)) {
                ++i;
            }
            if (i == piece.count) {
                found.at = p;
                found.region_begin = begin;
                found.region_end = end;
                found.piece = &piece;
                return true;
            }
        }
    }
    return false;
}

#ifdef _WIN32

// Every committed page that is both readable and writable, region by region.
Found scan_memory(const Pieces& pieces) {
    Found found;
    constexpr DWORD WRITABLE =
        PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    MEMORY_BASIC_INFORMATION info{};
    const unsigned char* at = nullptr;
    while (VirtualQuery(at, &info, sizeof info) == sizeof info) {
        const auto* begin = static_cast<const unsigned char*>(info.BaseAddress);
        const unsigned char* end = begin + info.RegionSize;
        if (info.State == MEM_COMMIT && (info.Protect & (PAGE_GUARD | PAGE_NOACCESS)) == 0 &&
            (info.Protect & WRITABLE) != 0 && find_in(begin, end, pieces, found)) {
            return found;
        }
        if (end <= at) {
            break;
        }
        at = end;
    }
    return found;
}

std::string region_of(const Found& found) {
    MEMORY_BASIC_INFORMATION info{};
    std::ostringstream text;
    if (VirtualQuery(found.at, &info, sizeof info) != sizeof info) {
        return "a region no longer there";
    }
    text << "allocated at " << info.AllocationBase << ", ";
    ULONG_PTR stack_low = 0;
    ULONG_PTR stack_high = 0;
    GetCurrentThreadStackLimits(&stack_low, &stack_high);
    const auto at = reinterpret_cast<ULONG_PTR>(found.at);
    if (at >= stack_low && at < stack_high) {
        text << "this thread's stack";
    } else if (info.Type == MEM_IMAGE) {
        std::array<char, MAX_PATH> module{};
        (void)GetModuleFileNameA(static_cast<HMODULE>(info.AllocationBase), module.data(),
                                 static_cast<DWORD>(module.size()));
        text << "the image of " << module.data();
    } else {
        text << (info.Type == MEM_MAPPED ? "a mapped view" : "private memory");
    }
    return text.str();
}

#else

// The process's own map, read whole before any region is scanned, into a buffer of its own so
// that the scan makes no allocation that would write over what the run left in freed memory.
constexpr std::size_t MAPS_SIZE = std::size_t{1} << 20;
std::array<char, MAPS_SIZE> maps_text{};
constexpr std::size_t RESIDENT_PAGES = 4096;
std::array<unsigned char, RESIDENT_PAGES> resident{};

std::uintptr_t hex_at(std::size_t& i, std::size_t end) {
    std::uintptr_t value = 0;
    for (; i < end; ++i) {
        const char c = maps_text.at(i);
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0) {
            break;
        }
        value = value * 16 + static_cast<std::uintptr_t>(digit);
    }
    return value;
}

// An address as the map gives it, a number.
const unsigned char* address(std::uintptr_t number) {
    return reinterpret_cast<const unsigned char*>(number); // NOLINT(performance-no-int-to-ptr)
}

// The region's pages that are in memory, as runs of consecutive pages: a page never touched is
// zero, and under AddressSanitizer most of its terabytes of shadow are such pages. (A page swapped
// out is not looked at.)
bool find_in_resident(const unsigned char* begin, const unsigned char* end, const Pieces& pieces,
                      Found& found) {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const unsigned char* run = nullptr; // the start of the run of resident pages, if in one
    for (const unsigned char* at = begin; at < end;) {
        const std::size_t pages =
            std::min(RESIDENT_PAGES, static_cast<std::size_t>(end - at) / page);
        if (mincore(const_cast<unsigned char*>(at), pages * page, resident.data()) != 0) {
            found.failure = "mincore failed on a region of the map";
            return true;
        }
        for (std::size_t i = 0; i < pages; ++i, at += page) {
            if ((resident.at(i) & 1) != 0) {
                run = run == nullptr ? at : run;
            } else if (run != nullptr) {
                if (find_in(run, at, pieces, found)) {
                    return true;
                }
                run = nullptr;
            }
        }
    }
    return run != nullptr && find_in(run, end, pieces, found);
}

// Under AddressSanitizer, the address of its shadow of `in_high_memory`, else 0. The region that
// holds it is terabytes of its marks of which bytes may be used, none of the program's bytes, and
// is not scanned.
std::uintptr_t high_shadow([[maybe_unused]] const void* in_high_memory) {
#ifdef WIPE_TEST_ASAN
    std::size_t scale = 0;
    std::size_t offset = 0;
    __asan_get_shadow_mapping(&scale, &offset);
    return (reinterpret_cast<std::uintptr_t>(in_high_memory) >> scale) + offset;
#else
    return 0;
#endif
}

// Every region of /proc/self/maps that is both readable and writable.
Found scan_memory(const Pieces& pieces) {
    Found found;
    const std::uintptr_t shadow = high_shadow(&found); // this frame, near the top of memory
    const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        found.failure = "/proc/self/maps cannot be opened";
        return found;
    }
    std::size_t size = 0;
    ssize_t got = 0;
    while (size < maps_text.size() &&
           (got = read(fd, maps_text.data() + size, maps_text.size() - size)) > 0) {
        size += static_cast<std::size_t>(got);
    }
    (void)close(fd);
    if (got < 0 || size == maps_text.size()) {
        found.failure = "/proc/self/maps cannot be read whole";
        return found;
    }
    for (std::size_t line = 0; line < size;) {
        const auto line_end = static_cast<std::size_t>(
            std::find(&maps_text.at(line), maps_text.data() + size, '\n') - maps_text.data());
        std::size_t i = line;
        const std::uintptr_t begin = hex_at(i, line_end);
        ++i; // '-'
        const std::uintptr_t end = hex_at(i, line_end);
        ++i; // ' '
        const bool writable = i + 1 < line_end && maps_text.at(i) == 'r' &&
                              maps_text.at(i + 1) == 'w' && (shadow < begin || shadow >= end);
        found.maps_line = line;
        if (writable && find_in_resident(address(begin), address(end), pieces, found)) {
            return found;
        }
        line = line_end + 1;
    }
    found = {};
    return found;
}

std::string region_of(const Found& found) {
    const char* const line = maps_text.data() + found.maps_line;
    return "its line of the map " + std::string(line, std::find(line, maps_text.cend(), '\n'));
}

#endif

// A byte that the scan read, read again as it did.
[[gnu::no_sanitize_address]] unsigned byte_at(const unsigned char* at) {
    return *at;
}

// Where a scan found a piece, with the bytes around it, for the failure's message.
std::string told(const Found& found) {
    if (found.failure != nullptr) {
        return found.failure;
    }
    std::ostringstream text;
    const Piece& piece = *found.piece;
    text << "bytes " << piece.from << " to " << piece.from + piece.count - 1 << " of the "
         << piece.name << " at " << static_cast<const void*>(found.at) << ", "
         << found.at - found.region_begin << " bytes into the region scanned from "
         << static_cast<const void*>(found.region_begin) << " to "
         << static_cast<const void*>(found.region_end) << ", " << region_of(found)
         << "; around it:";
    const unsigned char* from = std::max(found.region_begin, found.at - 16);
    const unsigned char* to = std::min(found.region_end, found.at + piece.count + 16);
    for (const unsigned char* p = from; p < to; ++p) {
        constexpr int HEX = 16;
        text << (p == found.at ? " [" : " ") << "0123456789abcdef"[byte_at(p) / HEX]
             << "0123456789abcdef"[byte_at(p) % HEX];
    }
    return text.str();
}

// run_file with its frames well below this one's, so that the scan, called next from the same
// frame as this, runs above what they left on the stack.
constexpr std::size_t STACK_GAP = std::size_t{64} * 1024;
[[gnu::noinline]] driver::FileResult run_file_below(const char* name) {
    std::array<volatile char, STACK_GAP> gap{};
    gap.front() = 0;
    const driver::FileResult result = driver::run_file(name);
    gap.back() = gap.front(); // keeps the gap in place across the call
    return result;
}

std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void clean_up_nothing() {}

// The names in a directory.
std::size_t entries(const std::filesystem::path& dir) {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir),
                                                  std::filesystem::directory_iterator()));
}

// How the dialogue reaches the program's reader: given before each file, taken back after it
// (after the scan, so that the reader is told to drop what it holds only then).
class Dialogue {
  public:
    Dialogue() = default;
    virtual ~Dialogue() = default;
    Dialogue(const Dialogue&) = delete;
    Dialogue& operator=(const Dialogue&) = delete;
    Dialogue(Dialogue&&) = delete;
    Dialogue& operator=(Dialogue&&) = delete;
    // The dialogue of one file: the mode's line, then the line twice.
    virtual bool give(char mode, const Secret& line) = 0;
    virtual void take_back() = 0;
};

// A file on descriptor 0.
class DialogueFile : public Dialogue {
  public:
    explicit DialogueFile(std::string path) : path_(std::move(path)) {}
    bool give(char mode, const Secret& line) override {
        if (!write_dialogue(path_, mode, line)) {
            return false;
        }
        input_.emplace(path_);
        return true;
    }
    void take_back() override { input_.reset(); }

  private:
    std::string path_;
    std::optional<OnStandardInput> input_;
};

// After an encryption, a decryption refused under a wrong password and a decryption, for lines
// of the key's length, shorter (the key zero-filled) and longer (the rest of the line dropped):
// no form of the key in the engine, and no piece of either line in writable memory.
void check_each_file(Dialogue& dialogue, const std::filesystem::path& dir, std::mt19937& random,
                     unsigned seed) {
    const std::string path = (dir / "notes.txt").generic_string();
    struct Case {
        const char* what;
        std::size_t length;
    };
    const Case cases[] = {
        {"a line of 8 bytes, the whole key", 8},
        {"a line of 6 bytes, the key zero-filled", 6},
        {"a line of 16 bytes, 8 of them the key and the rest dropped", 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ", seed " + std::to_string(seed));
        const Secret password = make_secret(random, c.length);
        const Secret wrong = make_secret(random, c.length);
        Pieces pieces;
        pieces.add(password, "password");
        pieces.add(wrong, "wrong password");
        // Long enough for a bitsliced batch as well as the tables; one real byte in the last
        // block, so that its pad bytes let the check refuse the wrong password.
        const std::string plain(3001, 'x');
        std::ofstream(path, std::ios::binary) << plain;

        struct Step {
            const char* what;
            char mode;
            const Secret* line;
            int status;
        };
        const Step steps[] = {
            {"an encryption", 'e', &password, driver::EXIT_DONE},
            {"a refused decryption", 'd', &wrong, driver::EXIT_FATAL},
            {"a decryption", 'd', &password, driver::EXIT_DONE},
        };
        std::string sealed;
        for (const Step& step : steps) {
            const Found before = scan_memory(pieces);
            ASSERT_EQ(before.at, nullptr) << "before " << step.what << ": " << told(before);
            ASSERT_EQ(before.failure, nullptr) << told(before);
            ASSERT_TRUE(dialogue.give(step.mode, *step.line)) << step.what;
            const driver::FileResult result = run_file_below(path.c_str());
            const Found after = scan_memory(pieces);
            const std::string where = after.at != nullptr ? told(after) : std::string();
            dialogue.take_back();
            EXPECT_EQ(result.status, step.status) << step.what;
            EXPECT_TRUE(key_state_is_zero()) << "after " << step.what;
            EXPECT_EQ(after.failure, nullptr) << told(after);
            EXPECT_EQ(after.at, nullptr) << "after " << step.what << ": " << where;
            if (step.mode == 'e') {
                sealed = contents(path);
                EXPECT_TRUE(sealed != plain) << "the file was not enciphered";
            } else if (step.line == &wrong) {
                EXPECT_TRUE(contents(path) == sealed) << "a refused decryption changed the file";
            } else {
                EXPECT_TRUE(contents(path) == plain) << "the decryption did not give the text back";
            }
        }
    }
}

// A directory of the test's own, named by the seed, removed with what the test left in it.
class ScratchDirectory {
  public:
    explicit ScratchDirectory(unsigned seed)
        : path_(std::filesystem::temp_directory_path() /
                ("kalmo_wipe_test." + std::to_string(seed))) {
        EXPECT_TRUE(std::filesystem::create_directory(path_)) << path_;
    }
    ~ScratchDirectory() {
        std::error_code error;
        std::filesystem::remove_all(path_, error);
        EXPECT_FALSE(error) << error.message();
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    ScratchDirectory(ScratchDirectory&&) = delete;
    ScratchDirectory& operator=(ScratchDirectory&&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

TEST(Wipe, NoCopyOfThePasswordOrTheKeyIsLeftAfterAPassOrARefusal) {
    driver::set_up_console(clean_up_nothing); // as a run is set up, its handlers' lock made
    std::random_device device;
    const unsigned seed = device();
    std::mt19937 random(seed);
    const ScratchDirectory dir(seed);
    DialogueFile dialogue((dir.path() / "dialogue").generic_string());
    check_each_file(dialogue, dir.path(), random, seed);
    EXPECT_EQ(entries(dir.path()), 2U) << "the file and the dialogue, and nothing left beside";
}

#ifdef _WIN32

// Keys typed at the console this process has: each character of the dialogue put into the
// console's input as the key's press and release, made one record at a time and wiped at once.
// The console holds them (in its own process) until the program's reader asks for a line.
class DialogueTyped : public Dialogue {
  public:
    bool give(char mode, const Secret& line) override {
        bool typed = type(mode) && type('\r');
        for (int entry = 0; entry < 2; ++entry) {
            for (std::size_t i = 0; i < line.length; ++i) {
                typed = typed && type(static_cast<char>(line.at(i)));
            }
            typed = typed && type('\r');
        }
        driver::forget_descriptors();
        return typed;
    }
    void take_back() override { driver::forget_descriptors(); }

  private:
    static bool type(char character) {
        HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
        bool typed = true;
        for (const BOOL down : {TRUE, FALSE}) {
            INPUT_RECORD record{};
            record.EventType = KEY_EVENT;
            record.Event.KeyEvent.bKeyDown = down;
            record.Event.KeyEvent.wRepeatCount = 1;
            record.Event.KeyEvent.wVirtualKeyCode = character == '\r' ? VK_RETURN : 0;
            record.Event.KeyEvent.uChar.UnicodeChar = static_cast<WCHAR>(character);
            DWORD written = 0;
            typed = WriteConsoleInputW(input, &record, 1, &written) != 0 && typed;
            wipe_bytes(&record, sizeof record);
        }
        return typed;
    }
};

// The same at a console: the reader of ReadConsoleW's lines and what it reads ahead. A console
// is there when the test is started at one (under wine, from a terminal).
TEST(WipeAtConsole, NoCopyOfThePasswordOrTheKeyIsLeftAfterAPassOrARefusal) {
    DWORD mode = 0;
    if (GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) == 0) {
        GTEST_SKIP() << "standard input is not a console";
    }
    driver::set_up_console(clean_up_nothing);
    std::random_device device;
    const unsigned seed = device();
    std::mt19937 random(seed);
    const ScratchDirectory dir(seed);
    DialogueTyped dialogue;
    check_each_file(dialogue, dir.path(), random, seed);
    EXPECT_EQ(entries(dir.path()), 1U) << "the file, and nothing left beside";
}

#endif

} // namespace
