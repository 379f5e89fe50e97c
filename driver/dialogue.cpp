#include "driver/dialogue.hpp"

#include "cipher/des.hpp"
#include "cipher/system.hpp"
#include "driver/console.hpp"
#include "driver/messages.hpp"

#include <array>
#include <cstdio>
#include <cstring>
#include <string.h> // NOLINT(modernize-deprecated-headers): strnlen
#include <string>
#include <string_view>

namespace driver {

namespace {

constexpr char QUESTION[] = "Do you want to decrypt or encrypt %s?(D or E):";
constexpr char NAME_MARK[] = "%s"; // where the question takes the file's name
constexpr char TYPE_PROMPT[] = "Type password for ";
constexpr char VERIFY_PROMPT[] = "Verify password for ";

// An entry's characters, then zero bytes to the end; the key is the first 8 bytes of the
// accepted one.
std::array<std::uint8_t, PASSWORD_MAX + 1> password_entry{};
std::array<std::uint8_t, PASSWORD_MAX + 1> reference_password{};
static_assert(cipher::KEY_SIZE == PASSWORD_MAX);

void wipe(void* bytes, std::size_t size) {
    cipher::detail::wipe(bytes, size);
}

// The first character decides: 1 to encrypt, 0 to decrypt, -1 for any other answer.
int mode_of(const char* answer) {
    switch (answer[0]) {
    case 'e':
    case 'E':
        return 1;
    case 'd':
    case 'D':
        return 0;
    default:
        return -1;
    }
}

// The question with the file's name, as shown, put in at its mark.
std::string question_for(const std::string& shown) {
    const std::string_view question = QUESTION;
    const std::size_t at = question.find(NAME_MARK);
    std::string text(question.substr(0, at));
    text += shown;
    text += question.substr(at + std::strlen(NAME_MARK));
    return text;
}

// Prints the prompt and the file's name, reads one entry and leaves it in password_entry. Returns
// 0, or END_OF_INPUT when the read returned no bytes.
long read_password(const char* prompt, const char* file_name) {
    wipe(password_entry.data(), password_entry.size());
    const std::string name = shown_name(STANDARD_OUTPUT, file_name);
    echo_off();
    std::array<char, PASSWORD_MAX> typed{}; // the bytes of the line that can count
    long n = STOPPED;
    while (n == STOPPED) { // after a stop, the prompt again on its own line, the entry afresh
        print_whole(stdout, prompt + name + ": ");
        (void)std::fflush(stdout); // a prompt that cannot be shown does not change the entry
        n = read_entry(STANDARD_INPUT, typed.data(), typed.size());
    }
    terminal_as_before();
    std::printf("\n"); // one byte: no character of it can be split
    if (n > 0) {
        // An entry ends at its first zero byte, so that comparing the buffers whole is
        // comparing the entries as strings, and the key is the entry's characters zero-filled.
        const std::size_t length = strnlen(typed.data(), static_cast<std::size_t>(n));
        std::memcpy(password_entry.data(), typed.data(), length);
    }
    wipe(typed.data(), typed.size());
    return n == END_OF_INPUT ? END_OF_INPUT : 0;
}

} // namespace

long ask_mode(const char* name) {
    const std::string shown = shown_name(STANDARD_OUTPUT, name);
    for (;;) {
        // The terminal takes Enter as the end of the line before the question shows, so that
        // a key typed as soon as it shows is read in that mode.
        enter_ends_lines();
        print_whole(stdout, question_for(shown));
        std::array<char, ANSWER_LINE_SIZE> answer{};
        const long got = read_answer_line(STANDARD_INPUT, answer.data());
        terminal_as_before();
        if (got == END_OF_INPUT) {
            return END_OF_INPUT;
        }
        const int mode = mode_of(answer.data());
        if (mode >= 0) {
            return mode;
        }
    }
}

long obtain_password(const char* name) {
    if (read_password(TYPE_PROMPT, name) != 0) {
        return END_OF_INPUT;
    }
    do {
        reference_password = password_entry;
        if (read_password(VERIFY_PROMPT, name) != 0) {
            return END_OF_INPUT;
        }
    } while (reference_password != password_entry);
    return 0;
}

const std::uint8_t* accepted_key() {
    return reference_password.data();
}

void wipe_passwords() {
    wipe(password_entry.data(), password_entry.size());
    wipe(reference_password.data(), reference_password.size());
}

} // namespace driver
