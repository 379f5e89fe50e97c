#pragma once
// One run of the file pass over memory: `input` in, what the pass wrote out; and the judgement
// of `input` as a container, from a memory file.
#include "cipher/des.hpp"
#include "filepass/filepass.hpp"
#include "filepass/judge.hpp"
#include "fuzz/oracle.hpp"

#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace fuzz {

// The job context of the pass or the judgement being run.
inline filepass::Job job;

inline std::string run_pass(const std::string& input, const std::uint8_t* key, bool encrypt) {
    char* written = nullptr;
    std::size_t size = 0;
    job.input = reading(input);
    job.output = open_memstream(&written, &size);
    check(job.input != nullptr && job.output != nullptr, "cannot open memory streams");
    job.encrypt = encrypt ? 1 : 0;
    cipher::set_key(key);
    check(filepass::cipher_file(job).status == 0, "the pass failed on memory streams");
    check(std::fclose(job.input) == 0 && std::fclose(job.output) == 0,
          "cannot close the memory streams");
    job.input = nullptr;
    job.output = nullptr;
    std::string out(written, size);
    std::free(written);
    return out;
}

// filepass::judge_container on `input` under the key cipher::set_key was last given, as by
// run_pass (setting a key is dear: it rebuilds the engine's tables). The judge reads by position
// from a file, so `input` goes to a memory file first.
inline int judge(const std::string& input) {
    const int fd = memfd_create("kalmo-judge", 0);
    check(fd >= 0, "memfd_create failed");
    check(write(fd, input.data(), input.size()) == static_cast<ssize_t>(input.size()),
          "cannot fill a memory file");
    job.input = fdopen(fd, "rb");
    check(job.input != nullptr, "cannot open a memory file");
    const int verdict = filepass::judge_container(job.input).status;
    check(std::fclose(job.input) == 0, "cannot close a memory file");
    job.input = nullptr;
    return verdict;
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
