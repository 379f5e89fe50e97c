# Every source is compiled with 64-bit file offsets, so that a 32-bit build opens, measures and
# seeks in a file over 2 GiB as a 64-bit one does, and with a 64-bit time_t where the C library
# has one to give (glibc 2.34 on; it asks for the 64-bit offsets as well). Both are no-ops where
# off_t and time_t are 64-bit already. Included from the top-level CMakeLists.txt before any
# target.
include(CheckCXXSourceCompiles)
include(CMakePushCheckState)

set(KALMO_LARGE_FILE_DEFINITIONS _FILE_OFFSET_BITS=64)

cmake_push_check_state(RESET)
set(CMAKE_REQUIRED_QUIET ON)
set(CMAKE_REQUIRED_DEFINITIONS -D_FILE_OFFSET_BITS=64)
check_cxx_source_compiles([[
#include <sys/types.h>
static_assert(sizeof(off_t) == 8, "off_t is narrower than 64 bits");
int main() { return 0; }
]] KALMO_HAVE_64_BIT_OFF_T)
set(CMAKE_REQUIRED_DEFINITIONS -D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64)
check_cxx_source_compiles([[
#include <ctime>
#include <sys/types.h>
static_assert(sizeof(time_t) == 8, "time_t is narrower than 64 bits");
int main() { return 0; }
]] KALMO_HAVE_64_BIT_TIME_T)
cmake_pop_check_state()

if(NOT KALMO_HAVE_64_BIT_OFF_T)
  message(FATAL_ERROR "the C library gives no 64-bit off_t with _FILE_OFFSET_BITS=64: files over "
                      "2 GiB could not be treated")
endif()
if(KALMO_HAVE_64_BIT_TIME_T)
  list(APPEND KALMO_LARGE_FILE_DEFINITIONS _TIME_BITS=64)
else()
  message(STATUS "time_t stays 32-bit: the C library has no _TIME_BITS=64")
endif()
add_compile_definitions(${KALMO_LARGE_FILE_DEFINITIONS})
