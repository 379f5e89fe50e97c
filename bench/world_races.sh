#!/usr/bin/env bash
# Two races of another program against a run's copy-back, untraced, on tmpfs: while kalmo
# encrypts notes.txt, another process
#   editor  saves the file as editors do: renames notes.txt.swp-new (written before the run,
#           holding bytes of its own) over notes.txt;
#   logger  opens notes.txt with O_WRONLY|O_APPEND (blocking), writes "appended\n", closes;
# each at a random delay, uniform in OFFSET_US + (0-MAX_DELAY_US), after the copy-back starts.
#
# The trigger: a helper (C, compiled here with cc into a temporary directory) watches the
# directory with inotify, reading without blocking in a tight loop on a processor of its own,
# and starts the run itself on the other processors. The copy-back starts when kalmo opens its
# temporary file a second time (through /proc, to read it into the new file): that second
# IN_OPEN of notes.$$$ comes after the pass, the temporary file's sync and its directory's sync,
# and after the unnamed new file's opening. From it the helper busy-waits the delay and acts.
# kalmo's later events in the directory tell where the act fell: its deletion of the name
# (IN_DELETE notes.txt) and its naming of the new file (IN_CREATE notes.txt) come in the same
# queue as the act's own event (IN_MOVED_TO notes.txt; IN_OPEN notes.txt, given once the open
# returns), in the order they happened.
#
# Calibration: before the trials, CALIBRATION runs of each size with no act give the time from
# the trigger to the last event before the check (the record written on the new file, IN_ATTRIB)
# and to the deletion (IN_DELETE notes.txt), as the helper sees them. The check of the name and
# the deletion fall between these two; the delays cover the window where both lie within the
# range of the delays in the runs seen. The trials show it too: acts seen before the deletion,
# between it and the naming, and after the naming all come up where the window is covered. Where
# the copy takes longer than the delays (1 MiB: some 0.5 ms here), OFFSET_US=auto puts the middle
# of the delays on the calibration's median deletion, size by size.
#
#   bench/world_races.sh        (environment: KALMO=<binary, default ./build/kalmo>,
#                                TRIALS=200 a race and size, SIZES="65536 131072" in bytes,
#                                MAX_DELAY_US=150, OFFSET_US=0 or auto, CALIBRATION=40,
#                                BENCH_DIR=/dev/shm, KEEP_LOG=<a file to keep each trial's line>)
#
# Prints the calibration, then a table: race, size, trials, lost, right (changed reported),
# other; then each outcome seen, with its count, and where the acts fell. Needs no root.
#
# Lost: editor, notes.txt does not hold the editor's bytes and kalmo exited 0, or no file holds
# them; logger, its line went into a deleted file (its write succeeded, no file in the directory
# holds the line) while kalmo exited 0. Right: kalmo exited 1 with "Changed during the run" and
# notes.txt holds what the other program made of it (the editor's bytes; the original with the
# line after it). Everything else is other, told apart in the list of outcomes.
set -euo pipefail
kalmo=$(realpath "${KALMO:-./build/kalmo}")
trials=${TRIALS:-200}
sizes=${SIZES:-65536 131072}
max_delay_us=${MAX_DELAY_US:-150}
calibration=${CALIBRATION:-40}
offset_us=${OFFSET_US:-0}
password=racepw
[[ -x $kalmo ]] || { echo "no kalmo at $kalmo (set KALMO)" >&2; exit 2; }
work=$(mktemp -d "${BENCH_DIR:-/dev/shm}/kalmo_races.XXXXXX")
build=$(mktemp -d)
trap 'rm -rf "$work" "$build"' EXIT
[[ $(stat -f -c %T "$work") == tmpfs ]] || echo "note: $work is not on tmpfs" >&2

