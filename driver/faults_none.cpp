// The program's own answer to fault_due: no operation is failed on purpose.
#include "driver/faults.hpp"

namespace driver::sys {

bool fault_due(const char* /*operation*/, Error& /*error*/) {
    return false;
}

} // namespace driver::sys
