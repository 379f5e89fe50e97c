#pragma once
// One three-input gate of the bitsliced S-box circuits: any Boolean function of a, b and c, given
// by an 8-bit table as VPTERNLOG takes it, bit (a << 2 | b << 1 | c) being the gate's value when
// its operands are a, b and c. One instruction on a 512-bit word in a source compiled for
// AVX-512F; on any other word, the OR of the table's combinations, bit for bit the same.
#include <bit>
#include <cstdint>

#if defined(__AVX512F__)
#include <immintrin.h>
#endif

namespace cipher::detail {

inline constexpr int GATE_COMBINATIONS = 8;

template <std::uint8_t Function, typename W>
[[gnu::always_inline]] inline W ternary_gate(W a, W b, W c) {
#if defined(__AVX512F__)
    if constexpr (sizeof(W) == sizeof(__m512i)) {
        return std::bit_cast<W>(_mm512_ternarylogic_epi64(std::bit_cast<__m512i>(a),
                                                          std::bit_cast<__m512i>(b),
                                                          std::bit_cast<__m512i>(c), Function));
    }
#endif
    W r{};
#pragma GCC unroll 8
    for (int m = 0; m < GATE_COMBINATIONS; ++m) {
        if (((Function >> m) & 1) != 0) {
            r |= ((m & 4) != 0 ? a : ~a) & ((m & 2) != 0 ? b : ~b) & ((m & 1) != 0 ? c : ~c);
        }
    }
    return r;
}

} // namespace cipher::detail
