// The AVX-512 bitsliced path: 512 blocks a batch, the S-boxes of three-input gates, each one
// VPTERNLOG. This source alone is compiled for AVX-512F (see CMakeLists.txt); the engine calls it
// only when the processor and the operating system give AVX-512F (processor_has_avx512).
#include "cipher/bitslice.hpp"

#include "cipher/bitslice_core.hpp"

namespace cipher::detail {

namespace {

// Eight 64-bit lanes in one 512-bit register: each lane's 64 x 64 bit matrix is transposed by
// the same shifts and masks as on the narrower paths, one instruction for all eight.
using Lanes512 = std::uint64_t __attribute__((vector_size(64)));

} // namespace

void encrypt_batch_avx512(const std::uint8_t* in, std::uint8_t* out) {
    transform_batch<Lanes512, false, Gates::three_input>(in, out);
}

void decrypt_batch_avx512(const std::uint8_t* in, std::uint8_t* out) {
    transform_batch<Lanes512, true, Gates::three_input>(in, out);
}

} // namespace cipher::detail
