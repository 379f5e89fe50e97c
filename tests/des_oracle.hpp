#pragma once
// OpenSSL's DES, the tests' oracle, independent of the engine: one block under an 8-byte key,
// the key a password gives, and the encrypted container made and read without the program.
//
// With KALMO_ORACLE_RECORD=DIR in the environment, each test also writes OpenSSL's answers, in
// the order it asks for them, to DIR/SUITE.TEST.des (a '/' of the name as '_'). A build without
// OpenSSL (the Windows build) is compiled with KALMO_ORACLE_ANSWERS, the DIR of a native run of
// the same sources, each test run alone as ctest runs them: each question a test asks must be
// the one the native run asked at that place (key, block and direction), and is given the answer
// OpenSSL gave there; a question more or fewer fails the test.
#ifndef KALMO_ORACLE_ANSWERS
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/des.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace oracle {

inline constexpr std::size_t BLOCK = 8;
using Block = std::array<std::uint8_t, BLOCK>;

namespace answers {

// One question and its answer: the key, the block in, 1 to encrypt or 0 to decrypt, the block out.
inline constexpr std::size_t KEY_AT = 0;
inline constexpr std::size_t IN_AT = KEY_AT + BLOCK;
inline constexpr std::size_t WAY_AT = IN_AT + BLOCK;
inline constexpr std::size_t OUT_AT = WAY_AT + 1;
inline constexpr std::size_t RECORD_SIZE = OUT_AT + BLOCK;
using Record = std::array<std::uint8_t, RECORD_SIZE>;

// The current test's file of answers, opened at its first question.
struct Tape {
    std::FILE* file = nullptr;
    std::string path;
    std::uint64_t asked = 0;
    bool broken = false; // it could not be opened, or the questions went apart: asked no more
};
inline Tape tape;

#ifdef KALMO_ORACLE_ANSWERS
inline const std::string directory = KALMO_ORACLE_ANSWERS;
#else
inline const std::string directory = [] {
    const char* record = std::getenv("KALMO_ORACLE_RECORD");
    return std::string(record == nullptr ? "" : record);
}();
#endif

inline std::string path_of_current_test() {
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = test == nullptr ? std::string("outside-any-test")
                                       : std::string(test->test_suite_name()) + "." + test->name();
    std::replace(name.begin(), name.end(), '/', '_');
    return directory + "/" + name + ".des";
}

// Opens the tape of the current test in `mode`; false (the failure reported) where it cannot.
inline bool open_tape(const char* mode) {
    if (tape.file != nullptr) {
        return true;
    }
    if (tape.broken) {
        return false;
    }
    const bool reading = mode[0] == 'r';
    if (reading && directory.empty()) {
        tape.broken = true;
        ADD_FAILURE() << "no OpenSSL here: configure with KALMO_ORACLE_ANSWERS=DIR, where a "
                      << "native run of this test with KALMO_ORACLE_RECORD=DIR wrote its answers";
        return false;
    }
    tape.path = path_of_current_test();
    tape.file = std::fopen(tape.path.c_str(), mode);
    if (tape.file == nullptr) {
        tape.broken = true;
        ADD_FAILURE() << "cannot open " << tape.path
                      << (reading ? ": run this test natively with KALMO_ORACLE_RECORD=" : "")
                      << (reading ? directory : "");
    }
    return tape.file != nullptr;
}

inline Record record_of(const std::uint8_t* key, const std::uint8_t* in, bool encrypt) {
    Record r{};
    std::memcpy(r.data() + KEY_AT, key, BLOCK);
    std::memcpy(r.data() + IN_AT, in, BLOCK);
    r[WAY_AT] = encrypt ? 1 : 0;
    return r;
}

// Gives the recorded answer to the question, which must be the next one recorded; in and out
// may be the same block.
inline void replay(const std::uint8_t* key, const std::uint8_t* in, std::uint8_t* out,
                   bool encrypt) {
    const Record asked = record_of(key, in, encrypt);
    std::memset(out, 0, BLOCK);
    if (!open_tape("rb")) {
        return;
    }
    Record recorded{};
    if (std::fread(recorded.data(), 1, recorded.size(), tape.file) != recorded.size()) {
        tape.broken = true;
        ADD_FAILURE() << "question " << tape.asked + 1 << " was not asked natively: " << tape.path
                      << " holds " << tape.asked;
        return;
    }
    if (std::memcmp(asked.data(), recorded.data(), OUT_AT) != 0) {
        tape.broken = true;
        ADD_FAILURE() << "question " << tape.asked + 1 << " (key, block or direction) is not the "
                      << "one asked natively at that place in " << tape.path;
        return;
    }
    std::memcpy(out, recorded.data() + OUT_AT, BLOCK);
    ++tape.asked;
}

// Writes the question and its answer where the environment asks for them.
inline void record(const std::uint8_t* key, const std::uint8_t* in, const std::uint8_t* out,
                   bool encrypt) {
    if (directory.empty() || !open_tape("wb")) {
        return;
    }
    Record r = record_of(key, in, encrypt);
    std::memcpy(r.data() + OUT_AT, out, BLOCK);
    if (std::fwrite(r.data(), 1, r.size(), tape.file) != r.size()) {
        tape.broken = true;
        ADD_FAILURE() << "cannot write " << tape.path;
    }
    ++tape.asked;
}

// Ends each test's tape with the test: a replayed test that ran to its end (neither failed nor
// skipped) must have asked every question recorded.
class TapeEnds : public testing::EmptyTestEventListener {
    void OnTestEnd([[maybe_unused]] const testing::TestInfo& test) override {
        if (tape.file != nullptr) {
#ifdef KALMO_ORACLE_ANSWERS
            if (test.result()->Passed() && std::fgetc(tape.file) != EOF) {
                ADD_FAILURE() << "the native run asked more than these " << tape.asked
                              << " questions (" << tape.path << ")";
            }
#endif
            if (std::fclose(tape.file) != 0) {
                ADD_FAILURE() << "cannot write " << tape.path;
            }
        }
        tape = Tape{};
    }
};
inline const bool tape_ends_listened = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new TapeEnds);
    return true;
}();

} // namespace answers

