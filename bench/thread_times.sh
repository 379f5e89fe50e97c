#!/usr/bin/env bash
# Where one run's processor time goes, thread by thread. Runs a kalmo on one file, the answers
# through a pipe, under taskset, reads every thread's times from /proc while it runs (every 5 ms
# or so, so a thread that ends is seen at most that long before its end), and prints one line:
# the run's wall, user and system time (/usr/bin/time, 10 ms steps), then for each thread name
# how many threads had it, their time on a processor (schedstat, ns, shown in ms) and their user
# and system time (stat, clock ticks, shown in ms). The file is encrypted (e) or decrypted (d)
# in place, as by any run.
#
#   bench/thread_times.sh KALMO e|d FILE [cpus]   (cpus: a taskset list; 0-5 unless given)
set -euo pipefail

if (($# < 3)); then
    echo "usage: bench/thread_times.sh KALMO e|d FILE [cpus]" >&2
    exit 2
fi
kalmo=$1 mode=$2 file=$3 cpus=${4:-0-5}
password=pw
command -v taskset >/dev/null || { echo "thread_times: needs taskset" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "thread_times: needs /usr/bin/time (package 'time')" >&2; exit 1; }

ticks=$(getconf CLK_TCK)
times=$(mktemp)
trap 'rm -f "$times"' EXIT
exec {pause}<> <(:) # a pipe nobody writes: read -t on it waits without a process of its own

start=$(date +%s%N)
printf '%s\n%s\n%s\n' "$mode" "$password" "$password" |
    /usr/bin/time -o "$times" -f '%e %U %S' taskset -c "$cpus" "$kalmo" "$file" >/dev/null 2>&1 &
timer=$!
pid=
declare -A name run user system
while kill -0 "$timer" 2>/dev/null; do
    if [[ -z $pid ]]; then
        # The file has no newline at its end, so read fails there though it took the number.
        read -r pid _ <"/proc/$timer/task/$timer/children" 2>/dev/null || true
    fi
    for task in ${pid:+/proc/$pid/task/*}; do
        tid=${task##*/}
        # A thread may end between the listing and the reads: its last times are kept.
        { read -r stat <"$task/stat" && read -r ns _ <"$task/schedstat"; } 2>/dev/null || continue
        comm=${stat#*(}
        comm=${comm%%)*}
        read -r -a fields <<<"${stat##*) }"
        name[$tid]=$comm
        user[$tid]=${fields[11]}
        system[$tid]=${fields[12]}
        run[$tid]=$ns
    done
    read -r -t 0.005 -u "$pause" _ || true
done
if ! wait "$timer"; then
    echo "thread_times: the run failed" >&2
    exit 1
fi
end=$(date +%s%N)

read -r _ u s <"$times"
line=$(awk -v m="$mode" -v w=$(((end - start) / 1000000)) -v u="$u" -v s="$s" 'BEGIN {
    printf "%s wall %d user %.0f sys %.0f cpu %.0f |", m, w, u * 1000, s * 1000, (u + s) * 1000 }')
for comm in $(printf '%s\n' "${name[@]}" | sort -u); do
    count=0 r=0 ut=0 st=0
    for tid in "${!name[@]}"; do
        [[ ${name[$tid]} == "$comm" ]] || continue
        count=$((count + 1)) r=$((r + run[$tid])) ut=$((ut + user[$tid])) st=$((st + system[$tid]))
    done
    line+=$(awk -v c="$comm" -v n=$count -v r=$r -v u=$ut -v s=$st -v t="$ticks" 'BEGIN {
        printf " %s x%d run %.0f user %.0f sys %.0f |", c, n, r / 1e6, u * 1e3 / t, s * 1e3 / t }')
done
echo "$line"
