// The whole run over two files, its standard input the fuzzer's bytes (answers, passwords, end
// of input anywhere). A model of the dialogue reads the same bytes and says what must happen:
// the screen, the message, the status, and for each file either its old bytes or the result of
// the pass under the password the model accepted. No temporary file may be left behind.
#include "driver/console.hpp"
#include "driver/dialogue.hpp"
#include "driver/driver.hpp"
#include "fuzz/oracle.hpp"

#include <algorithm>
#include <array>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sanitizer/common_interface_defs.h>
#include <sstream>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using fuzz::BLOCK;
using fuzz::check;

constexpr std::size_t ANSWER_KEPT = driver::ANSWER_LINE_SIZE - 1;
constexpr mode_t FIXTURE_MODE = 0640;
constexpr char PLAIN_NAME[] = "a";
constexpr char SEALED_NAME[] = "b.x";
const std::string PLAIN_BYTES = "Meeting at noon; bring the keys.\n";
const std::string SEALED_PASSWORD = "pw";
const std::string SEALED_PLAIN = "twenty bytes of text";

fs::path scratch;
int home_fd = -1;

using Entry = std::array<std::uint8_t, driver::PASSWORD_MAX + 1>;

// Standard input as the driver must read it: byte by byte, carriage returns dropped.
class Typed {
  public:
    explicit Typed(std::string bytes) : bytes_(std::move(bytes)) {}

    // The answer's first character ('\0' for an empty line), or nullopt at the end.
    std::optional<char> answer() {
        if (at_ == bytes_.size()) {
            return std::nullopt;
        }
        std::string kept;
        while (at_ < bytes_.size()) {
            const char c = bytes_[at_++];
            if (c == '\n') {
                break;
            }
            if (c != '\r' && kept.size() < ANSWER_KEPT) {
                kept += c;
            }
        }
        return kept.empty() ? '\0' : kept[0];
    }

    // One entry: a whole line through its line feed, or to the end, carriage returns dropped;
    // of it the first 8 bytes, up to a zero byte. nullopt when no byte was left.
    std::optional<Entry> entry() {
        if (at_ == bytes_.size()) {
            return std::nullopt;
        }
        std::string line;
        while (at_ < bytes_.size()) {
            const char c = bytes_[at_++];
            if (c == '\n') {
                break;
            }
            if (c != '\r') {
                line += c;
            }
        }
        line.resize(std::min(line.size(), driver::PASSWORD_MAX));
        line.resize(std::min(line.size(), line.find('\0')));
        Entry e{};
        std::memcpy(e.data(), line.data(), line.size());
        return e;
    }

  private:
    std::string bytes_;
    std::size_t at_ = 0;
};

struct FileCase {
    const char* name;
    std::string before;
};

// What the model expects of one file.
struct Outcome {
    bool touched = false;
    bool encrypt = false;
    std::uint8_t key[BLOCK] = {};
};

struct Expected {
    std::string out;
    std::string err;
    int status = driver::EXIT_DONE;
    std::vector<Outcome> files;
};

// 1 to encrypt, 0 to decrypt, -1 to ask again.
int mode_of(char answer) {
    if (answer == 'e' || answer == 'E') {
        return 1;
    }
    return answer == 'd' || answer == 'D' ? 0 : -1;
}

Expected model(const std::string& input, const std::vector<FileCase>& files) {
    Typed typed(input);
    Expected e;
    e.files.resize(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string name = files[i].name;
        const std::string end = name + ": End of input -- File unchanged\n";
        int mode = -1;
        while (mode < 0) {
            e.out += "Do you want to decrypt or encrypt " + name + "?(D or E):";
            const auto a = typed.answer();
            if (!a) {
                e.err += end;
                e.status = driver::EXIT_FATAL;
                return e;
            }
            mode = mode_of(*a);
        }
        e.out += "Type password for " + name + ": \n";
        auto latest = typed.entry();
        Entry reference{};
        do {
            if (!latest) {
                e.err += end;
                e.status = driver::EXIT_FATAL;
                return e;
            }
            reference = *latest;
            e.out += "Verify password for " + name + ": \n";
            latest = typed.entry();
            if (!latest) {
                e.err += end;
                e.status = driver::EXIT_FATAL;
                return e;
            }
        } while (reference != *latest);
        if (mode == 0 && !fuzz::may_be_container(files[i].before, fuzz::Des(reference.data()))) {
            e.err += name + ": Wrong password or not encrypted -- File unchanged\n";
            e.status = driver::EXIT_FATAL;
            continue;
        }
        e.files[i].touched = true;
        e.files[i].encrypt = mode == 1;
        std::memcpy(e.files[i].key, reference.data(), BLOCK);
    }
    return e;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    check(chmod(path.c_str(), FIXTURE_MODE) == 0, "cannot set up the scratch file");
}

std::string seal(const std::string& plain, const std::string& password) {
    std::uint8_t key[BLOCK] = {};
    std::copy_n(password.begin(), std::min(password.size(), BLOCK), key);
    std::string padded = plain;
    for (std::uint8_t pad = 0; padded.size() % BLOCK != 0; pad = fuzz::next_pad(pad)) {
        padded += static_cast<char>(pad);
    }
    const std::size_t real = plain.size() - BLOCK * (padded.size() / BLOCK - 1);
    return fuzz::Des(key).run(padded, true) + static_cast<char>(real);
}

