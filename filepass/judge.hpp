#pragma once
// Whether a file offered for decryption can be a container written under the current key.
// A file that cannot is refused before the pass, since decrypting it would drop or garble bytes.
//
// The test: a non-empty length other than 8k + 1 (whole blocks and one trailer byte), a lone
// byte other than 8 (the empty file's container), a trailer byte of 0 or above 8, or a last block
// whose pad bytes, deciphered, do not follow one another by the pad generator's rule. Trailers 7
// and 8 have no pair of pad bytes, so a wrong key passes there.
#include "filepass/filepass.hpp"

#include <cstdint>
#include <cstdio>

namespace filepass {

inline constexpr int CONTAINER_ACCEPTED = 0;
inline constexpr int CONTAINER_REFUSED = 1;

// Judges `input`, a regular file at its start, under the key set by cipher::set_key. Reads only
// its last bytes, by position, so the stream's own position and buffer are untouched. Status
// CONTAINER_ACCEPTED, CONTAINER_REFUSED, or -1 when a read fails, with its reason.
Result judge_container(std::FILE* input);

} // namespace filepass
