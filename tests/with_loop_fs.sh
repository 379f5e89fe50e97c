#!/usr/bin/env bash
# Runs a command with KALMO_SCRATCH_ROOT set to a fresh file system of the given type on a loop
# device (xfs with reflink, btrfs or ext4 with its journal), made from a sparse image under
# ${TMPDIR:-/tmp}, or a tmpfs of its own, unmounted and deleted afterwards; the command's status
# is the script's. Where such a file
# system cannot be made here (not root, no loop device, no mkfs for it), it says why and ends
# with 77, ctest's SKIP_RETURN_CODE.
#
#   tests/with_loop_fs.sh xfs|btrfs|ext4|tmpfs command [args...]
#
# Environment: KALMO_LOOP_SIZE=512M; KALMO_LOOP_DIRECT_IO=1 for a loop device that writes to
# the image directly, not through the page cache of the file system holding it, as a disk would.
set -euo pipefail
type=$1
shift
skip=77

case $type in
xfs) mkfs=(mkfs.xfs -q -m reflink=1) package=xfsprogs ;;
btrfs) mkfs=(mkfs.btrfs -q) package=btrfs-progs ;;
ext4) mkfs=(mkfs.ext4 -q -F) package=e2fsprogs ;;
tmpfs) mkfs=(mount) package=mount ;;
*) echo "with_loop_fs: no such type: $type" >&2; exit 2 ;;
esac
image_size=${KALMO_LOOP_SIZE:-512M} # sparse; xfs takes no less than 300 MiB

skipped() {
    echo "SKIP: no loop-mounted $type here: $1"
    exit "$skip"
}
((EUID == 0)) || skipped "mounting needs root"
command -v "${mkfs[0]}" >/dev/null || skipped "${mkfs[0]} is missing (Debian package $package)"
[[ -e /dev/loop-control ]] || skipped "there is no /dev/loop-control"

work=$(mktemp -d "${TMPDIR:-/tmp}/kalmo-loop-$type-XXXXXX")
device=
mounted=
cleanup() {
    if [[ -n $mounted ]]; then
        umount "$work/mnt" || umount -l "$work/mnt"
    fi
    if [[ -n $device ]]; then
        losetup -d "$device"
    fi
    rm -rf "$work"
}
trap cleanup EXIT
# A run ended by a signal unmounts and detaches all the same.
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
mkdir "$work/mnt"
if [[ $type == tmpfs ]]; then
    mount -t tmpfs -o size="$image_size" tmpfs "$work/mnt" 2>/dev/null ||
        skipped "the mount of a tmpfs failed"
else
    truncate -s "$image_size" "$work/image"
    "${mkfs[@]}" "$work/image" >/dev/null 2>&1 || skipped "${mkfs[0]} failed"
    direct_io=off
    [[ ${KALMO_LOOP_DIRECT_IO:-} == 1 ]] && direct_io=on
    device=$(losetup --direct-io="$direct_io" -f --show "$work/image" 2>/dev/null) ||
        skipped "no loop device could be set up"
    mount "$device" "$work/mnt" 2>/dev/null || skipped "the mount of $device failed"
fi
mounted=1
# Others may enter, as under /tmp: some runs act as another user.
chmod 0755 "$work" "$work/mnt"
status=0
KALMO_SCRATCH_ROOT=$work/mnt "$@" || status=$?
exit "$status"