int memory_file(const std::string& bytes) {
    const int fd = memfd_create("kalmo-fuzz", 0);
    check(fd >= 0, "memfd_create failed");
    check(write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()),
          "cannot fill a memory file");
    check(lseek(fd, 0, SEEK_SET) == 0, "cannot rewind a memory file");
    return fd;
}

std::string drain(int fd) {
    std::string all;
    check(lseek(fd, 0, SEEK_SET) == 0, "cannot rewind a memory file");
    char buffer[4096];
    for (ssize_t n = 0; (n = read(fd, buffer, sizeof buffer)) > 0;) {
        all.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    return all;
}

struct Run {
    std::string out;
    std::string err;
    int status;
};

// driver::run in the scratch directory with descriptors 0, 1 and 2 on memory files.
Run run_program(const std::string& input, const std::vector<FileCase>& files) {
    std::vector<std::string> words = {"kalmo"};
    for (const FileCase& f : files) {
        words.emplace_back(f.name);
    }
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& w : words) {
        argv.push_back(w.data());
    }
    argv.push_back(nullptr);

    const int in = memory_file(input);
    const int out = memory_file("");
    const int err = memory_file("");
    const int saved[3] = {dup(0), dup(1), dup(2)};
    check(saved[0] >= 0 && saved[1] >= 0 && saved[2] >= 0, "cannot keep the descriptors");
    check(dup2(in, 0) == 0 && dup2(out, 1) == 1 && dup2(err, 2) == 2, "cannot swap descriptors");
    close(in);
    check(chdir(scratch.c_str()) == 0, "cannot enter the scratch directory");

    // The run takes the signals a program takes, the crash signals among them; the fuzzer's own
    // handlers, which report a crash, come back after it.
    static std::array<struct sigaction, NSIG> fuzzer_actions;
    for (int sig = 1; sig < NSIG; ++sig) {
        (void)sigaction(sig, nullptr, &fuzzer_actions[sig]); // fails only for no such signal
    }
    const int status = driver::run(static_cast<int>(files.size() + 1), argv.data());
    for (int sig = 1; sig < NSIG; ++sig) {
        (void)sigaction(sig, &fuzzer_actions[sig], nullptr); // SIGKILL and SIGSTOP refuse
    }
    check(std::fflush(stdout) == 0, "cannot flush the screen");

    check(fchdir(home_fd) == 0, "cannot leave the scratch directory");
    for (int fd = 0; fd < 3; ++fd) {
        check(dup2(saved[fd], fd) == fd, "cannot restore the descriptors");
        close(saved[fd]);
    }
    return {drain(out), drain(err), status};
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const fs::path base = fs::is_directory("/dev/shm") ? "/dev/shm" : fs::temp_directory_path();
    std::string pattern = (base / "kalmo-fuzz-XXXXXX").string();
    check(mkdtemp(pattern.data()) != nullptr, "cannot make the scratch directory");
    scratch = pattern;
    home_fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    check(home_fd >= 0, "cannot keep the working directory");
    // The program's standard error is a memory file during each run; reports go to the real one.
    fuzz::report_fd = dup(2);
    check(fuzz::report_fd >= 0, "cannot keep standard error");
    // The sanitizers take the descriptor itself as their pointer argument.
    __sanitizer_set_report_fd(reinterpret_cast<void*>( // NOLINT(performance-no-int-to-ptr)
        static_cast<std::intptr_t>(fuzz::report_fd)));
    check(std::atexit([] {
              std::error_code ignored;
              fs::remove_all(scratch, ignored);
          }) == 0,
          "cannot arrange to remove the scratch directory");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::vector<FileCase> files = {{PLAIN_NAME, PLAIN_BYTES},
                                         {SEALED_NAME, seal(SEALED_PLAIN, SEALED_PASSWORD)}};
    for (const auto& entry : fs::directory_iterator(scratch)) {
        fs::remove_all(entry.path());
    }
    for (const FileCase& f : files) {
        write_file(scratch / f.name, f.before);
    }

    const Expected expected = model(input, files);
    const Run run = run_program(input, files);

    check(run.status == expected.status, "exit status differs from the model's");
    check(run.err == expected.err, "standard error differs from the model's");
    check(run.out == expected.out, "the screen differs from the model's");
    std::size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(scratch)) {
        (void)entry;
        ++entries;
    }
    check(entries == files.size(), "a file was left behind or lost");
    for (std::size_t i = 0; i < files.size(); ++i) {
        const fs::path path = scratch / files[i].name;
        struct stat st {};
        check(lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode), "a named file is gone");
        check((st.st_mode & 0777) == FIXTURE_MODE, "permissions were not kept");
        const std::string after = read_file(path);
        const Outcome& o = expected.files[i];
        if (!o.touched) {
            check(after == files[i].before, "an untreated file changed");
        } else if (o.encrypt) {
            if (const char* what =
                    fuzz::container_mismatch(after, files[i].before, fuzz::Des(o.key))) {
                fuzz::fail(what);
            }
        } else {
            check(after == fuzz::expected_decryption(files[i].before, fuzz::Des(o.key)),
                  "a decrypted file is not the decryption of its bytes");
        }
    }
    return 0;
}