// The password's first 8 bytes, zero-filled.
inline Block key_of(const std::string& password) {
    Block key{};
    std::memcpy(key.data(), password.data(), std::min(password.size(), BLOCK));
    return key;
}

// key, in, out: 8 bytes each; in and out may be the same block.
inline void des_block(const std::uint8_t* key, const std::uint8_t* in, std::uint8_t* out,
                      bool encrypt) {
#ifdef KALMO_ORACLE_ANSWERS
    answers::replay(key, in, out, encrypt);
#else
    DES_cblock k;
    std::memcpy(k, key, BLOCK);
    DES_key_schedule schedule;
    DES_set_key_unchecked(&k, &schedule);
    DES_cblock i;
    DES_cblock o;
    std::memcpy(i, in, BLOCK);
    DES_ecb_encrypt(&i, &o, &schedule, encrypt ? DES_ENCRYPT : DES_DECRYPT);
    std::memcpy(out, o, BLOCK);
    answers::record(key, i, out, encrypt);
#endif
}

inline Block des_block(const Block& key, const Block& in, bool encrypt) {
    Block out{};
    des_block(key.data(), in.data(), out.data(), encrypt);
    return out;
}

// The blocks of `bytes` (a multiple of 8 long) under the password's key.
inline std::string des_blocks(const std::string& bytes, const std::string& password, bool encrypt) {
    const Block key = key_of(password);
    std::string out(bytes.size(), '\0');
    for (std::size_t i = 0; i + BLOCK <= bytes.size(); i += BLOCK) {
        des_block(key.data(), reinterpret_cast<const std::uint8_t*>(bytes.data() + i),
                  reinterpret_cast<std::uint8_t*>(out.data() + i), encrypt);
    }
    return out;
}

// The pad byte that follows `pad`: the low byte of the program's pad generator steps by this
// rule whatever the rest of its state.
inline std::uint8_t next_pad(std::uint8_t pad) {
    return static_cast<std::uint8_t>(0x6D * pad + 0x0B);
}

// The container of `plain`, its last block filled out with pad bytes that start at `first_pad`
// and follow one another as the program's do.
inline std::string seal(const std::string& plain, const std::string& password,
                        std::uint8_t first_pad = 0) {
    std::string padded = plain;
    const std::size_t real = plain.empty() ? BLOCK : (plain.size() - 1) % BLOCK + 1;
    for (std::uint8_t pad = first_pad; padded.size() % BLOCK != 0; pad = next_pad(pad)) {
        padded += static_cast<char>(pad);
    }
    return des_blocks(padded, password, true) + static_cast<char>(real);
}

// The plain text in a container, or nullopt when it is not one whose trailer byte fits.
inline std::optional<std::string> unseal(const std::string& container,
                                         const std::string& password) {
    if (container.size() % BLOCK != 1) {
        return std::nullopt;
    }
    const auto real = static_cast<std::size_t>(static_cast<unsigned char>(container.back()));
    const std::size_t blocks = container.size() / BLOCK;
    if (real < 1 || real > BLOCK || (blocks == 0 && real != BLOCK)) {
        return std::nullopt;
    }
    std::string plain = des_blocks(container.substr(0, blocks * BLOCK), password, false);
    plain.resize(blocks == 0 ? 0 : plain.size() - BLOCK + real);
    return plain;
}

} // namespace oracle
