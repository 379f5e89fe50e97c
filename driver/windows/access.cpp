// The new file's access on Windows: the original's access list, protected from inheritance
// where the original's is. Where it cannot be read or given, the new file keeps the list it was
// made with, the user's alone.
#include "driver/system.hpp"

#include "driver/windows/native.hpp"

#include <aclapi.h>

namespace driver::sys {

unsigned give_owner_and_list(File fd, File original_fd, const Status& original) {
    PACL list = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(native::handle_of(original_fd), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                        nullptr, nullptr, &list, nullptr, &descriptor) != ERROR_SUCCESS) {
        return original.permissions;
    }
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    const bool is_protected = GetSecurityDescriptorControl(descriptor, &control, &revision) != 0 &&
                              (control & SE_DACL_PROTECTED) != 0;
    const SECURITY_INFORMATION what =
        DACL_SECURITY_INFORMATION | (is_protected ? PROTECTED_DACL_SECURITY_INFORMATION
                                                  : UNPROTECTED_DACL_SECURITY_INFORMATION);
    (void)SetSecurityInfo(native::handle_of(fd), SE_FILE_OBJECT, what, nullptr, nullptr, list,
                          nullptr);
    (void)LocalFree(descriptor);
    return original.permissions;
}

} // namespace driver::sys
