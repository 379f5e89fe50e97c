#!/usr/bin/env bash
# kalmo.exe under wine, against the native program: the dialogue through a pipe, a wrong
# password, leftovers and their advice, a second run while a first holds the file, paths with
# '\' and '/', a name left over from a deletion, a large file through the workers again and
# again, and runs killed midway.
# Each case prints "ok" or "FAILED" with what it saw; the status is 1 if any failed.
#
# Usage: windows_driver_test.sh KALMO_EXE NATIVE_KALMO  (WINEPREFIX set, the prefix made)
set -uo pipefail
# shellcheck source=tests/windows_test_lib.sh
source "$(cd "$(dirname "$0")" && pwd)/windows_test_lib.sh"
exe=$1
native=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# A guard against a hang, not a measure of speed.
guard=300

win() { # kalmo.exe with the given arguments, typed input from the first argument
  local typed=$1
  shift
  printf '%b' "$typed" | timeout "$guard" wine "$exe" "$@"
}

cd "$scratch" || exit 1

echo "== the dialogue through a pipe, bytes against the native program"
# size password
while read -r size password; do
  make_file plain "$size" "$size"
  cp plain w.bin
  cp plain n.bin
  win "e\n$password\n$password\n" w.bin >out 2>err
  s1=$?
  printf 'e\n%s\n%s\n' "$password" "$password" | "$native" n.bin >/dev/null 2>&1
  cmp -s w.bin n.bin
  same=$?
  win "d\n$password\n$password\n" w.bin >/dev/null 2>>err
  s2=$?
  cmp -s w.bin plain
  back=$?
  [[ $s1 -eq 0 && $s2 -eq 0 && $same -eq 0 && $back -eq 0 && ! -s err && ! -e w.\$\$\$ ]]
  check "$size bytes under '$password': as the native build's, and back" $? \
    "status $s1/$s2, same $same, back $back, err $(head -c 200 err)"
done <<'CASES'
0 k
8 8chars!!
13 secret
4099 longer-than-eight
70001 pw
CASES
grep -q 'Do you want to decrypt or encrypt w.bin?(D or E):Type password for w.bin: ' out
check "the prompts" $? "$(head -c 200 out)"

echo "== a wrong password"
make_file wrong.bin 5003 7
cp wrong.bin wrong.orig
win "e\npw\npw\n" wrong.bin >/dev/null 2>&1
cp wrong.bin wrong.sealed
win "d\nnot-pw\nnot-pw\n" wrong.bin >/dev/null 2>err
status=$?
cmp -s wrong.bin wrong.sealed && [[ $status -eq 1 && ! -e wrong.\$\$\$ ]] &&
  grep -qx 'wrong.bin: Wrong password or not encrypted -- File unchanged' err
check "refused, the file as it was" $? "status $status, $(cat err)"

echo "== leftovers judged, with their advice"
# what stands under the temporary name, the message expected
make_file left.txt 3000 9
cp left.txt left.\$\$\$
win "e\n" left.txt >/dev/null 2>err
status=$?
[[ $status -eq 1 ]] && grep -qx 'left.$$$ would be overwritten.' err &&
  grep -q 'left.$$$ is a copy of left.txt left by an interrupted run: delete it.' err &&
  cmp -s left.txt left.\$\$\$
check "a copy: delete it" $? "status $status, $(cat err)"
make_file left.\$\$\$ 3001 10
win "e\n" left.txt >/dev/null 2>err
status=$?
[[ $status -eq 1 ]] && grep -q 'left.txt is as it was; left.$$$ is left from an interrupted run or is another file: move it away first.' err
check "another file: move it away" $? "status $status, $(cat err)"
cp left.txt sealed.txt
win "e\npw\npw\n" sealed.txt >/dev/null 2>&1
mv sealed.txt left.\$\$\$
rm left.txt
win "d\n" left.txt >/dev/null 2>err
status=$?
[[ $status -eq 1 ]] && grep -q 'left.$$$ holds the finished result of an interrupted run: rename it to left.txt.' err
check "the file gone, a result left: rename it" $? "status $status, $(cat err)"
rm -f left.\$\$\$

echo "== a second run while a first holds the file"
make_file held.bin 100000 11
cp held.bin held.orig
mkfifo typing
# The first run waits at its password prompt, its input held open.
(timeout "$guard" wine "$exe" held.bin <typing >/dev/null 2>first.err) &
first=$!
exec 3>typing
printf 'e\n' >&3
for _ in $(seq 100); do [[ -e held.\$\$\$ ]] && break; sleep 0.1; done
win "e\npw\npw\n" held.bin >/dev/null 2>err
status=$?
[[ $status -eq 1 ]] && grep -q 'held.bin is being treated by another run.' err && cmp -s held.bin held.orig
check "refused while the first holds it" $? "status $status, $(cat err)"
printf 'pw\npw\n' >&3
exec 3>&-
wait "$first"
status=$?
win "d\npw\npw\n" held.bin >/dev/null 2>&1
cmp -s held.bin held.orig && [[ $status -eq 0 ]]
check "the first run then done, and back" $? "status $status, $(cat first.err)"

