#pragma once
// What the fuzz targets check the program against: OpenSSL's DES, independent of the engine, and
// the pass run over memory streams.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/des.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace fuzz {

inline constexpr std::size_t BLOCK = 8;

// Where failures are told: standard error, or a copy of it kept by a target that moves
// descriptor 2 while the program runs.
inline int report_fd = 2;

// Ends the run with a message on the fuzzer's own output; libFuzzer keeps the input as a crash.
[[noreturn]] inline void fail(const char* what) {
    dprintf(report_fd, "kalmo fuzz: %s\n", what);
    std::abort();
}

inline void check(bool holds, const char* what) {
    if (!holds) {
        fail(what);
    }
}

// An 8-byte key, the DES of one block under it, both ways.
class Des {
  public:
    explicit Des(const std::uint8_t* key) {
        DES_cblock k;
        std::memcpy(k, key, BLOCK);
        DES_set_key_unchecked(&k, &schedule_);
    }
    std::string run(const std::string& blocks, bool encrypt) const {
        std::string out(blocks.size(), '\0');
        for (std::size_t i = 0; i + BLOCK <= blocks.size(); i += BLOCK) {
            DES_cblock in;
            DES_cblock result;
            std::memcpy(in, blocks.data() + i, BLOCK);
            DES_ecb_encrypt(&in, &result, &schedule_, encrypt ? DES_ENCRYPT : DES_DECRYPT);
            std::memcpy(out.data() + i, result, BLOCK);
        }
        return out;
    }

  private:
    mutable DES_key_schedule schedule_{};
};

// What decrypting `input` must give: every whole block deciphered, the last one withheld and cut
// to the trailer byte (at most 8) when a final piece follows it, dropped when none does.
inline std::string expected_decryption(const std::string& input, const Des& des) {
    const std::size_t blocks = input.size() / BLOCK;
    if (blocks == 0) {
        return {};
    }
    std::string plain = des.run(input.substr(0, blocks * BLOCK), false);
    const bool final_piece = input.size() % BLOCK != 0;
    std::size_t keep = BLOCK * (blocks - 1);
    if (final_piece) {
        keep += std::min<std::size_t>(static_cast<unsigned char>(input[blocks * BLOCK]), BLOCK);
    }
    plain.resize(keep);
    return plain;
}

// The pad byte that follows `pad`: the low byte of the program's pad generator steps by this
// rule whatever the rest of its state.
inline std::uint8_t next_pad(std::uint8_t pad) {
    return static_cast<std::uint8_t>(0x6D * pad + 0x0B);
}

// Whether decrypting `bytes` under `des` may go ahead: nothing at all; the trailer byte 8 alone
// (an empty file's container); or whole blocks and one trailer byte 1 to 8 after them, and with
// 1 to 6 real bytes in the last block, pad bytes in it that follow one another as the generator
// makes them. Any other file would lose bytes in the pass.
inline bool may_be_container(const std::string& bytes, const Des& des) {
    if (bytes.empty()) {
        return true;
    }
    if (bytes.size() % BLOCK != 1) {
        return false;
    }
    const std::size_t blocks = bytes.size() / BLOCK;
    const auto real = static_cast<std::size_t>(static_cast<unsigned char>(bytes.back()));
    if (blocks == 0) {
        return real == BLOCK;
    }
    if (real == 0 || real > BLOCK) {
        return false;
    }
    const std::string last = des.run(bytes.substr((blocks - 1) * BLOCK, BLOCK), false);
    for (std::size_t i = real; i + 1 < BLOCK; ++i) {
        if (static_cast<std::uint8_t>(last[i + 1]) !=
            next_pad(static_cast<std::uint8_t>(last[i]))) {
            return false;
        }
    }
    return true;
}

// The container of `plain` checked without knowing its pad bytes: its length, its trailer byte,
// every cipher block deciphered back to the plain bytes it covers. Returns what failed, or null.
inline const char* container_mismatch(const std::string& container, const std::string& plain,
                                      const Des& des) {
    const std::size_t blocks = (plain.size() + BLOCK - 1) / BLOCK;
    if (container.size() != blocks * BLOCK + 1) {
        return "container length is not 8 * ceil(n / 8) + 1";
    }
    const std::size_t real = plain.empty() ? BLOCK : plain.size() - BLOCK * (blocks - 1);
    if (static_cast<unsigned char>(container.back()) != real) {
        return "trailer byte is not the count of real bytes in the last block";
    }
    if (des.run(container.substr(0, blocks * BLOCK), false).substr(0, plain.size()) != plain) {
        return "container does not decipher to the plain bytes";
    }
    return nullptr;
}

// The bytes of a memory stream opened for reading; an empty one reads from /dev/null, since a
// memory stream needs at least one byte.
inline std::FILE* reading(const std::string& bytes) {
    if (bytes.empty()) {
        return std::fopen("/dev/null", "rb");
    }
    return fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
}

} // namespace fuzz
