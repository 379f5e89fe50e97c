#pragma once
// The dialogue for one file: the mode question, and a password typed twice alike. Prompts go to
// standard output, answers come from descriptor 0; nothing here reports a message.
#include <cstddef>
#include <cstdint>

namespace driver {

inline constexpr std::size_t PASSWORD_MAX = 8; // characters of an entry that count

// Asks "Do you want to decrypt or encrypt NAME?" until an answer begins with d, D, e or E.
// Returns 1 to encrypt, 0 to decrypt, or END_OF_INPUT.
long ask_mode(const char* name);

// Asks for the password of the file `name` until two consecutive entries agree. An entry is
// one whole line, of which the first PASSWORD_MAX bytes count, up to a zero byte if there is one.
// Returns 0, the accepted entry then being accepted_key(), or END_OF_INPUT.
long obtain_password(const char* name);

// The accepted entry's characters, zero-filled to the 8 key bytes.
const std::uint8_t* accepted_key();

// Wipes both password buffers.
void wipe_passwords();

} // namespace driver
