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

// True, with the kind in `durability`, where the test names how the file system is to be taken to
// put changes on disk (a test takes each order so on any file system); the program names none.
bool durability_named(Durability& durability);

} // namespace driver::sys
