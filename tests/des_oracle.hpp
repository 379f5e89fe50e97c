#pragma once
// OpenSSL's DES, the tests' oracle, independent of the engine: one block under an 8-byte key,
// the key a password gives, and the encrypted container made and read without the program.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/des.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

namespace oracle {

inline constexpr std::size_t BLOCK = 8;
using Block = std::array<std::uint8_t, BLOCK>;

// The password's first 8 bytes, zero-filled.
inline Block key_of(const std::string& password) {
    Block key{};
    std::memcpy(key.data(), password.data(), std::min(password.size(), BLOCK));
    return key;
}

// key, in, out: 8 bytes each; in and out may be the same block.
inline void des_block(const std::uint8_t* key, const std::uint8_t* in, std::uint8_t* out,
                      bool encrypt) {
    DES_cblock k;
    std::memcpy(k, key, BLOCK);
    DES_key_schedule schedule;
    DES_set_key_unchecked(&k, &schedule);
    DES_cblock i;
    DES_cblock o;
    std::memcpy(i, in, BLOCK);
    DES_ecb_encrypt(&i, &o, &schedule, encrypt ? DES_ENCRYPT : DES_DECRYPT);
    std::memcpy(out, o, BLOCK);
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
