#!/usr/bin/env bash
# kalmo.exe at a console under wine, driven in tmux: keys are typed into a pane of fixed size
# and the screen read back. A whole run, its bytes against the native program's; Ctrl-C at the
# question and at each password prompt; and the console's input mode after a run, as a parent
# on the same console finds it. Each case prints "ok" or "FAILED" with what it saw; the status
# is 1 if any failed.
#
# wine started from a terminal makes a console of it, so GetConsoleMode succeeds for kalmo.exe
# in the pane as in a Windows console window. The console's modes live in wine's console, not in
# the terminal's settings, which wine sets and gives back itself: whether kalmo.exe gives the
# console its mode back is asked of the console, by a small parent program built here with the
# cross compiler.
#
# With WIPE_TEST_EXE, that test's console case too: the password's bytes wiped from the memory
# of a process that read them at the console.
#
# Usage: windows_console_test.sh KALMO_EXE NATIVE_KALMO [WIPE_TEST_EXE]  (WINEPREFIX set, the
# prefix made; tmux and x86_64-w64-mingw32-gcc-posix, or KALMO_MINGW_CC, on the path)
set -uo pipefail
# shellcheck source=tests/windows_test_lib.sh
source "$(cd "$(dirname "$0")" && pwd)/windows_test_lib.sh"
exe=$1
native=$2
wipe_test=${3:-}
: "${WINEPREFIX:?the wine prefix, made}"
# wine's own notes would be on the screen otherwise.
export WINEDEBUG=-all
cc=${KALMO_MINGW_CC:-x86_64-w64-mingw32-gcc-posix}
scratch=$(mktemp -d)
# A guard against a hang for each wait, not a measure of speed.
guard=60

tmux_() { # a server of this run's own, its socket in the scratch directory
  tmux -S "$scratch/tmux" -f "$scratch/tmux.conf" "$@"
}

trap 'tmux_ kill-server 2>/dev/null; timeout "$guard" wineserver -w 2>/dev/null; rm -rf "$scratch"' EXIT

cd "$scratch" || exit 1

# The parent on the console: runs a command line there, Ctrl-C passing it by, and writes to a
# file the console's input mode before and after, and the command's exit code. It takes insert
# mode off first, where a console starts with it on, so that a mode set to a fixed value after
# is told from the one given back. With --echo-off alone it turns echo off and ends, as a
# program that leaves the console changed.
cat >parent.c <<'C'
#include <stdio.h>
#include <wchar.h>
#include <windows.h>

static BOOL WINAPI pass_by(DWORD event) {
    (void)event;
    return TRUE;
}

int wmain(int argc, wchar_t** argv) {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD before = 0;
    DWORD after = 0;
    DWORD code = 0;
    if (GetConsoleMode(input, &before) == 0) {
        return 2;
    }
    if (argc == 2 && wcscmp(argv[1], L"--echo-off") == 0) {
        return SetConsoleMode(input, before & ~(DWORD)ENABLE_ECHO_INPUT) != 0 ? 0 : 2;
    }
    if (argc < 3) {
        return 2;
    }
    (void)SetConsoleMode(input, (before | ENABLE_EXTENDED_FLAGS) & ~(DWORD)ENABLE_INSERT_MODE);
    (void)GetConsoleMode(input, &before);
    static wchar_t line[32768];
    for (int i = 2; i < argc; ++i) {
        wcscat(line, L"\"");
        wcscat(line, argv[i]);
        wcscat(line, i + 1 < argc ? L"\" " : L"\"");
    }
    SetConsoleCtrlHandler(pass_by, TRUE);
    STARTUPINFOW start = {sizeof start};
    PROCESS_INFORMATION child;
    if (CreateProcessW(NULL, line, NULL, NULL, TRUE, 0, NULL, NULL, &start, &child) == 0) {
        return 2;
    }
    WaitForSingleObject(child.hProcess, INFINITE);
    GetExitCodeProcess(child.hProcess, &code);
    (void)GetConsoleMode(input, &after);
    FILE* report = _wfopen(argv[1], L"wb");
    if (report == NULL) {
        return 2;
    }
    fprintf(report, "%lx %lx %lx\n", before, after, code);
    return fclose(report) == 0 ? 0 : 2;
}
C
if ! "$cc" -municode -O2 -Wall -Werror -o parent.exe parent.c; then
  check "the parent program built" 1 "$cc failed"
  exit 1
