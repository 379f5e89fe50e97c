#!/usr/bin/env bash
# Many small files in one run: kalmo against another build of it (the baseline, e.g. main's), the
# time per file of encrypting and of decrypting a directory of small files, each program's runs
# alternating. Builds Release into its own directory; the files live on tmpfs unless told
# otherwise, so that the fsyncs cost little and the per-file work of the program shows.
#
#   bench/many_files_bench.sh BASELINE_KALMO [runs]
#       (environment: FILES=10000, FILE_BYTES=1024, BENCH_DIR=<a directory, default /dev/shm>,
#        TARGET=<the ratio to meet, default 0.5>)
#
# Every run answers all the files' questions from one file of answers on standard input, as a
# script with the same answers would (a pipe is read a byte at a time: see bench/README.md).
# Both programs get the same plain files; their encrypted files must be equal byte for byte and
# their decryptions must give the plain files back. Prints the median time per file of
# each side and their ratio, with its target (TARGET, at most 0.5x the baseline's unless told),
# met or not, and the spread of the ratios of the runs taken in pairs.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

baseline=${1:?usage: bench/many_files_bench.sh BASELINE_KALMO [runs]}
runs=${2:-5}
files=${FILES:-10000}
file_bytes=${FILE_BYTES:-1024}
build="build-speed-bench"
password=pw
target=${TARGET:-0.5}

[[ -x $baseline ]] || { echo "many_files_bench: $baseline is not a program" >&2; exit 1; }
baseline=$(realpath "$baseline")
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKALMO_TESTS=OFF -DKALMO_BENCH=ON >/dev/null
cmake --build "$build" -j8 >/dev/null
kalmo=$root/$build/kalmo

work=$(mktemp -d "${BENCH_DIR:-/dev/shm}/kalmo_many.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/plain" "$work/new" "$work/base"
(cd "$work/plain" &&
    head -c "$((files * file_bytes))" /dev/urandom | split -b "$file_bytes" -a 5 -d - f)
names=()
for ((i = 0; i < files; i++)); do
    printf -v name "f%05d" "$i"
    names+=("$name")
done

answers() { awk -v m="$1" -v p="$password" -v n="$files" \
    'BEGIN { for (i = 0; i < n; i++) printf "%s\n%s\n%s\n", m, p, p }'; }
answers e >"$work/answers_e"
answers d >"$work/answers_d"

now_ns() { date +%s%N; }

# One run of program $1 over every file of directory $2 with the answers of mode $3; prints its
# wall time in nanoseconds.
run() {
    local start end
    start=$(now_ns)
    (cd "$2" && "$1" "${names[@]}" <"$work/answers_$3" >/dev/null)
    end=$(now_ns)
    echo $((end - start))
}

new_enc=() new_dec=() base_enc=() base_dec=()
for ((i = 1; i <= runs; i++)); do
    rm -rf "$work/new" "$work/base"
    cp -r "$work/plain" "$work/new"
    cp -r "$work/plain" "$work/base"
    # Which side goes first alternates from run to run.
    if ((i % 2 == 1)); then
        new_enc+=("$(run "$kalmo" "$work/new" e)")
        base_enc+=("$(run "$baseline" "$work/base" e)")
    else
        base_enc+=("$(run "$baseline" "$work/base" e)")
        new_enc+=("$(run "$kalmo" "$work/new" e)")
    fi
    diff -r -q "$work/new" "$work/base" >/dev/null ||
        { echo "many_files_bench: the two programs' encrypted files differ" >&2; exit 1; }
    if ((i % 2 == 1)); then
        new_dec+=("$(run "$kalmo" "$work/new" d)")
        base_dec+=("$(run "$baseline" "$work/base" d)")
    else
        base_dec+=("$(run "$baseline" "$work/base" d)")
        new_dec+=("$(run "$kalmo" "$work/new" d)")
    fi
    for side in new base; do
        diff -r -q "$work/$side" "$work/plain" >/dev/null ||
            { echo "many_files_bench: $side did not give the plain files back" >&2; exit 1; }
    done
done

median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END {
    print (NR % 2 == 1) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# The lowest and highest ratio of the runs in pairs: $1 the new side's times, $2 the baseline's,
# each a space-separated list in run order.
spread() {
    awk -v k="$1" -v b="$2" 'BEGIN {
        n = split(k, kv, " "); split(b, bv, " ")
        for (i = 1; i <= n; i++) { r = kv[i] / bv[i]; lo = (i == 1 || r < lo) ? r : lo; hi = (i == 1 || r > hi) ? r : hi }
        printf "%.2f-%.2f", lo, hi }'
}
report() {
    awk -v label="$1" -v k="$2" -v b="$3" -v n="$files" -v t="$target" -v s="$4" 'BEGIN {
        r = k / b
        printf "%-8s kalmo %.4f ms a file  baseline %.4f ms a file  ratio %.2fx (runs %s; target <= %sx: %s)\n",
            label, k / n / 1e6, b / n / 1e6, r, s, t, r <= t ? "met" : "NOT met" }'
}
echo "== $files files of $file_bytes bytes in one run, $(df -T "$work" | awk 'NR == 2 { print $2 }'), medians of $runs alternating runs"
echo "   kalmo: $kalmo; baseline: $baseline"
report encrypt "$(median "${new_enc[@]}")" "$(median "${base_enc[@]}")" \
    "$(spread "${new_enc[*]}" "${base_enc[*]}")"
report decrypt "$(median "${new_dec[@]}")" "$(median "${base_dec[@]}")" \
    "$(spread "${new_dec[*]}" "${base_dec[*]}")"
