// The encrypting pass on arbitrary bytes under a key taken from the input: the container has the
// right length and trailer byte, OpenSSL deciphers it to the input, and the pass's own decryption
// under the same key gives the input back.
#include "fuzz/pass.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzz::Split in = fuzz::split(data, size);
    const std::string container = fuzz::run_pass(in.rest, in.key, true);

    if (const char* what = fuzz::container_mismatch(container, in.rest, fuzz::Des(in.key))) {
        fuzz::fail(what);
    }
    fuzz::check(fuzz::run_pass(container, in.key, false) == in.rest,
                "decrypting the container does not give the input back");
    return 0;
}