fi
exe_windows=$(winepath -w "$exe" 2>/dev/null)

# The server stays between runs, and a pane keeps its screen once its run has ended.
cat >tmux.conf <<'CONF'
set-option -s exit-empty off
set-option -g remain-on-exit on
CONF
tmux_ start-server

# Starts a run in a session of its own, a fresh screen of fixed size; "exit=N" is written to
# `status` when it ends, and the pane stays with its screen until the session is killed. wine
# leaves the terminal's signals on, so Ctrl-C is a SIGINT to the pane's shell too, which waits
# it out to write the exit code, as cmd.exe at a Windows console goes on after it.
start() { # command, its arguments
  rm -f status status.new
  {
    printf 'trap : INT\nexport LC_ALL=C.UTF-8\n'
    printf '%q ' "$@"
    printf '\necho "exit=$?" >status.new && mv status.new status\n'
  } >run.sh
  tmux_ new-session -d -s run -x 120 -y 30 -c "$scratch" "sh run.sh"
}

stop() {
  tmux_ kill-session -t run 2>/dev/null
}

screen() { # the pane's lines with its history, empty ones and tmux's own left out
  tmux_ capture-pane -p -S - -t run | grep -v -e '^$' -e '^Pane is dead'
}

wait_for() { # a fixed string to show on the screen
  local until=$((SECONDS + guard))
  while ((SECONDS < until)); do
    screen | grep -qF -- "$1" && return 0
    sleep 0.1
  done
  return 1
}

wait_end() { # the run's exit code, or "hung"
  local until=$((SECONDS + guard))
  while ((SECONDS < until)); do
    if [[ -f status ]]; then
      sed -n 's/^exit=//p' status
      return 0
    fi
    sleep 0.1
  done
  echo hung
}

type_line() { # the characters, then Enter
  tmux_ send-keys -t run -l -- "$1"
  tmux_ send-keys -t run Enter
}

name=notes.v2.txt
temp='notes.$$$'
question="Do you want to decrypt or encrypt $name?(D or E):"
type_prompt="Type password for $name:"
verify_prompt="Verify password for $name:"
prompts=("$question" "$type_prompt" "$verify_prompt")
make_file plain 5003 1

echo "== a whole run at the console, bytes against the native program"
# answer, password, how the keys go: each after its prompt shows, or all as soon as the
# question shows. Encrypting starts from the plain file and must give the native program's
# bytes; decrypting starts from those and must give the plain file.
while read -r answer password keys; do
  cp plain sealed
  printf 'e\n%s\n%s\n' "$password" "$password" | "$native" sealed >/dev/null 2>&1
  if [[ $answer == e ]]; then
    cp plain "$name"
    expected=sealed
  else
    cp sealed "$name"
    expected=plain
  fi
  rm -f "$temp"
  start wine "$exe" "$name"
  wait_for "$question"
  shown=$?
  if [[ $keys == each ]]; then
    type_line "$answer"
    wait_for "$type_prompt" && type_line "$password"
    wait_for "$verify_prompt" && type_line "$password"
  else
    type_line "$answer"
    type_line "$password"
    type_line "$password"
  fi
  code=$(wait_end)
  seen=$(screen)
  stop
  printf '%s\n' "$question$answer" "$type_prompt" "$verify_prompt" >expected.screen
  cmp -s "$expected" "$name" && [[ $shown -eq 0 && $code == 0 && ! -e $temp ]] &&
    diff -q expected.screen - <<<"$seen" >/dev/null && ! grep -qF -- "$password" <<<"$seen"
  check "'$answer', '$password' typed $keys: the prompts, the password unseen, the bytes" $? \
    "exit $code, bytes $(cmp "$expected" "$name" 2>&1 || true), screen: $(head -c 400 <<<"$seen")"
done <<'CASES'
e zebraquill each
e zebraquill ahead
e пароль-ключ each
d zebraquill each
CASES