cat >"$build/race.c" <<'EOF'
// race MODE KALMO DIR STDERR_FILE DELAY_NS PASSWORD
// Starts KALMO on DIR/notes.txt (encrypting, PASSWORD twice through a pipe) and, DELAY_NS after
// the copy-back starts (the second IN_OPEN of notes.$$$), does MODE's act: none, editor (rename
// notes.txt.swp-new over notes.txt) or logger (append "appended\n" to notes.txt). Prints one line
// of key=value: kalmo's status, the delay, when the act began and ended and when kalmo's events
// came (us after the trigger), whether the trigger was seen late (in one read with the deletion),
// and where the act fell among kalmo's events.
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static long long now_ns(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}
static void die(const char* what) {
    perror(what);
    exit(3);
}
static double us(long long from, long long at) { return at < 0 ? -1.0 : (at - from) / 1000.0; }

int main(int argc, char** argv) {
    if (argc != 7) {
        fprintf(stderr, "usage: race MODE KALMO DIR STDERR_FILE DELAY_NS PASSWORD\n");
        return 3;
    }
    const char* mode = argv[1];
    const long long delay = atoll(argv[5]);
    const int editor = strcmp(mode, "editor") == 0;
    const int logger = strcmp(mode, "logger") == 0;
    int in = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (in < 0 || inotify_add_watch(in, argv[3], IN_OPEN | IN_CREATE | IN_DELETE | IN_MOVED_TO |
                                                     IN_ATTRIB | IN_CLOSE_WRITE) < 0) {
        die("inotify");
    }
    int input[2];
    if (pipe2(input, O_CLOEXEC) != 0) die("pipe");
    char answers[256];
    int length = snprintf(answers, sizeof answers, "e\n%s\n%s\n", argv[6], argv[6]);
    if (write(input[1], answers, length) != length) die("write answers");
    close(input[1]);
    // The watcher on a processor of its own, kalmo on the others, so that neither waits for the
    // other to be scheduled (on one processor the events would come in bursts).
    cpu_set_t all, mine, others;
    CPU_ZERO(&mine);
    int last = -1;
    if (sched_getaffinity(0, sizeof all, &all) == 0 && CPU_COUNT(&all) > 1) {
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &all)) last = cpu;
        }
        others = all;
        CPU_CLR(last, &others);
        CPU_SET(last, &mine);
    }
    pid_t child = fork();
    if (child < 0) die("fork");
    if (child == 0) {
        if (last >= 0) (void)sched_setaffinity(0, sizeof others, &others);
        int out = open("/dev/null", O_WRONLY);
        int err = open(argv[4], O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (chdir(argv[3]) != 0 || out < 0 || err < 0) _exit(120);
        dup2(input[0], 0);
        dup2(out, 1);
        dup2(err, 2);
        execl(argv[2], "kalmo", "notes.txt", (char*)NULL);
        _exit(121);
    }
    close(input[0]);
    if (last >= 0) (void)sched_setaffinity(0, sizeof mine, &mine);

    // Event times: the trigger, the record on the new file last seen before the deletion, the
    // deletion, the naming, and the act's own event; order counts them as they come.
    long long trigger = -1, record = -1, deleted = -1, linked = -1, act_begin = -1, act_end = -1;
    long order = 0, deleted_at = -1, linked_at = -1, act_at = -1;
    int temp_opens = 0, acted = 0, act_errno = 0, status = -1, late = 0;
    const long long give_up = now_ns() + 20LL * 1000000000LL;
    char buffer[1 << 16] __attribute__((aligned(__alignof__(struct inotify_event))));
    for (int exited = 0, drained = 0; !drained;) {
        if (!exited) {
            int s;
            pid_t got = waitpid(child, &s, WNOHANG);
            if (got == child) {
                exited = 1;
                status = WIFEXITED(s) ? WEXITSTATUS(s) : 128 + WTERMSIG(s);
            } else if (now_ns() > give_up) {
                kill(child, SIGKILL);
            }
        }
        ssize_t n = read(in, buffer, sizeof buffer);
        if (n <= 0) {
            if (exited) drained = 1; // everything kalmo did is queued once it has exited
            continue;
        }
        const long long seen = now_ns();
        for (char* p = buffer; p < buffer + n;) {
            const struct inotify_event* e = (const struct inotify_event*)p;
            p += sizeof *e + e->len;
            const char* name = e->len ? e->name : "";
            const int notes = strcmp(name, "notes.txt") == 0;
            ++order;
            if ((e->mask & IN_OPEN) && strcmp(name, "notes.$$$") == 0 && ++temp_opens == 2) {
                trigger = seen;
            } else if (trigger >= 0 && deleted < 0 && (e->mask & IN_ATTRIB) && name[0] == '#') {
                record = seen; // an unnamed file's attribute: the record, just before the check
            } else if (notes && (e->mask & IN_DELETE) && deleted < 0) {
                deleted = seen, deleted_at = order;
                late = late || (trigger == seen && !acted);
            } else if (notes && (e->mask & IN_CREATE) && linked < 0) {
                linked = seen, linked_at = order;
            } else if (notes && acted && act_at < 0 &&
                       (e->mask & (editor ? IN_MOVED_TO : IN_OPEN))) {
                act_at = order;
            }
        }
        if (trigger >= 0 && !acted && (editor || logger)) {
            while (now_ns() < trigger + delay) {
            }
            acted = 1;
            act_begin = now_ns();
            if (editor) {
                if (renameat(AT_FDCWD, "notes.txt.swp-new", AT_FDCWD, "notes.txt") != 0) {
                    act_errno = errno;
                }
            } else {
                int fd = open("notes.txt", O_WRONLY | O_APPEND | O_CLOEXEC);
                if (fd < 0) {
                    act_errno = errno;
                } else {
                    if (write(fd, "appended\n", 9) != 9) act_errno = errno ? errno : EIO;
                    if (close(fd) != 0 && act_errno == 0) act_errno = errno;
                }
            }
            act_end = now_ns();
        }
    }
    const char* where = "none";
    if (acted) {
        if (act_errno != 0 && act_at < 0) {
            where = "failed";
        } else if (act_at < 0) {
            where = "unseen";
        } else if (deleted_at < 0 || act_at < deleted_at) {
            where = "before-deletion";
        } else if (linked_at < 0 || act_at < linked_at) {
            where = "between-deletion-and-naming";
        } else {
            where = "after-naming";
        }
    }
    if (trigger < 0) trigger = 0, where = "no-trigger";
    printf("status=%d delay=%.1f act_begin=%.1f act_end=%.1f act_errno=%d record=%.1f "
           "deleted=%.1f linked=%.1f late=%d where=%s\n",
           status, delay / 1000.0, us(trigger, act_begin), us(trigger, act_end), act_errno,
           us(trigger, record), us(trigger, deleted), us(trigger, linked), late, where);
    return 0;
}
EOF
(cd "$build" && cc -O2 -Wall -o race race.c)
race() { (cd "$1" && "$build/race" "$2" "$kalmo" "$1" "$3" "$4" "$password"); }

