#pragma once
// The calls that the engine and the file pass make of the operating system, in one file a
// platform (posix/system.cpp, windows/system.cpp): a wipe the compiler keeps, the processors this
// process may run on, a thread started apart from the process's signals and a thread's own time
// on a processor, and the pass's few calls on an open file (its size, a read at an offset, a
// hint to write it out). Nothing else in cipher/ or filepass/ names a call of the system. A call
// that can fail gives the system's error number back as a value (0: none given).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <thread>

namespace cipher::detail {

// Zeroes size bytes at bytes in a way the compiler keeps, though nothing reads them after.
void wipe(void* bytes, std::size_t size);

// The processors this process may run on, as its affinity mask gives them; 1 where the mask
// cannot be read.
std::size_t processors_available();

// The calling thread's time on a processor so far, in a unit of the system's that is the same for
// every thread of the process (nanoseconds on POSIX systems, the processor's cycles on Windows),
// for comparing the costs of work done on different threads; 0 where the system cannot tell.
std::uint64_t thread_processor_time();

// Starts `thread` running body(argument), blocking every signal but those of its own faults, so
// that the process's signals reach the thread that runs the program; name is for ps and /proc.
// (Windows sends a thread no such signal: it starts as it is.) Returns false, with no thread
// started, where the system refuses one.
bool start_quiet_thread(std::thread& thread, void (*body)(void*), void* argument, const char* name);

// The size of the open file `fd` in `size`: 0, or the system's error number with `size` 0.
int file_size(int fd, std::uint64_t& size);

// Reads up to `count` bytes of the open file `fd` at `offset`, leaving its position where it
// was: the bytes read, 0 at the end, or -1 with the system's error number in `error`.
long read_at(int fd, void* bytes, std::size_t count, std::uint64_t offset, int& error);

// Asks the system to start writing out to disk what was written to `fd`, so that a later sync
// finds little left (Linux; elsewhere nothing). A hint only: it cannot fail.
void start_writeback(int fd);

// The pass's calls on its streams, the C library's and the same on every platform (stream.cpp).
// Each gives back whether it succeeded, and the system's error number of a failure in `error`
// (0 where none was given). read_stream reads up to `count` bytes, the bytes read in `got` (all
// of them on success, fewer only at the end of the input).
bool read_stream(std::FILE* stream, void* bytes, std::size_t count, std::size_t& got, int& error);
bool write_stream(std::FILE* stream, const void* bytes, std::size_t count, int& error);
bool flush_stream(std::FILE* stream, int& error);
bool put_stream_byte(std::FILE* stream, int byte, int& error);
// The descriptor a stream reads or writes through, or -1 with the error.
int stream_descriptor(std::FILE* stream, int& error);

} // namespace cipher::detail
