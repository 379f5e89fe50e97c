#pragma once
// One run of the file pass over memory: `input` in, what the pass wrote out.
#include "cipher/des.hpp"
#include "filepass/filepass.hpp"
#include "fuzz/oracle.hpp"

#include <cstdlib>
#include <string>

namespace fuzz {

inline std::string run_pass(const std::string& input, const std::uint8_t* key, bool encrypt) {
    char* written = nullptr;
    std::size_t size = 0;
    filepass::job.input = reading(input);
    filepass::job.output = open_memstream(&written, &size);
    check(filepass::job.input != nullptr && filepass::job.output != nullptr,
          "cannot open memory streams");
    filepass::job.encrypt = encrypt ? 1 : 0;
    cipher::set_key(key);
    check(filepass::cipher_file() == 0, "the pass failed on memory streams");
    check(std::fclose(filepass::job.input) == 0 && std::fclose(filepass::job.output) == 0,
          "cannot close the memory streams");
    filepass::job.input = nullptr;
    filepass::job.output = nullptr;
    std::string out(written, size);
    std::free(written);
    return out;
}

// The first 8 bytes of `data`, zero-filled, as a key; the rest is the pass's input.
struct Split {
    std::uint8_t key[BLOCK] = {};
    std::string rest;
};

inline Split split(const std::uint8_t* data, std::size_t size) {
    Split s;
    const std::size_t key_bytes = std::min(size, BLOCK);
    std::memcpy(s.key, data, key_bytes);
    s.rest.assign(reinterpret_cast<const char*>(data) + key_bytes, size - key_bytes);
    return s;
}

} // namespace fuzz
