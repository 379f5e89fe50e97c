#!/usr/bin/env bash
# The overlapped pass and its choice of threads against a base commit: wall time and CPU time
# (user + system) of whole runs of this tree's kalmo, of the base's kalmo, of the base's kalmo on
# one processor (its one-thread run: no workers) and of the two-copy floor (cp to a temporary
# file, sync it, rm the file, cp back, sync, rm the temporary file), alternating, on each
# directory and size; prints the medians of each, encryption and decryption apart.
#
#   bench/overlap_bench.sh [runs]   (environment: BASE=9ddc66c, SIZES_MIB="64 1024",
#                                    DIRS="/dev/shm /tmp")
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

runs=${1:-5}
base=${BASE:-9ddc66c}
sizes=${SIZES_MIB:-64 1024}
dirs=${DIRS:-/dev/shm /tmp}
build=build-overlap-bench
base_tree=/tmp/kalmo-base-$base
password=pw

for tool in cmake git taskset; do
    command -v "$tool" >/dev/null || { echo "overlap_bench: needs $tool" >&2; exit 1; }
done
[[ -x /usr/bin/time ]] || { echo "overlap_bench: needs /usr/bin/time (package 'time')" >&2; exit 1; }

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKALMO_TESTS=OFF -DKALMO_BENCH=OFF >/dev/null
cmake --build "$build" -j6 >/dev/null
if [[ ! -d $base_tree ]]; then
    git worktree add --detach "$base_tree" "$base" >/dev/null
fi
cmake -S "$base_tree" -B "$base_tree/build" -DCMAKE_BUILD_TYPE=Release -DKALMO_TESTS=OFF \
    -DKALMO_BENCH=OFF >/dev/null
cmake --build "$base_tree/build" -j6 >/dev/null
new=$root/$build/kalmo
old=$base_tree/build/kalmo

# Runs the command; prints "wall_ms cpu_ms".
measure() {
    local out start end times
    times=$(mktemp)
    start=$(date +%s%N)
    /usr/bin/time -o "$times" -f '%U %S' "$@" >/dev/null 2>&1
    end=$(date +%s%N)
    out=$(tail -n 1 "$times")
    rm -f "$times"
    awk -v w=$(((end - start) / 1000)) -v c="$out" 'BEGIN { split(c, t, " ");
        printf "%.1f %.1f\n", w / 1000, (t[1] + t[2]) * 1000 }'
}

# program mode file [taskset prefix...]
kalmo_run() {
    local program=$1 mode=$2 file=$3
    shift 3
    printf '%s\n%s\n%s\n' "$mode" "$password" "$password" | "$@" "$program" "$file"
}
floor_run() {
    cp "$1" "$1.tmp" && sync "$1.tmp" && rm "$1" && cp "$1.tmp" "$1" && sync "$1" && rm "$1.tmp"
}
export -f kalmo_run floor_run
export password

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

for dir in $dirs; do
    for mib in $sizes; do
        work=$(mktemp -d "$dir/overlap-bench.XXXXXX")
        head -c "$((mib << 20))" /dev/urandom >"$work/plain"
        for who in new old one floor; do cp "$work/plain" "$work/$who"; done
        results=$work/results
        : >"$results"
        for ((i = 1; i <= runs; i++)); do
            for mode in e d; do
                echo "new $mode $(measure bash -c "kalmo_run $new $mode $work/new")" >>"$results"
                echo "old $mode $(measure bash -c "kalmo_run $old $mode $work/old")" >>"$results"
                echo "one $mode $(measure bash -c "kalmo_run $old $mode $work/one taskset -c 0")" >>"$results"
                echo "floor $mode $(measure bash -c "floor_run $work/floor")" >>"$results"
            done
        done
        for who in new old one; do
            cmp -s "$work/plain" "$work/$who" || { echo "overlap_bench: $who did not restore the file" >&2; exit 1; }
        done
        echo "== $dir, $mib MiB, medians of $runs alternating runs (wall ms, CPU ms = user + system)"
        for mode in e d; do
            for who in new old one floor; do
                wall=$(awk -v w="$who" -v m="$mode" '$1 == w && $2 == m { print $3 }' "$results" | median)
                cpu=$(awk -v w="$who" -v m="$mode" '$1 == w && $2 == m { print $4 }' "$results" | median)
                printf '  %s %-6s wall %8.1f  cpu %8.1f\n' "$mode" "$who" "$wall" "$cpu"
            done
        done
        rm -rf "$work"
    done
done