# Quantiles of a column of numbers on standard input: min, median, 90th, 99th, max.
spread() {
    sort -g | awk '{ v[NR] = $1 } END {
        n = NR
        printf "min %.1f, median %.1f, p90 %.1f, p99 %.1f, max %.1f", v[1], v[int((n + 1) / 2)],
               v[int(n * 0.9 + 0.999)], v[int(n * 0.99 + 0.999)], v[n] }'
}
field() { sed -n "s/.*\\b$1=\\([^ ]*\\).*/\\1/p" <<<"$2"; }

# One plaintext a size, of printable bytes, and its encryption (kalmo's is deterministic).
for size in $sizes; do
    mkdir -p "$work/ref.$size"
    head -c "$size" <(base64 -w 76 /dev/urandom) >"$work/ref.$size/plain"
    cp "$work/ref.$size/plain" "$work/ref.$size/notes.txt"
    (cd "$work/ref.$size" && printf 'e\n%s\n%s\n' $password $password |
        "$kalmo" notes.txt >/dev/null)
    mv "$work/ref.$size/notes.txt" "$work/ref.$size/encrypted"
done

fresh_trial() { # size: an empty trial directory with notes.txt of that size
    rm -rf "$work/t"
    mkdir "$work/t"
    cp "$work/ref.$1/plain" "$work/t/notes.txt"
}

