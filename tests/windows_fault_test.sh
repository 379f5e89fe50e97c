#!/usr/bin/env bash
# kalmo.exe's failures under wine: kalmo_faults.exe, the program with fault_shim_windows.cpp
# linked in, fails one chosen call of the system a row, and each row gives what must then be
# seen: the messages, the exit status, what the file and the temporary file hold, and no other
# name left in the directory. Each row prints "ok" or "FAILED" with what it saw; the status is 1
# if any failed.
#
# Usage: windows_fault_test.sh KALMO_FAULTS_EXE NATIVE_KALMO  (WINEPREFIX set, the prefix made)
set -uo pipefail
# shellcheck source=tests/windows_test_lib.sh
source "$(cd "$(dirname "$0")" && pwd)/windows_test_lib.sh"
exe=$1
native=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# A guard against a hang, not a measure of speed.
guard=120

cd "$scratch" || exit 1
head -c 5000 /dev/urandom >plain
cp plain sealed
printf 'e\npw\npw\n' | "$native" sealed >/dev/null 2>&1 || exit 1

holds() { # name, state: plain, sealed, empty or absent
  case $2 in
  absent) [[ ! -e $1 ]] ;;
  empty) [[ -f $1 && ! -s $1 ]] ;;
  *) cmp -s "$1" "$2" ;;
  esac
}

# The call and its count as the trace (KALMO_FAULT_TRACE) shows them for an encryption of t.bin,
# the error; what fails; the messages, "\n" between lines; the status; the file; the temporary
# file. After a deletion refused on wine (which cannot delete an open file by POSIX rules) the
# rename that took the file's name first must have given it back.
while IFS='|' read -r fault what messages status file temp; do
  [[ -z $fault || $fault == \#* ]] && continue
  rm -f t.* ./*.kalmo-deleted*
  cp plain t.bin
  printf 'e\npw\npw\n' | KALMO_FAULT=$fault timeout "$guard" wine "$exe" t.bin >/dev/null 2>err
  seen=$?
  others=$(ls -A | grep -vxE 'plain|sealed|err|t\.bin|t\.\$\$\$' | tr '\n' ' ')
  [[ $(cat err) == "$(printf '%b' "$messages")" && $seen -eq $status && -z $others ]] &&
    holds t.bin "$file" && holds 't.$$$' "$temp"
  check "$fault, $what" $? "status $seen, other names: $others, messages: $(cat err)"
done <<'ROWS'
CreateFileW:4:ERROR_ACCESS_DENIED|creating the temporary file|Can't write t.$$$.\n.: Permission denied|1|plain|absent
LockFileEx:1:ERROR_NOT_SUPPORTED|locking the file|Can't read t.bin.\nt.bin: Function not implemented|1|plain|absent
LockFileEx:2:ERROR_NOT_SUPPORTED|locking the temporary file|Can't write t.$$$.\n.: Function not implemented|1|plain|absent
FlushFileBuffers:1:ERROR_DISK_FULL|flushing the temporary file|t.bin: I/O Error -- File unchanged\n.: No space left on device|1|plain|absent
SetFileInformationByHandle:2:ERROR_ACCESS_DENIED|renaming the file out of the way|Can't write t.bin.\nt.bin: Permission denied|1|plain|absent
SetFileInformationByHandle:3:ERROR_ACCESS_DENIED|marking it for deletion|Can't write t.bin.\nt.bin: Permission denied|1|plain|absent
GetSecurityInfo:1:ERROR_ACCESS_DENIED|reading the file's access list||0|sealed|absent
SetSecurityInfo:1:ERROR_ACCESS_DENIED|giving the new file that list||0|sealed|absent
ReOpenFile:2:ERROR_ACCESS_DENIED|the share mode that keeps writers off, after the dialogue: none||0|sealed|absent
CreateFileW:8:ERROR_DISK_FULL|creating the new file beside the temporary file: made under the name||0|sealed|absent
CreateFileW:8:ERROR_DISK_FULL,CreateFileW:9:ERROR_DISK_FULL|creating the new file either way: made again once the original's room is free||0|sealed|absent
CreateFileW:8:ERROR_DISK_FULL,CreateFileW:9:ERROR_DISK_FULL,CreateFileW:10:ERROR_DISK_FULL,CreateFileW:11:ERROR_DISK_FULL|creating the new file either way, twice|Can't write t.bin.\n.: No space left on device\nt.$$$ holds the finished result: rename it to t.bin.\n  Rename-Item -LiteralPath 't.$$$' -NewName 't.bin'|1|absent|sealed
ReOpenFile:3:ERROR_ACCESS_DENIED|reopening the temporary file to copy it||0|sealed|absent
WriteFile:1:ERROR_DISK_FULL|writing the new file: made again once the original's room is free||0|sealed|absent
WriteFile:1:ERROR_DISK_FULL,WriteFile:2:ERROR_DISK_FULL|writing the new file, twice|Can't write t.bin.\n.: No space left on device\nt.$$$ holds the finished result: rename it to t.bin.\n  Rename-Item -LiteralPath 't.$$$' -NewName 't.bin'|1|absent|sealed
FlushFileBuffers:2:ERROR_WRITE_FAULT|flushing the new file|Can't write t.bin.\n.: Input/output error\nt.$$$ holds the finished result: rename it to t.bin.\n  Rename-Item -LiteralPath 't.$$$' -NewName 't.bin'|1|absent|sealed
MoveFileExW:1:ERROR_ACCESS_DENIED|naming the new file|Can't write t.bin.\nt.bin: Permission denied\nt.$$$ holds the finished result: rename it to t.bin.\n  Rename-Item -LiteralPath 't.$$$' -NewName 't.bin'|1|absent|sealed
SetFileInformationByHandle:5:ERROR_ACCESS_DENIED|renaming the temporary file out of the way: emptied||0|sealed|empty
SetFileInformationByHandle:6:ERROR_ACCESS_DENIED|marking it for deletion: emptied||0|sealed|empty
ROWS

echo "== the advice after a failed copy-back, for names with quotes"
mkdir "q'd"
cp plain "q'd/a’b.txt"
printf 'e\npw\npw\n' | KALMO_FAULT=WriteFile:1:ERROR_DISK_FULL,WriteFile:2:ERROR_DISK_FULL \
  timeout "$guard" wine "$exe" "q'd/a’b.txt" >/dev/null 2>err
[[ $(tail -n 1 err) == "  Rename-Item -LiteralPath 'q''d/a’’b.\$\$\$' -NewName 'a’’b.txt'" ]]
check "each quote doubled, the new name without its directory" $? "$(cat err)"

exit $((failures > 0))
