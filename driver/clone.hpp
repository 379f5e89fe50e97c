#pragma once
// The copy-back's fast way: the file system gives the new file the temporary file's extents
// instead of a second copy of its bytes, where it can share them (xfs with reflink, btrfs).
namespace driver {

// What a clone came to: done (every byte of the source is the destination's, and the
// destination's offset is at its end, as after a copy); refused (the file system or the pair of
// files cannot share extents: nothing was done, and a copy of the bytes is the way); failed
// (an error a copy would meet as well, such as EIO or ENOSPC: the destination is incomplete).
enum class Clone { done, refused, failed };

// Clones all of the file open as `from` (readable) into the empty file open as `to` (writable):
// the bytes the file holds, whatever the descriptor's offset, so that a stream writing to it
// must be flushed first. Linux FICLONE; elsewhere always refused.
Clone clone_all(int from, int to);

} // namespace driver