echo "== names in a directory, with '\\' and with '/'"
mkdir -p dir.d
for name in 'dir.d\f.txt' 'dir.d/f.txt'; do
  make_file dir.d/f.txt 20000 12
  cp dir.d/f.txt f.orig
  # The first run is stopped at its password prompt: the temporary name is the directory's.
  mkfifo pause
  (timeout "$guard" wine "$exe" "$name" <pause >/dev/null 2>&1) &
  run=$!
  exec 3>pause
  printf 'e\n' >&3
  for _ in $(seq 100); do [[ -e dir.d/f.\$\$\$ ]] && break; sleep 0.1; done
  [[ -e dir.d/f.\$\$\$ ]]
  made=$?
  printf 'pw\npw\n' >&3
  exec 3>&-
  wait "$run"
  status=$?
  rm pause
  win "d\npw\npw\n" "$name" >/dev/null 2>&1
  cmp -s dir.d/f.txt f.orig && [[ $made -eq 0 && $status -eq 0 && ! -e dir.d/f.\$\$\$ ]]
  check "$name: dir.d/f.\$\$\$ while it ran, and back" $? "made $made, status $status"
done

echo "== a name left by a run killed as it deleted the file"
# Where wine cannot delete an open file, the file is renamed away first; one such name left over
# must neither stop the next deletion nor be deleted by it.
make_file away.bin 5000 15
cp away.bin away.orig
make_file away.bin.kalmo-deleted 700 16
cp away.bin.kalmo-deleted away.stray
win "e\npw\npw\n" away.bin >/dev/null 2>err
s1=$?
win "d\npw\npw\n" away.bin >/dev/null 2>>err
s2=$?
cmp -s away.bin away.orig && cmp -s away.bin.kalmo-deleted away.stray &&
  [[ $s1 -eq 0 && $s2 -eq 0 && ! -e away.bin.kalmo-deleted.2 && ! -e away.\$\$\$ ]]
check "away.bin.kalmo-deleted kept as it was, the file there and back" $? \
  "status $s1/$s2, names: $(ls away.* | tr '\n' ' '), $(head -c 200 err)"

# Wine, as Windows, refuses to delete a read-only file; the rename before it had already taken
# the file's name, which it must get back.
make_file ro.bin 5000 17
chmod 444 ro.bin
cp -p ro.bin ro.orig
win "e\npw\npw\n" ro.bin >/dev/null 2>err
status=$?
cmp -s ro.bin ro.orig && [[ $status -eq 1 && -z $(ls ro.bin.* ro.\$\$\$ 2>/dev/null) ]] &&
  [[ $(cat err) == $'Can\'t write ro.bin.\nro.bin: Permission denied' ]]
check "a read-only file refused, under its own name as it was" $? \
  "status $status, names: $(ls ro.* | tr '\n' ' '), $(head -c 200 err)"

echo "== a large file through the workers, again and again"
make_file large.bin $((9 * 1024 * 1024 + 5)) 13
cp large.bin large.orig
cp large.bin large.native
printf 'e\nbig\nbig\n' | "$native" large.native >/dev/null 2>&1
for round in 1 2 3; do
  win "e\nbig\nbig\n" large.bin >/dev/null 2>err
  s1=$?
  cmp -s large.bin large.native
  same=$?
  win "d\nbig\nbig\n" large.bin >/dev/null 2>>err
  s2=$?
  cmp -s large.bin large.orig && [[ $s1 -eq 0 && $s2 -eq 0 && $same -eq 0 ]]
  check "round $round: 9 MiB as the native build's, and back" $? \
    "status $s1/$s2, same $same, $(head -c 200 err)"
done

echo "== runs killed midway"
# Killed (SIGKILL of the wine process) as soon as a name shows, or after a delay: during the
# pass, once the named file is deleted, during the copy-back. The data must be whole under one
# of the two names, and the next run's advice right.
make_file killed.orig $((256 * 1024 * 1024)) 14
# moment: a name to wait for, or a delay in seconds
for moment in 'killed.$$$' 'killed.bin.kalmo-deleted' 'killed.$$$.new' 1 2; do
  cp killed.orig killed.bin
  rm -f killed.\$\$\$*
  { (printf "e\nk\nk\n" | exec wine "$exe" killed.bin >/dev/null 2>&1) & } 2>/dev/null
  run=$!
  if [[ $moment =~ ^[0-9]+$ ]]; then
    sleep "$moment"
  else
    for _ in $(seq 20000); do [[ -e $moment ]] && break; sleep 0.001; done
  fi
  pkill -KILL -f "kalmo.exe killed.bin" 2>/dev/null
  wait "$run" 2>/dev/null || true
  wineserver -w 2>/dev/null
  seen=$(ls killed.* | grep -v orig | tr '\n' ' ')
  win "d\n" killed.bin >/dev/null 2>err
  advice=$(tr '\n' ' ' <err)
  ok=1
  if [[ -e killed.bin ]] && cmp -s killed.bin killed.orig; then
    where=original
    ok=0
    if [[ -e killed.\$\$\$ ]]; then
      grep -qE 'would be overwritten' <<<"$advice"
      ok=$?
    fi
  elif [[ -e killed.bin ]]; then
    where=encrypted
    rm -f killed.\$\$\$
    win "d\nk\nk\n" killed.bin >/dev/null 2>&1
    cmp -s killed.bin killed.orig
    ok=$?
  elif [[ -e killed.\$\$\$ ]]; then
    where=temporary
    if grep -q 'killed.$$$ holds the finished result of an interrupted run: rename it to killed.bin.' <<<"$advice"; then
      rm -f killed.\$\$\$.new
      mv killed.\$\$\$ killed.bin
      win "d\nk\nk\n" killed.bin >/dev/null 2>&1
      cmp -s killed.bin killed.orig
      ok=$?
    fi
  else
    where=nowhere
  fi
  check "killed at $moment: the data under its $where name, the advice right" "$ok" \
    "names: $seen; advice: $advice"
done
rm -f killed.*

exit $((failures > 0))
