// How often the decryption check catches a wrong password: for each count of real bytes in the
// last block, one container made by the pass under a right password, judged under many random
// wrong ones; then how often it refuses a file that is no container at all: random bytes of a
// random length from 1 byte to 64 KiB, each under a random password; then, with 7 or 8 real
// bytes, where no wrong password is caught, what decrypting under a wrong one and encrypting the
// result again under the same one does to the container. A measurement, not a test; prints one
// line per count of real bytes, one line for the random files, one line per round trip.
//   catch_rate [tries]    (10000 by default, for each line)
#include "cipher/des.hpp"
#include "filepass/filepass.hpp"
#include "filepass/judge.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <unistd.h>

namespace {

// The job context of the pass or the judgement being run.
filepass::Job job;

constexpr long DEFAULT_TRIES = 10000;
constexpr std::size_t WHOLE_BLOCKS = 4;
constexpr std::uint32_t SEED = 2026;
constexpr std::size_t MOST_RANDOM_FILE = std::size_t{64} << 10;

using Key = std::array<std::uint8_t, cipher::KEY_SIZE>;

std::FILE* file_of(const std::string& bytes) {
    std::FILE* file = std::tmpfile();
    if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() ||
        std::fflush(file) != 0) {
        std::perror("catch_rate: scratch file");
        std::exit(1);
    }
    std::rewind(file);
    return file;
}

// The pass's container of `plain` under `key`, left open at its start in job.input.
void seal_into_input(const std::string& plain, const Key& key) {
    job.input = file_of(plain);
    job.output = std::tmpfile();
    job.encrypt = 1;
    cipher::set_key(key.data());
    if (job.output == nullptr || filepass::cipher_file(job).status != 0) {
        std::perror("catch_rate: encrypting");
        std::exit(1);
    }
    (void)std::fclose(job.input);
    std::rewind(job.output);
    job.input = job.output;
    job.output = nullptr;
}

// What the pass writes from `bytes` under `key`.
std::string through_the_pass(const std::string& bytes, const Key& key, bool encrypt) {
    job.input = file_of(bytes);
    job.output = std::tmpfile();
    job.encrypt = encrypt ? 1 : 0;
    cipher::set_key(key.data());
    if (job.output == nullptr || filepass::cipher_file(job).status != 0 ||
        std::fflush(job.output) != 0) {
        std::perror("catch_rate: the pass");
        std::exit(1);
    }
    std::rewind(job.output);
    std::string out;
    std::array<char, filepass::CHUNK_SIZE> buffer{};
    std::size_t got = 0;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), job.output)) > 0) {
        out.append(buffer.data(), got);
    }
    (void)std::fclose(job.input);
    (void)std::fclose(job.output);
    job.input = nullptr;
    job.output = nullptr;
    return out;
}

// A password of 1 to 8 printable characters, as typed.
Key random_password(std::mt19937& rng) {
    constexpr int FIRST_PRINTABLE = 0x21;
    constexpr int PRINTABLE_COUNT = 94;
    Key key{};
    const std::size_t length = 1 + rng() % cipher::KEY_SIZE;
    for (std::size_t i = 0; i < length; ++i) {
        key[i] = static_cast<std::uint8_t>(FIRST_PRINTABLE + rng() % PRINTABLE_COUNT);
    }
    return key;
}

// Random files judged under random passwords: how many are refused, and of those that pass, how
// many have a length of whole blocks and one trailer byte.
void judge_random_files(long tries, std::mt19937& rng) {
    std::FILE* file = file_of("");
    job.input = file;
    const int fd = fileno(file);
    std::string bytes;
    long refused = 0;
    long of_container_length = 0;
    long passed_of_container_length = 0;
    for (long i = 0; i < tries; ++i) {
        bytes.resize(1 + rng() % MOST_RANDOM_FILE);
        for (char& c : bytes) {
            c = static_cast<char>(rng());
        }
        if (ftruncate(fd, 0) != 0 ||
            pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
            std::perror("catch_rate: scratch file");
            std::exit(1);
        }
        const Key password = random_password(rng);
        cipher::set_key(password.data());
        const int verdict = filepass::judge_container(job.input).status;
        if (verdict < 0) {
            std::perror("catch_rate: judging");
            std::exit(1);
        }
        const bool container_length = bytes.size() % cipher::BLOCK_SIZE == 1;
        of_container_length += container_length ? 1 : 0;
        refused += verdict == filepass::CONTAINER_REFUSED ? 1 : 0;
        passed_of_container_length +=
            verdict == filepass::CONTAINER_ACCEPTED && container_length ? 1 : 0;
    }
    job.input = nullptr;
    (void)std::fclose(file);
    std::printf("\nrandom files (1 byte to 64 KiB)  refused  passed  of them 8k+1 long  "
                "8k+1 long in all\n");
    std::printf("%31ld  %7ld  %6ld  %17ld  %16ld\n", tries, refused, tries - refused,
                passed_of_container_length, of_container_length);
}