echo "== a name outside ASCII, shown whole"
# Each line goes to the console in one write: a character whose bytes came in two was shown as
# two wrong ones.
wide=café.txt
cp plain "$wide"
cp plain sealed
printf 'e\npw\npw\n' | "$native" sealed >/dev/null 2>&1
start wine "$exe" "$wide"
wait_for "Do you want to decrypt or encrypt $wide?(D or E):" && type_line e
wait_for "Type password for $wide:" && type_line pw
wait_for "Verify password for $wide:" && type_line pw
code=$(wait_end)
seen=$(screen)
stop
printf '%s\n' "Do you want to decrypt or encrypt $wide?(D or E):e" "Type password for $wide:" \
  "Verify password for $wide:" >expected.screen
cmp -s sealed "$wide" && [[ $code == 0 ]] && diff -q expected.screen - <<<"$seen" >/dev/null
check "$wide: the prompts as typed, the bytes" $? "exit $code, screen: $(head -c 400 <<<"$seen")"
rm -f "$wide"

# Answers up to the prompt at the given moment (0 the question, 1 the password's, 2 the
# verification's), each typed once its prompt shows; then waits for that prompt.
answer_up_to() { # moment
  local answers=(e zebraquill) i
  for ((i = 0; i < $1; ++i)); do
    wait_for "${prompts[i]}" && type_line "${answers[i]}"
  done
  wait_for "${prompts[$1]}"
}

echo "== Ctrl-C at each prompt"
for moment in 0 1 2; do
  cp plain "$name"
  rm -f "$temp"
  start wine "$exe" "$name"
  answer_up_to "$moment"
  shown=$?
  # The temporary file is made before the first password prompt, and must go.
  [[ -e $temp ]]
  made=$?
  tmux_ send-keys -t run C-c
  code=$(wait_end)
  seen=$(screen)
  stop
  cmp -s plain "$name" && [[ $shown -eq 0 && $code == 58 && ! -e $temp ]] &&
    [[ $moment -eq 0 || $made -eq 0 ]]
  check "at '${prompts[moment]}': the file as it was, $temp gone, exit 58" $? \
    "exit $code, made $((1 - made)), file $(cmp plain "$name" 2>&1 || true), screen: $(head -c 400 <<<"$seen")"
done

echo "== the console's input mode after a run, as its parent finds it"
start wine parent.exe mode.txt parent.exe --echo-off
code=$(wait_end)
stop
before='' after=''
read -r before after _ <mode.txt 2>/dev/null
[[ $code == 0 && -n $before && $before != "$after" ]]
check "a program that leaves echo off is seen" $? "exit $code, mode $before then $after"
# moment: 3 a whole run, else Ctrl-C at that prompt; the exit code expected, as Windows gives it
while read -r moment expected; do
  cp plain "$name"
  rm -f mode.txt "$temp"
  start wine parent.exe mode.txt "$exe_windows" "$name"
  if [[ $moment -eq 3 ]]; then
    answer_up_to 2
    type_line zebraquill
  else
    answer_up_to "$moment"
    tmux_ send-keys -t run C-c
  fi
  code=$(wait_end)
  seen=$(screen)
  stop
  before='' after='' exit_code=''
  read -r before after exit_code _ <mode.txt 2>/dev/null
  # ENABLE_INSERT_MODE (0x20) is off as the parent set it.
  [[ $code == 0 && -n $before && $before == "$after" && $exit_code == "$expected" &&
    $((0x${before:-0} & 0x20)) -eq 0 ]]
  same=$?
  if [[ $moment -eq 3 ]]; then
    when="a whole run"
  else
    when="Ctrl-C at '${prompts[moment]}'"
  fi
  check "after $when: the mode as before" "$same" \
    "exit $code, mode $before then $after, kalmo.exe's exit $exit_code, screen: $(head -c 400 <<<"$seen")"
done <<'CASES'
3 0
0 c000013a
1 c000013a
2 c000013a
CASES

if [[ -n $wipe_test ]]; then
  echo "== the password and the key wiped after each file read at the console"
  # shellcheck disable=SC2016 # $1 is the inner shell's
  start sh -c 'wine "$1" --gtest_filter="WipeAtConsole.*" >wipe.log 2>&1' sh "$wipe_test"
  code=$(wait_end)
  stop
  [[ $code == 0 ]] && grep -q '^\[  PASSED  \] 1 test' wipe.log && ! grep -q SKIPPED wipe.log
  check "wipe_test at the console: nothing of a password or key left in memory" $? \
    "exit $code: $(grep -E -A3 'Failure|SKIPPED' wipe.log | head -c 1500)"
fi

exit $((failures > 0))
