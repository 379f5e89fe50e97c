#!/usr/bin/env bash
# kalmo against `openssl enc -des-ecb` on one file, end to end, and the engine beside OpenSSL's
# DES_ecb_encrypt. Builds Release into its own directory, makes a file of random bytes, and times
# encryption and decryption with the runs of kalmo, openssl and the I/O floor alternating; prints
# the median of the runs of each, the ratios with their targets, met or not, and the peak
# resident size of a kalmo run.
#
#   bench/file_bench.sh [runs]        (environment: SIZE_MIB=64, BENCH_DIR=<a directory>)
#
# kalmo is timed the way a user runs it: the answers come through a pipe, and the run includes
# its temporary file, both fsyncs and the copy-back. openssl writes a second file and no fsync.
# The I/O floor is kalmo's file steps with no cipher: cp to a temporary file, sync it, rm the
# file, cp the temporary file back, sync that, rm the temporary file.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

runs=${1:-5}
size_mib=${SIZE_MIB:-64}
build=build-speed-bench
password=pw
# The key is the password's bytes, zero-filled to 8: "pw" is 70 77 then six zero bytes.
key_hex=7077000000000000

for tool in openssl cmake cmp; do
    command -v "$tool" >/dev/null || { echo "file_bench: needs $tool" >&2; exit 1; }
done
if [[ ! -x /usr/bin/time ]]; then
    echo "file_bench: the peak resident size needs /usr/bin/time (Debian package 'time')" >&2
    exit 1
fi

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKALMO_TESTS=OFF -DKALMO_BENCH=ON >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
kalmo=$root/$build/kalmo

work=${BENCH_DIR:-$root/$build/files}
mkdir -p "$work"
cd "$work"
rm -f plain kalmo_file kalmo_file.\$\$\$ openssl_cipher openssl_plain floor_file floor_temp

openssl_enc() {
    openssl enc -des-ecb -nopad -K "$key_hex" -provider legacy -provider default "$@"
}

head -c "$((size_mib * 1024 * 1024))" /dev/urandom >plain
cp plain kalmo_file
cp plain floor_file

now_ns() { date +%s%N; }

# Runs the command and prints its wall time in nanoseconds.
time_ns() {
    local start end
    start=$(now_ns)
    "$@"
    end=$(now_ns)
    echo $((end - start))
}

kalmo_run() { printf '%s\n%s\n%s\n' "$1" "$password" "$password" | "$kalmo" kalmo_file >/dev/null; }

floor_run() {
    cp floor_file floor_temp && sync floor_temp && rm floor_file &&
        cp floor_temp floor_file && sync floor_file && rm floor_temp
}

kalmo_enc=() kalmo_dec=() openssl_enc=() openssl_dec=() floor=()
for ((i = 1; i <= runs; i++)); do
    kalmo_enc+=("$(time_ns kalmo_run e)")
    openssl_enc+=("$(time_ns openssl_enc -e -in plain -out openssl_cipher)")
    floor+=("$(time_ns floor_run)")
    kalmo_dec+=("$(time_ns kalmo_run d)")
    openssl_dec+=("$(time_ns openssl_enc -d -in openssl_cipher -out openssl_plain)")
    floor+=("$(time_ns floor_run)")
done
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END {
    print (NR % 2 == 1) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
med_kalmo_enc=$(median "${kalmo_enc[@]}")
med_kalmo_dec=$(median "${kalmo_dec[@]}")
med_openssl_enc=$(median "${openssl_enc[@]}")
med_openssl_dec=$(median "${openssl_dec[@]}")
med_floor=$(median "${floor[@]}")

# Both programs must have done the same work: the plain file back, and the container's blocks
# equal to openssl's ciphertext (the container adds only the trailer byte).
cmp -s kalmo_file plain || { echo "file_bench: kalmo did not restore the file" >&2; exit 1; }
cmp -s openssl_plain plain || { echo "file_bench: openssl did not restore the file" >&2; exit 1; }
kalmo_run e
cmp -s -n "$(stat -c %s plain)" kalmo_file openssl_cipher ||
    { echo "file_bench: kalmo's blocks differ from openssl's" >&2; exit 1; }
rss_kib=$(printf 'd\n%s\n%s\n' "$password" "$password" |
    /usr/bin/time -f %M "$kalmo" kalmo_file 2>&1 >/dev/null | tail -n 1)
cmp -s kalmo_file plain || { echo "file_bench: kalmo did not restore the file" >&2; exit 1; }

report() {
    awk -v label="$1" -v k="$2" -v o="$3" -v f="$4" -v mib="$size_mib" 'BEGIN {
        ro = k / o; rf = k / f
        printf "%-8s kalmo %7.1f ms (%6.1f MB/s)  openssl enc %7.1f ms  I/O floor %7.1f ms\n",
            label, k / 1e6, mib * 1048.576 / (k / 1e6), o / 1e6, f / 1e6
        printf "         kalmo/openssl time %.2fx (target <= 0.40x: %s)  kalmo/floor %.2fx (target <= 1.20x: %s)\n",
            ro, ro <= 0.40 ? "met" : "NOT met", rf, rf <= 1.20 ? "met" : "NOT met" }'
}

echo
echo "== engine, one thread (bench/engine_bench)"
"$root/$build/bench/engine_bench" --benchmark_color=false 2>/dev/null | sed -n '/^Medians/,$p'
echo
echo "== whole program, ${size_mib} MiB file, medians of $runs alternating runs"
report encrypt "$med_kalmo_enc" "$med_openssl_enc" "$med_floor"
report decrypt "$med_kalmo_dec" "$med_openssl_dec" "$med_floor"
awk -v r="$rss_kib" 'BEGIN { printf "peak resident size of a kalmo decryption: %d KiB (target < 8192 KiB: %s)\n",
    r, r < 8192 ? "met" : "NOT met" }'
rm -f plain kalmo_file openssl_cipher openssl_plain floor_file floor_temp