// With 7 or 8 real bytes in the last block: a container of random bytes under a right password,
// decrypted under a random wrong one, the garbage encrypted again under the same wrong one, and
// that decrypted under the right one. Counts how often the container comes back byte for byte,
// how often the right password then gives the plain file back whole, and how often it gives back
// every block but the last, whose real bytes are lost.
void round_trips_under_a_wrong_password(long tries, std::mt19937& rng) {
    const Key right = {'r', 'i', 'g', 'h', 't', 0, 0, 0};
    std::printf("\nreal bytes  round trips  container back  plain back  last block lost\n");
    for (std::size_t real = cipher::BLOCK_SIZE - 1; real <= cipher::BLOCK_SIZE; ++real) {
        long container_back = 0;
        long plain_back = 0;
        long last_lost = 0;
        for (long i = 0; i < tries; ++i) {
            std::string plain((WHOLE_BLOCKS - 1) * cipher::BLOCK_SIZE + real, '\0');
            for (char& c : plain) {
                c = static_cast<char>(rng());
            }
            Key wrong = random_password(rng);
            while (wrong == right) {
                wrong = random_password(rng);
            }
            const std::string container = through_the_pass(plain, right, true);
            const std::string garbage = through_the_pass(container, wrong, false);
            const std::string again = through_the_pass(garbage, wrong, true);
            const std::string back = through_the_pass(again, right, false);
            const std::size_t whole = (WHOLE_BLOCKS - 1) * cipher::BLOCK_SIZE;
            container_back += again == container ? 1 : 0;
            plain_back += back == plain ? 1 : 0;
            const bool blocks_back =
                back.size() == plain.size() && back.compare(0, whole, plain, 0, whole) == 0;
            last_lost += blocks_back && back != plain ? 1 : 0;
        }
        std::printf("%10zu  %11ld  %14ld  %10ld  %15ld\n", real, tries, container_back, plain_back,
                    last_lost);
    }
}

} // namespace

int main(int argc, char** argv) {
    const long tries = argc > 1 ? std::strtol(argv[1], nullptr, 10) : DEFAULT_TRIES;
    std::mt19937 rng(SEED);
    const Key right = {'r', 'i', 'g', 'h', 't', 0, 0, 0};
    std::printf("real bytes  wrong passwords  caught  passed  expected to pass\n");
    for (std::size_t real = 1; real + 1 < cipher::BLOCK_SIZE; ++real) {
        std::string plain(WHOLE_BLOCKS * cipher::BLOCK_SIZE + real, '\0');
        for (char& c : plain) {
            c = static_cast<char>(rng());
        }
        seal_into_input(plain, right);
        long caught = 0;
        for (long i = 0; i < tries; ++i) {
            Key wrong = random_password(rng);
            cipher::set_key(wrong.data());
            const int verdict = filepass::judge_container(job.input).status;
            if (verdict < 0) {
                std::perror("catch_rate: judging");
                return 1;
            }
            caught += verdict == filepass::CONTAINER_REFUSED ? 1 : 0;
        }
        (void)std::fclose(job.input);
        const int pairs = static_cast<int>(cipher::BLOCK_SIZE - 1 - real);
        std::printf("%10zu  %15ld  %6ld  %6ld  1 in 256^%d\n", real, tries, caught, tries - caught,
                    pairs);
    }
    judge_random_files(tries, rng);
    round_trips_under_a_wrong_password(tries, rng);
    return 0;
}