echo "kalmo: $kalmo; directory: $work ($(stat -f -c %T "$work"))"
echo
echo "Calibration, $calibration runs a size with no act" \
    "(us after the trigger, as the helper saw them):"
declare -A offset
for size in $sizes; do
    : >"$work/cal"
    for ((i = 0; i < calibration; i++)); do
        fresh_trial "$size"
        line=$(race "$work/t" none "$work/err" 0)
        [[ $(field status "$line") == 0 ]] || { echo "calibration run failed: $line" >&2; exit 1; }
        echo "$line" >>"$work/cal"
    done
    late=$(grep -c 'late=1' "$work/cal" || true)
    sed -i '/late=1/d' "$work/cal" # their times are those of one read, not of the events
    echo "  $size bytes: last event before the check (record on the new file):"
    echo "      $(sed 's/.*record=\([^ ]*\).*/\1/' "$work/cal" | spread)"
    echo "    deletion of the name: $(sed 's/.*deleted=\([^ ]*\).*/\1/' "$work/cal" | spread)"
    echo "    naming of the new file: $(sed 's/.*linked=\([^ ]*\).*/\1/' "$work/cal" | spread)"
    echo "    (trigger seen late, in one read with the deletion, and left out above: $late)"
    if [[ $offset_us == auto ]]; then
        offset[$size]=$(sed 's/.*deleted=\([^ ]*\).*/\1/' "$work/cal" | sort -g |
            awk -v half=$((max_delay_us / 2)) '{ v[NR] = $1 } END {
                m = v[int((NR + 1) / 2)] - half; print (m > 0 ? int(m) : 0) }')
    else
        offset[$size]=$offset_us
    fi
    echo "    delays: ${offset[$size]} us + (0-$max_delay_us us)"
done
echo

# What the temporary name holds at the end of a trial, for the labels.
temp_holds() {
    local t="$work/t/notes.\$\$\$"
    if [[ ! -e $t ]]; then
        echo "no notes.\$\$\$"
    elif cmp -s "$t" "$work/ref.$size/encrypted"; then
        echo "notes.\$\$\$ holds kalmo's encryption"
    else
        echo "notes.\$\$\$ holds other bytes"
    fi
}

