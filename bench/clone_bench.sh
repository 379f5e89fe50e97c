#!/usr/bin/env bash
# The copy-back's clone on the file systems that share extents and on one that does not: a
# kalmo run on one file, in place, against the two-copy floor on the same file system, and
# against an earlier build of kalmo (BASELINE) where one is given. Builds Release into its own
# directory; each file system is a fresh loop-mounted image (tests/with_loop_fs.sh, as root),
# "disk" the build directory's own. The runs of each alternate; it prints medians, the ratios
# and each target, met or not.
#
#   bench/clone_bench.sh [runs]     (environment: SIZE_MIB=256, FILE_SYSTEMS="xfs btrfs ext4 disk",
#                                    BASELINE=<an earlier kalmo binary, to compare with>,
#                                    LOOP_DIRECT_IO=1, 0 for loop devices through the page cache,
#                                    CLONE_BENCH_DEBUG=1 to print every run's time)
#
# A kalmo run encrypts, the next decrypts; each includes the temporary file, its fsyncs and the
# copy-back. The two-copy floor is kalmo's file steps with no cipher and no sharing: cp
# --reflink=never to a temporary file, sync it, rm the file, cp --reflink=never back, sync, rm the
# temporary file (a plain cp would clone on xfs and btrfs). The one-copy floor writes the file
# once: cp --reflink=never to a temporary file, sync it, mv it over the file, sync.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

runs=${1:-5}
size_mib=${SIZE_MIB:-256}
file_systems=${FILE_SYSTEMS:-xfs btrfs ext4 disk}
baseline=${BASELINE:-}
direct_io=${LOOP_DIRECT_IO:-1}
build=build-speed-bench
password=pw

if [[ ${CLONE_BENCH_INSIDE:-} != 1 ]]; then
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKALMO_TESTS=OFF -DKALMO_BENCH=ON >/dev/null
    cmake --build "$build" -j"$(nproc)" >/dev/null
    echo "== one ${size_mib} MiB file in place, medians of $runs alternating runs"
    [[ -n $baseline ]] || echo "(no BASELINE given: no comparison with an earlier build)"
    for fs in $file_systems; do
        if [[ $fs == disk ]]; then
            mkdir -p "$build/clone-files"
            KALMO_SCRATCH_ROOT=$root/$build/clone-files CLONE_BENCH_INSIDE=1 "$0" "$runs" "$fs"
            rm -rf "$build/clone-files"
        else
            # Room for the file, kalmo's and the floor's, each with its temporary copy.
            KALMO_LOOP_SIZE=$((size_mib * 8 + 512))M KALMO_LOOP_DIRECT_IO=$direct_io \
                CLONE_BENCH_INSIDE=1 \
                bash tests/with_loop_fs.sh "$fs" "$0" "$runs" "$fs" || echo "$fs: not measured"
        fi
    done
    exit 0
fi

# ---- on one file system, the scratch directory KALMO_SCRATCH_ROOT
fs=$2
kalmo=$root/$build/kalmo
cd "$KALMO_SCRATCH_ROOT"
head -c "$((size_mib * 1024 * 1024))" /dev/urandom >plain
cp --reflink=never plain kalmo_file
cp --reflink=never plain baseline_file
cp --reflink=never plain floor_file
sync

now_ns() { date +%s%N; }
time_ns() {
    local start end
    start=$(now_ns)
    "$@"
    end=$(now_ns)
    echo $((end - start))
}
# A run of the given binary on the given file, encrypting (e) or decrypting (d).
run_of() { printf '%s\n%s\n%s\n' "$3" "$password" "$password" | "$1" "$2" >/dev/null; }
two_copy_floor() {
    cp --reflink=never floor_file floor_temp && sync floor_temp && rm floor_file &&
        cp --reflink=never floor_temp floor_file && sync floor_file && rm floor_temp
}
one_copy_floor() {
    cp --reflink=never floor_file floor_temp && sync floor_temp && mv floor_temp floor_file &&
        sync .
}

new=() old=() two=() one=()
# Each step starts with nothing of the one before left to write out: on a loop device a flush
# would otherwise write the image's every dirty page, whoever made it.
measure() {
    sync
    case $1 in
    new) new+=("$(time_ns run_of "$kalmo" kalmo_file "$2")") ;;
    old) if [[ -n $baseline ]]; then old+=("$(time_ns run_of "$baseline" baseline_file "$2")"); fi ;;
    two) two+=("$(time_ns two_copy_floor)") ;;
    one) one+=("$(time_ns one_copy_floor)") ;;
    esac
}
# Each run encrypts and the next decrypts; the order of the four turns round every other time,
# so that none always follows the same one.
for ((i = 1; i <= runs; i++)); do
    for step in e d; do
        if [[ $step == e ]]; then order=(new old two one); else order=(one two old new); fi
        for what in "${order[@]}"; do
            measure "$what" "$step"
        done
    done
done
[[ -n ${CLONE_BENCH_DEBUG:-} ]] && echo "new ${new[*]} / old ${old[*]} / two ${two[*]} / one ${one[*]}" >&2
cmp -s kalmo_file plain || { echo "clone_bench: kalmo did not restore the file" >&2; exit 1; }
if [[ -n $baseline ]]; then
    cmp -s baseline_file plain || { echo "clone_bench: BASELINE did not restore the file" >&2; exit 1; }
fi
# Whether this file system clones (tests/clone_test checks that kalmo's new file is a clone).
if cp --reflink=always plain clone_probe 2>/dev/null; then clones=yes; else clones=no; fi
rm -f plain kalmo_file baseline_file floor_file floor_temp clone_probe

median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END {
    print (NR % 2 == 1) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
spread() { printf '%s\n' "$@" | sort -n | awk 'NR == 1 { lo = $1 } { hi = $1 } END {
    printf "%.0f-%.0f ms", lo / 1e6, hi / 1e6 }'; }
med_new=$(median "${new[@]}")
med_two=$(median "${two[@]}")
med_one=$(median "${one[@]}")
med_old=0
if [[ -n $baseline ]]; then
    med_old=$(median "${old[@]}")
fi
fs_type=$(stat -f -c %T .)
echo "$fs: kalmo $(spread "${new[@]}"), two-copy floor $(spread "${two[@]}")${baseline:+, earlier kalmo $(spread "${old[@]}")}"
awk -v fs="$fs" -v type="$fs_type" -v clones="$clones" -v n="$med_new" -v o="$med_old" \
    -v t="$med_two" -v c="$med_one" 'BEGIN {
    printf "%-6s (%s, clones: %s)  kalmo %7.1f ms", fs, type, clones, n / 1e6
    if (o > 0) printf "  earlier kalmo %7.1f ms", o / 1e6
    printf "  two-copy floor %7.1f ms  one-copy floor %7.1f ms\n", t / 1e6, c / 1e6
    r = n / t
    printf "       kalmo/two-copy floor %.2fx", r
    if (fs == "xfs") printf " (target <= 0.75x: %s)", r <= 0.75 ? "met" : "NOT met"
    printf "  one-copy floor/two-copy floor %.2fx", c / t
    printf "  kalmo less the one-copy floor %.0f ms", (n - c) / 1e6
    if (o > 0) {
        q = n / o
        printf "  kalmo/earlier kalmo %.2fx", q
        if (clones == "no") printf " (target <= 1.00x: %s)", q <= 1.00 ? "met" : "NOT met"
    }
    printf "\n" }'
