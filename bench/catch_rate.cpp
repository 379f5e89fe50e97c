// How often the decryption check catches a wrong password: for each count of real bytes in the
// last block, one container made by the pass under a right password, judged under many random
// wrong ones. A measurement, not a test; prints one line per count.
//   catch_rate [tries]    (10000 by default)
#include "cipher/des.hpp"
#include "filepass/filepass.hpp"
#include "filepass/judge.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace {

constexpr long DEFAULT_TRIES = 10000;
constexpr std::size_t WHOLE_BLOCKS = 4;
constexpr std::uint32_t SEED = 2026;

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
    filepass::job.input = file_of(plain);
    filepass::job.output = std::tmpfile();
    filepass::job.encrypt = 1;
    cipher::set_key(key.data());
    if (filepass::job.output == nullptr || filepass::cipher_file() != 0) {
        std::perror("catch_rate: encrypting");
        std::exit(1);
    }
    (void)std::fclose(filepass::job.input);
    std::rewind(filepass::job.output);
    filepass::job.input = filepass::job.output;
    filepass::job.output = nullptr;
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
            const int verdict = filepass::judge_container();
            if (verdict < 0) {
                std::perror("catch_rate: judging");
                return 1;
            }
            caught += verdict == filepass::CONTAINER_REFUSED ? 1 : 0;
        }
        (void)std::fclose(filepass::job.input);
        const int pairs = static_cast<int>(cipher::BLOCK_SIZE - 1 - real);
        std::printf("%10zu  %15ld  %6ld  %6ld  1 in 256^%d\n", real, tries, caught, tries - caught,
                    pairs);
    }
    return 0;
}
