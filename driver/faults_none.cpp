// The program's own answer to fault_due: no operation is failed on purpose, and the file
// system's kind is the one the system tells.
#include "driver/faults.hpp"

namespace driver::sys {

bool fault_due(const char* /*operation*/, Error& /*error*/) {
    return false;
}

bool durability_named(Durability& /*durability*/) {
    return false;
}

} // namespace driver::sys
