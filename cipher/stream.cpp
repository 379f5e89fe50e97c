// The pass's calls on its streams: the C library's, which report a failure through errno, the
// same on every platform.
#include "cipher/system.hpp"

#include <cerrno>
#include <cstdio>

namespace cipher::detail {

bool read_stream(std::FILE* stream, void* bytes, std::size_t count, std::size_t& got, int& error) {
    got = std::fread(bytes, 1, count, stream);
    const bool failed = std::ferror(stream) != 0;
    error = failed ? errno : 0;
    return !failed;
}

bool write_stream(std::FILE* stream, const void* bytes, std::size_t count, int& error) {
    const bool written = std::fwrite(bytes, 1, count, stream) == count;
    error = written ? 0 : errno;
    return written;
}

bool flush_stream(std::FILE* stream, int& error) {
    const bool flushed = std::fflush(stream) == 0;
    error = flushed ? 0 : errno;
    return flushed;
}

bool put_stream_byte(std::FILE* stream, int byte, int& error) {
    const bool put = std::fputc(byte, stream) != EOF;
    error = put ? 0 : errno;
    return put;
}

int stream_descriptor(std::FILE* stream, int& error) {
    const int fd = fileno(stream);
    error = fd >= 0 ? 0 : errno;
    return fd;
}

} // namespace cipher::detail
