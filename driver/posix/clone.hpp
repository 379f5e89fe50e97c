#pragma once
// The copy-back's fast ways: the file system gives the new file the temporary file's extents
// instead of a second copy of its bytes, where it can share them (xfs with reflink, btrfs);
// elsewhere the kernel copies the bytes itself, so that none passes through this process.
#include <sys/types.h>

namespace driver {

// What a clone came to: done (every byte of the source is the destination's, and the
// destination's offset is at its end, as after a copy); refused (the file system or the pair of
// files cannot share extents: nothing was done, and a copy of the bytes is the way); failed
// (an error a copy would meet as well, such as EIO or ENOSPC: the destination is incomplete).
enum class Clone { done, refused, failed };

// Implemented for Linux in linux/clone.cpp; posix/portable/clone.cpp refuses both, so that the
// copy goes through the process.

// Clones all of the file open as `from` (readable) into the empty file open as `to` (writable):
// the bytes the file holds, whatever the descriptor's offset, so that a stream writing to it
// must be flushed first. Linux FICLONE; elsewhere always refused. Both files are on `device`:
// once a device refused a clone, the run asks it no more.
Clone clone_all(int from, int to, dev_t device);

// Copies all of the file open as `from`, from its start, to the end of the empty file open as
// `to`, in the kernel (copy_file_range), every few MiB of which the kernel is asked to start
// writing out. refused when the kernel cannot copy between these two files at all (nothing was
// copied), failed on an error a copy through this process would meet as well.
Clone copy_in_kernel(int from, int to);

} // namespace driver
