// A test-only part of a Windows build of the program, kalmo_faults.exe, that makes a chosen call
// of the system fail, as fault_shim.cpp does on Linux through LD_PRELOAD.
//
//   KALMO_FAULT="FlushFileBuffers:2:ERROR_DISK_FULL"   the 2nd call fails with that error
//   KALMO_FAULT="CreateFileW:4:5,WriteFile:1+:112"     the 4th CreateFileW fails with error 5;
//                                                      WriteFile fails from its 1st call on
//   KALMO_FAULT_TRACE=Z:\path\to\log                   every call is appended to the log as
//                                                      "name count\n"
//
// The program calls these functions through their import slots, `__imp_NAME`. This file defines
// those slots itself, each pointing to a function here, so that the linker takes no slot of the
// system's libraries for them; the function counts the call, fails it or hands it on to the
// system's function of that name, found in its library when first called. Only the program's own
// code and what is linked into it statically pass here; the C run-time's DLL calls the system
// directly. A failed call does nothing else: it returns the function's failure, with the error
// set where the function sets one (GetSecurityInfo and SetSecurityInfo return it).
#include <aclapi.h>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <windows.h>

namespace {

constexpr std::size_t MAX_FAULTS = 16;
constexpr std::size_t NAME_SIZE = 40;

struct Fault {
    char name[NAME_SIZE];
    long nth;
    bool onwards;
    DWORD error;
};

struct Named {
    const char* name;
    DWORD error;
};

// The errors a table row may name; any other is given as its number.
constexpr Named ERRORS[] = {
    {"ERROR_ACCESS_DENIED", ERROR_ACCESS_DENIED},
    {"ERROR_SHARING_VIOLATION", ERROR_SHARING_VIOLATION},
    {"ERROR_LOCK_VIOLATION", ERROR_LOCK_VIOLATION},
    {"ERROR_DISK_FULL", ERROR_DISK_FULL},
    {"ERROR_HANDLE_DISK_FULL", ERROR_HANDLE_DISK_FULL},
    {"ERROR_WRITE_FAULT", ERROR_WRITE_FAULT},
    {"ERROR_READ_FAULT", ERROR_READ_FAULT},
    {"ERROR_FILE_EXISTS", ERROR_FILE_EXISTS},
    {"ERROR_FILE_NOT_FOUND", ERROR_FILE_NOT_FOUND},
    {"ERROR_NOT_ENOUGH_MEMORY", ERROR_NOT_ENOUGH_MEMORY},
    {"ERROR_NOT_SUPPORTED", ERROR_NOT_SUPPORTED},
    {"ERROR_INVALID_PARAMETER", ERROR_INVALID_PARAMETER},
    {"ERROR_IO_DEVICE", ERROR_IO_DEVICE},
};

Fault faults[MAX_FAULTS];
std::size_t fault_count = 0;
std::FILE* trace = nullptr;
std::once_flag parsed;
std::mutex tracing;

DWORD error_named(const char* text) {
    for (const Named& known : ERRORS) {
        if (std::strcmp(known.name, text) == 0) {
            return known.error;
        }
    }
    return static_cast<DWORD>(std::strtoul(text, nullptr, 10));
}

// "NAME:NTH[+]:ERROR", several apart by commas.
void parse() {
    if (const char* log = std::getenv("KALMO_FAULT_TRACE")) {
        trace = std::fopen(log, "a");
    }
    const char* setting = std::getenv("KALMO_FAULT");
    if (setting == nullptr) {
        return;
    }
    char copy[512];
    (void)std::snprintf(copy, sizeof copy, "%s", setting);
    char* state = nullptr;
    for (char* item = strtok_r(copy, ",", &state); item != nullptr && fault_count < MAX_FAULTS;
         item = strtok_r(nullptr, ",", &state)) {
        char* first = std::strchr(item, ':');
        char* second = first != nullptr ? std::strchr(first + 1, ':') : nullptr;
        if (second == nullptr) {
            continue;
        }
        *first = '\0';
        *second = '\0';
        Fault& fault = faults[fault_count++];
        (void)std::snprintf(fault.name, sizeof fault.name, "%s", item);
        char* end = nullptr;
        fault.nth = std::strtol(first + 1, &end, 10);
        fault.onwards = end != nullptr && *end == '+';
        fault.error = error_named(second + 1);
    }
}

// Counts this call of `name`; true, with `error` set, when it is to fail.
bool fails(const char* name, std::atomic<long>& calls, DWORD& error) {
    std::call_once(parsed, parse);
    const long count = ++calls;
    if (trace != nullptr) {
        const std::lock_guard<std::mutex> one_line(tracing);
        (void)std::fprintf(trace, "%s %ld\n", name, count);
        (void)std::fflush(trace);
    }
    for (std::size_t i = 0; i < fault_count; ++i) {
        const Fault& fault = faults[i];
        if (std::strcmp(fault.name, name) == 0 &&
            (count == fault.nth || (fault.onwards && count > fault.nth))) {
            error = fault.error;
            return true;
        }
    }
    return false;
}

// The system's function of this name in `library`.
template <typename Function> Function system_function(const wchar_t* library, const char* name) {
    const HMODULE module = GetModuleHandleW(library);
    FARPROC found = module != nullptr ? GetProcAddress(module, name) : nullptr;
    if (found == nullptr) {
        (void)std::fprintf(stderr, "fault shim: %s not found\n", name);
        std::abort();
    }
    Function function = nullptr;
    static_assert(sizeof function == sizeof found);
    std::memcpy(&function, &found, sizeof function);
    return function;
}

constexpr wchar_t KERNEL32[] = L"kernel32.dll";
constexpr wchar_t ADVAPI32[] = L"advapi32.dll";

// The body of each function that fails as BOOL functions do: FALSE, the error set. `parameters`
// and `arguments` are lists in their own parentheses, which more of them would break.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define KALMO_SHIM_BOOL(library, name, parameters, arguments)                                      \
    BOOL WINAPI shim_##name parameters {                                                           \
        static std::atomic<long> calls{0};                                                         \
        static const auto next = system_function<BOOL(WINAPI*) parameters>(library, #name);        \
        DWORD error = 0;                                                                           \
        if (fails(#name, calls, error)) {                                                          \
            SetLastError(error);                                                                   \
            return FALSE;                                                                          \
        }                                                                                          \
        return next arguments;                                                                     \
    }

KALMO_SHIM_BOOL(KERNEL32, ReadFile,
                (HANDLE file, LPVOID buffer, DWORD size, LPDWORD done, LPOVERLAPPED at),
                (file, buffer, size, done, at))
KALMO_SHIM_BOOL(KERNEL32, WriteFile,
                (HANDLE file, LPCVOID buffer, DWORD size, LPDWORD done, LPOVERLAPPED at),
                (file, buffer, size, done, at))
KALMO_SHIM_BOOL(KERNEL32, FlushFileBuffers, (HANDLE file), (file))
KALMO_SHIM_BOOL(KERNEL32, SetFileInformationByHandle,
                (HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID information, DWORD size),
                (file, kind, information, size))
KALMO_SHIM_BOOL(KERNEL32, GetFileInformationByHandle,
                (HANDLE file, LPBY_HANDLE_FILE_INFORMATION information), (file, information))
KALMO_SHIM_BOOL(KERNEL32, GetFileInformationByHandleEx,
                (HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID information, DWORD size),
                (file, kind, information, size))
KALMO_SHIM_BOOL(KERNEL32, LockFileEx,
                (HANDLE file, DWORD flags, DWORD reserved, DWORD low, DWORD high, LPOVERLAPPED at),
                (file, flags, reserved, low, high, at))
KALMO_SHIM_BOOL(KERNEL32, SetFilePointerEx,
                (HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER position, DWORD method),
                (file, distance, position, method))
KALMO_SHIM_BOOL(KERNEL32, MoveFileExW, (LPCWSTR from, LPCWSTR to, DWORD flags), (from, to, flags))
// NOLINTEND(bugprone-macro-parentheses)

HANDLE WINAPI shim_CreateFileW(LPCWSTR name, DWORD access, DWORD share,
                               LPSECURITY_ATTRIBUTES attributes, DWORD disposition, DWORD flags,
                               HANDLE model) {
    static std::atomic<long> calls{0};
    static const auto next = system_function<decltype(&shim_CreateFileW)>(KERNEL32, "CreateFileW");
    DWORD error = 0;
    if (fails("CreateFileW", calls, error)) {
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    return next(name, access, share, attributes, disposition, flags, model);
}

HANDLE WINAPI shim_ReOpenFile(HANDLE file, DWORD access, DWORD share, DWORD flags) {
    static std::atomic<long> calls{0};
    static const auto next = system_function<decltype(&shim_ReOpenFile)>(KERNEL32, "ReOpenFile");
    DWORD error = 0;
    if (fails("ReOpenFile", calls, error)) {
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    return next(file, access, share, flags);
}

DWORD WINAPI shim_GetSecurityInfo(HANDLE file, SE_OBJECT_TYPE type, SECURITY_INFORMATION which,
                                  PSID* owner, PSID* group, PACL* dacl, PACL* sacl,
                                  PSECURITY_DESCRIPTOR* descriptor) {
    static std::atomic<long> calls{0};
    static const auto next =
        system_function<decltype(&shim_GetSecurityInfo)>(ADVAPI32, "GetSecurityInfo");
    DWORD error = 0;
    if (fails("GetSecurityInfo", calls, error)) {
        return error;
    }
    return next(file, type, which, owner, group, dacl, sacl, descriptor);
}

DWORD WINAPI shim_SetSecurityInfo(HANDLE file, SE_OBJECT_TYPE type, SECURITY_INFORMATION which,
                                  PSID owner, PSID group, PACL dacl, PACL sacl) {
    static std::atomic<long> calls{0};
    static const auto next =
        system_function<decltype(&shim_SetSecurityInfo)>(ADVAPI32, "SetSecurityInfo");
    DWORD error = 0;
    if (fails("SetSecurityInfo", calls, error)) {
        return error;
    }
    return next(file, type, which, owner, group, dacl, sacl);
}

} // namespace

// The import slots, under the names the compiler gives the program's calls.
#define KALMO_SHIM_SLOT(name)                                                                      \
    extern "C" const void* const import_##name __asm__("__imp_" #name);                            \
    extern "C" const void* const import_##name = reinterpret_cast<const void*>(&shim_##name);

KALMO_SHIM_SLOT(ReadFile)
KALMO_SHIM_SLOT(WriteFile)
KALMO_SHIM_SLOT(FlushFileBuffers)
KALMO_SHIM_SLOT(SetFileInformationByHandle)
KALMO_SHIM_SLOT(GetFileInformationByHandle)
KALMO_SHIM_SLOT(GetFileInformationByHandleEx)
KALMO_SHIM_SLOT(LockFileEx)
KALMO_SHIM_SLOT(SetFilePointerEx)
KALMO_SHIM_SLOT(MoveFileExW)
KALMO_SHIM_SLOT(CreateFileW)
KALMO_SHIM_SLOT(ReOpenFile)
KALMO_SHIM_SLOT(GetSecurityInfo)
KALMO_SHIM_SLOT(SetSecurityInfo)
