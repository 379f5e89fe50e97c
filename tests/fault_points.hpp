#pragma once
// The operations of the program's seam that the suites fail by name through kalmo_faults
// (tests/seam_faults.cpp), each checked once against the operations a clean run makes
// (fault_test's FaultPoints), so that a renamed operation fails there, not silently here.
#include <string>

namespace fault_points {

// The new file made unnamed: refused, as where the file system makes no such file, the run makes
// its new file by name.
inline const std::string CREATE_UNNAMED = "create_unnamed";
inline const std::string UNNAMED_REFUSED = CREATE_UNNAMED + ":1+:not_supported";

// The rename that never replaces, refused, as on a file system that does not pass it on.
inline const std::string RENAME_WITHOUT_REPLACING = "rename_without_replacing";

// The unnamed new file given the file's name, once the named file is deleted.
inline const std::string LINK_UNNAMED = "link_unnamed";

// A name's status in the held directory. In a run by name the look at the name just after the
// rename, which tells whether it names the new file, is the run's NEW_NAME_LOOKED_AT-th.
inline const std::string STATUS_AT = "status_at";
inline constexpr long NEW_NAME_LOOKED_AT = 4;

// The exchange of the whole new file with the file under the name, refused, as on a file system
// that cannot exchange two names: the run deletes the named file first and names its new file
// after it (the new file, linked beside the temporary file for the exchange, is deleted again
// and made anew). Its naming after the deletion is then the second link_unnamed.
inline const std::string EXCHANGE = "exchange";
inline const std::string EXCHANGE_REFUSED = EXCHANGE + ":1+:not_supported";
inline constexpr int LINK_AFTER_DELETION = 2;

// How the file system is taken to put changes on disk, whatever the scratch directory's is: each
// step synced on its own (where the kind is not known), a new file's sync putting its name on
// disk (ext4 without a journal), logged in order (xfs, btrfs, ext4 with a journal), in memory
// alone (tmpfs). A suite that counts the C library's syncs names the first.
inline const std::string STEP_BY_STEP = "durability=step_by_step";
inline const std::string NAMES_WITH_FILES = "durability=names_with_files";
inline const std::string IN_ORDER = "durability=in_order";
inline const std::string NOT_KEPT = "durability=not_kept";

// Every operation named above.
inline const std::string NAMED[] = {CREATE_UNNAMED, RENAME_WITHOUT_REPLACING, LINK_UNNAMED,
                                    STATUS_AT, EXCHANGE};

} // namespace fault_points