# Outcome of one editor trial, from the trial directory and the helper's line; sets `verdict`
# (lost, right, other) and `label`.
judge_editor() {
    local line=$1 st named=no anywhere=no f holds msg
    st=$(field status "$line")
    cmp -s "$work/t/notes.txt" "$work/editor" && named=yes
    for f in "$work/t"/* "$work/t"/.[!.]*; do
        [[ -f $f ]] && cmp -s "$f" "$work/editor" && anywhere=yes
    done
    if [[ ! -e $work/t/notes.txt ]]; then
        holds="nothing"
    elif [[ $named == yes ]]; then
        holds="the editor's bytes"
    elif cmp -s "$work/t/notes.txt" "$work/ref.$size/encrypted"; then
        holds="kalmo's encryption"
    elif cmp -s "$work/t/notes.txt" "$work/ref.$size/plain"; then
        holds="the original"
    else
        holds="other bytes"
    fi
    msg=$(head -n 1 "$work/err" | sed 's/^notes\.txt: //')
    if [[ ($named == no && $st == 0) || $anywhere == no ]]; then
        verdict=lost
    elif [[ $st == 1 && $named == yes ]] && grep -q 'Changed during the run' "$work/err"; then
        verdict=right
    else
        verdict=other
    fi
    label="status $st, notes.txt holds $holds, $(temp_holds)"
    label+=", editor's bytes anywhere: $anywhere${msg:+, \"$msg\"}"
}

judge_logger() {
    local line=$1 st holds anywhere=no f msg wrote=yes
    st=$(field status "$line")
    [[ $(field act_errno "$line") == 0 ]] || wrote="no ($(field act_errno "$line"))"
    for f in "$work/t"/* "$work/t"/.[!.]*; do
        [[ -f $f ]] && grep -qF 'appended' "$f" && anywhere=yes
    done
    if [[ ! -e $work/t/notes.txt ]]; then
        holds="nothing"
    elif cmp -s "$work/t/notes.txt" "$work/plain+line"; then
        holds="the original, then the line"
    elif cmp -s "$work/t/notes.txt" "$work/encrypted+line"; then
        holds="kalmo's encryption, then the line"
    elif cmp -s "$work/t/notes.txt" "$work/ref.$size/encrypted"; then
        holds="kalmo's encryption"
    elif cmp -s "$work/t/notes.txt" "$work/ref.$size/plain"; then
        holds="the original"
    else
        holds="other bytes"
    fi
    msg=$(head -n 1 "$work/err" | sed 's/^notes\.txt: //')
    if [[ $wrote == yes && $anywhere == no && $st == 0 ]]; then
        verdict=lost
    elif [[ $st == 1 && $holds == "the original, then the line" ]] &&
        grep -q 'Changed during the run' "$work/err"; then
        verdict=right
    else
        verdict=other
    fi
    label="status $st, logger wrote: $wrote, notes.txt holds $holds, $(temp_holds)"
    label+=", line anywhere: $anywhere${msg:+, \"$msg\"}"
}

printf '%-7s %8s %7s %5s %6s %6s\n' race size trials lost right other >"$work/table"
: >"$work/outcomes"
for race_name in editor logger; do
    for size in $sizes; do
        cat "$work/ref.$size/plain" <(printf 'appended\n') >"$work/plain+line"
        cat "$work/ref.$size/encrypted" <(printf 'appended\n') >"$work/encrypted+line"
        lost=0 right=0 other=0
        : >"$work/labels"
        for ((i = 0; i < trials; i++)); do
            fresh_trial "$size"
            if [[ $race_name == editor ]]; then
                printf "the editor's save, trial %d, %s\n" "$i" \
                    "$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')" >"$work/editor"
                cp "$work/editor" "$work/t/notes.txt.swp-new"
            fi
            delay_ns=$((offset[$size] * 1000 +
                (RANDOM * 32768 + RANDOM) % (max_delay_us * 1000 + 1)))
            line=$(race "$work/t" "$race_name" "$work/err" "$delay_ns")
            "judge_$race_name" "$line"
            case $verdict in
            lost) lost=$((lost + 1)) ;;
            right) right=$((right + 1)) ;;
            *) other=$((other + 1)) ;;
            esac
            where=$(field where "$line")
            if [[ $where == failed ]]; then
                where="the act failed"
            elif [[ $race_name == editor ]]; then
                where="rename seen $where"
            else
                # An open that broke kalmo's lease waits for its release: some 40 us or more
                # here, against under 30 us, nearly always, for the whole act where none is held.
                took=$(awk -v b="$(field act_begin "$line")" -v e="$(field act_end "$line")" \
                    'BEGIN { print (e - b < 30 ? "<" : ">=") "30 us" }')
                where="open returned $where, act took $took"
            fi
            [[ $(field late "$line") == 0 ]] || where="$where (trigger seen late)"
            echo "$verdict | $label | $where" >>"$work/labels"
            [[ -z ${KEEP_LOG:-} ]] ||
                echo "$race_name $size $i $verdict | $label | $line" >>"$KEEP_LOG"
        done
        printf '%-7s %8s %7s %5s %6s %6s\n' "$race_name" "$size" "$trials" $lost $right $other \
            >>"$work/table"
        {
            echo "$race_name, $size bytes:"
            sort "$work/labels" | uniq -c | sort -rn | sed 's/^/  /'
        } >>"$work/outcomes"
    done
done
cat "$work/table"
echo
echo "Outcomes (count | verdict | what was left | where the act fell among kalmo's events):"
echo "(before-deletion: the act's own event came before kalmo's deletion of the name, and so on)"
cat "$work/outcomes"
