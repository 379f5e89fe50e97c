// The AVX2 bitsliced path. This source alone is compiled for AVX2 (see CMakeLists.txt); the
// engine calls it only when the processor has AVX2.
#include "cipher/bitslice.hpp"

#include "cipher/bitslice_core.hpp"

namespace cipher::detail {

namespace {

// Four 64-bit lanes in one 256-bit register.
using Lanes256 = std::uint64_t __attribute__((vector_size(32)));

} // namespace

void encrypt_batch_avx2(const std::uint8_t* in, std::uint8_t* out) {
    transform_batch<Lanes256, false>(in, out);
}

void decrypt_batch_avx2(const std::uint8_t* in, std::uint8_t* out) {
    transform_batch<Lanes256, true>(in, out);
}

} // namespace cipher::detail
