#pragma once
// Faults by operation: every call of the seam (system.hpp) that can fail first asks whether this
// occurrence of its operation is to fail, so that a test names the step it fails ("the first
// create_unnamed"), not a count of the C library's calls. The program itself fails none
// (faults_none.cpp); the test build kalmo_faults links the version that reads its faults from
// the environment (tests/seam_faults.cpp, where the form is). The operations' names are those of
// the seam's functions.
#include "driver/system.hpp"

namespace driver::sys {

// Counts this call of `operation`; true, with the error to give back in `error`, when it is to
// fail.
bool fault_due(const char* operation, Error& error);

} // namespace driver::sys
