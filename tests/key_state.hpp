#pragma once
// Whether the engine holds no form of a key: its round keys, their words and the bitsliced key
// all zero, as after wipe_key (and before the first set_key).
#include "cipher/bitslice.hpp"
#include "cipher/des_tables.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>

inline bool key_state_is_zero() {
    namespace d = cipher::detail;
    const auto zero = [](const void* bytes, std::size_t size) {
        const auto* b = static_cast<const std::uint8_t*>(bytes);
        return std::all_of(b, b + size, [](std::uint8_t x) { return x == 0; });
    };
    return zero(d::round_keys.data(), sizeof d::round_keys) &&
           zero(d::round_key_words.data(), sizeof d::round_key_words) &&
           zero(d::bitslice_keys, sizeof d::bitslice_keys);
}
