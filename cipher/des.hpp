#pragma once
// The DES block cipher (FIPS 46) on single 8-byte blocks under an 8-byte key.
//
// One key is current at a time, held in static storage: call set_key before the first block
// operation; every later block operation uses that key until the next set_key. Nothing here can
// fail or allocate, and every key is accepted (parity is not tested; the least significant bit
// of each key byte has no effect). Not thread-safe: the key and tables are global. A long
// multi-block call shares its blocks with worker threads of the engine's own and returns when
// they are done (workers.hpp).
#include <cstddef>
#include <cstdint>

namespace cipher {

inline constexpr std::size_t BLOCK_SIZE = 8;
inline constexpr std::size_t KEY_SIZE = 8;
// The multi-block calls work fastest on a multiple of this many blocks: the AVX2 path's batch,
// of which the AVX-512 path's is two.
inline constexpr std::size_t WIDEST_BATCH = 256;

// key: KEY_SIZE bytes, read only. Replaces the round keys and everything derived from them; the
// lookup tables depend on no key and are made once, when the program is compiled.
void set_key(const std::uint8_t* key);

// Zeroes the round keys and everything derived from them, in a way the compiler keeps, so that
// the key does not outlive its use; the blocks then come out as before the first set_key.
void wipe_key();

// in, out: BLOCK_SIZE bytes each. in and out may be the same block: the whole input is read
// before any output byte is written. Before the first set_key, and after wipe_key, every round
// key is zero: the blocks come out as under the all-zero key.
void encrypt_block(const std::uint8_t* in, std::uint8_t* out);
void decrypt_block(const std::uint8_t* in, std::uint8_t* out);

// in, out: count * BLOCK_SIZE bytes each, either the same storage or not overlapping. The same
// bytes as count single-block calls on successive blocks, several blocks worked on at once.
void encrypt_blocks(const std::uint8_t* in, std::uint8_t* out, std::size_t count);
void decrypt_blocks(const std::uint8_t* in, std::uint8_t* out, std::size_t count);

} // namespace cipher
