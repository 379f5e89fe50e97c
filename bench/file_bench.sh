#!/usr/bin/env bash
# kalmo against `openssl enc -des-ecb` on one file, end to end, and the engine beside OpenSSL's
# DES_ecb_encrypt. Builds Release into its own directory, makes a file of random bytes, and times
# encryption and decryption with the runs of the two programs alternating; prints the best of
# several runs of each and the ratios, and the peak resident size of a kalmo run.
#
#   bench/file_bench.sh [runs]        (environment: SIZE_MIB=64, BENCH_DIR=<a directory>)
#
# kalmo is timed the way a user runs it: the answers come through a pipe, and the run includes
# its temporary file, both fsyncs and the copy-back. openssl writes a second file and no fsync.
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
rm -f plain kalmo_file kalmo_file.\$\$\$ openssl_cipher openssl_plain

openssl_enc() {
    openssl enc -des-ecb -nopad -K "$key_hex" -provider legacy -provider default "$@"
}

head -c "$((size_mib * 1024 * 1024))" /dev/urandom >plain
cp plain kalmo_file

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

best_kalmo_enc= best_kalmo_dec= best_openssl_enc= best_openssl_dec=
min() { if [[ -z $1 || $2 -lt $1 ]]; then echo "$2"; else echo "$1"; fi; }

for ((i = 1; i <= runs; i++)); do
    t=$(time_ns kalmo_run e)
    best_kalmo_enc=$(min "$best_kalmo_enc" "$t")
    t=$(time_ns openssl_enc -e -in plain -out openssl_cipher)
    best_openssl_enc=$(min "$best_openssl_enc" "$t")
    t=$(time_ns kalmo_run d)
    best_kalmo_dec=$(min "$best_kalmo_dec" "$t")
    t=$(time_ns openssl_enc -d -in openssl_cipher -out openssl_plain)
    best_openssl_dec=$(min "$best_openssl_dec" "$t")
done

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
    awk -v label="$1" -v k="$2" -v o="$3" -v mib="$size_mib" 'BEGIN {
        printf "%-12s kalmo %7.1f ms (%6.1f MB/s)   openssl enc %7.1f ms (%6.1f MB/s)   kalmo/openssl time %.2fx\n",
            label, k / 1e6, mib * 1048.576 / (k / 1e6), o / 1e6, mib * 1048.576 / (o / 1e6), k / o }'
}

echo
echo "== engine, one thread (bench/engine_bench)"
"$root/$build/bench/engine_bench" --benchmark_color=false 2>/dev/null | sed -n '/^Best/,$p'
echo
echo "== whole program, ${size_mib} MiB file, best of $runs alternating runs"
report encrypt "$best_kalmo_enc" "$best_openssl_enc"
report decrypt "$best_kalmo_dec" "$best_openssl_dec"
echo "peak resident size of a kalmo decryption: ${rss_kib} KiB"
rm -f plain kalmo_file openssl_cipher openssl_plain
