#pragma once
// What the Windows files of the driver share: the native handle under a C run-time descriptor,
// UTF-8 and UTF-16 names, and the system's error codes as errno values.
#include "driver/system.hpp"

#include <string>
#include <windows.h>

namespace driver::native {

// The native handle a descriptor of the C run-time stands for; INVALID_HANDLE_VALUE for none.
HANDLE handle_of(sys::File file);

// A descriptor of the C run-time, binary, on a handle, which it then closes; NO_FILE on failure,
// with the handle closed.
sys::File file_on(HANDLE handle, bool read_only);

// UTF-8 to UTF-16 and back; a sequence that is not UTF-8 goes as U+FFFD.
std::wstring wide(const char* utf8);
std::string narrow(const wchar_t* utf16);

// Sets errno from GetLastError() and returns false.
bool failed();

// The errno value for a system error code.
int errno_of(DWORD error);

// The error of the system's call that just failed (GetLastError()), as a value: its kind, as the
// driver tells failures apart, and the errno value of its reason line; the given code's, for
// error_of.
sys::Error last_error();
sys::Error error_of(DWORD error);

// The held directory's part of the file's path (directory_part), as given; empty for none held
// or a name without one (directory.cpp).
const std::string& held_part();

// A name of the held directory as the system is given it: the held directory's part of the path
// and the name's last component.
std::wstring held_path(const char* name);

} // namespace driver::native
