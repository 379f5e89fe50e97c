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

// Every operation named above.
inline const std::string NAMED[] = {CREATE_UNNAMED, RENAME_WITHOUT_REPLACING};

} // namespace fault_points
