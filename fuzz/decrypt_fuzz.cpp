// The decrypting pass on arbitrary bytes under a key taken from the input: the output is
// 8(k - 1) + min(t, 8) bytes for k whole blocks and a final piece led by trailer t, 8(k - 1)
// without a final piece, never more than the input, and exactly OpenSSL's decryption of those
// blocks. The judgement that comes before the pass accepts exactly what the model of a
// container does.
#include "fuzz/pass.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzz::Split in = fuzz::split(data, size);
    const std::string out = fuzz::run_pass(in.rest, in.key, false);

    const std::size_t k = in.rest.size() / fuzz::BLOCK;
    std::size_t length = k == 0 ? 0 : fuzz::BLOCK * (k - 1);
    if (k > 0 && in.rest.size() % fuzz::BLOCK != 0) {
        length += std::min<std::size_t>(static_cast<unsigned char>(in.rest[k * fuzz::BLOCK]),
                                        fuzz::BLOCK);
    }
    fuzz::check(out.size() == length, "decrypted length breaks the output length rule");
    fuzz::check(out.size() <= in.rest.size(), "decryption wrote more than its input");
    const fuzz::Des des(in.key);
    fuzz::check(out == fuzz::expected_decryption(in.rest, des),
                "decrypted bytes differ from OpenSSL's");

    const int verdict = fuzz::judge(in.rest); // under the key of the pass
    fuzz::check(verdict >= 0, "the judgement failed on a memory file");
    fuzz::check((verdict == filepass::CONTAINER_ACCEPTED) == fuzz::may_be_container(in.rest, des),
                "the judgement differs from the model of a container");
    return 0;
}
