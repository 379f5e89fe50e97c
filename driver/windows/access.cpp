// The new file's access on Windows: the original's access list, protected from inheritance
// where the original's is. Where it cannot be read or given, the new file keeps the list it was
// made with, the user's alone.
#include "driver/system.hpp"

#include "driver/windows/native.hpp"

#include <aclapi.h>
#include <vector>

namespace driver::sys {

Access read_access(File original_fd) {
    Access access;
    PACL list = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(native::handle_of(original_fd), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                        nullptr, nullptr, &list, nullptr, &descriptor) != ERROR_SUCCESS) {
        return access;
    }
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    access.kept_from_parent = GetSecurityDescriptorControl(descriptor, &control, &revision) != 0 &&
                              (control & SE_DACL_PROTECTED) != 0;
    if (list != nullptr) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(list);
        access.list.assign(bytes, bytes + list->AclSize);
        access.has_list = true;
    }
    access.known = true;
    (void)LocalFree(descriptor);
    return access;
}

unsigned give_owner_and_list(File fd, const Access& access, const Status& original) {
    if (!access.known) {
        return original.permissions;
    }
    const SECURITY_INFORMATION what =
        DACL_SECURITY_INFORMATION |
        (access.kept_from_parent ? PROTECTED_DACL_SECURITY_INFORMATION
                                 : UNPROTECTED_DACL_SECURITY_INFORMATION);
    // The list as read, in storage of its own that SetSecurityInfo reads only.
    std::vector<unsigned char> list = access.list;
    (void)SetSecurityInfo(native::handle_of(fd), SE_FILE_OBJECT, what, nullptr, nullptr,
                          access.has_list ? reinterpret_cast<PACL>(list.data()) : nullptr, nullptr);
    return original.permissions;
}

} // namespace driver::sys
