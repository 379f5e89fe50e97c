#!/usr/bin/env bash
# The OpenSSL recipe in README.md, run as it stands, against the built program, both ways: an
# encrypted file made by kalmo is read back by the recipe, and one made by the recipe is
# decrypted by kalmo. The README's scripted-use commands and the manual page's example are run
# too, so no text a user copies from can drift from the program.
# Usage: interop_test.sh KALMO README.md kalmo.1
# KALMO_EMULATOR, when set, is the command (words apart by spaces) that runs the built program:
# a cross build's emulator.
set -euo pipefail
kalmo=$(realpath "$1")
readme=$2
manpage=$3

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

command -v openssl >/dev/null || fail "the openssl command is missing (.ci/run installs it)"

# The fenced block that follows the line "<!-- interop: NAME -->" in the README.
readme_block() {
    awk -v mark="<!-- interop: $1 -->" '
        $0 == mark { found = 1; next }
        found && /^```/ { if (inside) exit; inside = 1; next }
        inside { print }' "$readme"
}
# The .EX/.EE example that follows the roff comment ".\" interop: NAME", with roff's escapes for
# the minus, the backslash and the apostrophe turned back into the characters.
manpage_block() {
    awk -v mark='.\\" interop: '"$1" '
        $0 == mark { found = 1; next }
        found && $0 == ".EX" { inside = 1; next }
        inside && $0 == ".EE" { exit }
        inside { print }' "$manpage" | sed -e "s/\\\\(aq/'/g" -e 's/\\-/-/g' -e 's/\\e/\\/g'
}

key_block=$(readme_block key)
read_block=$(readme_block read)
write_block=$(readme_block write)
pipe_block=$(readme_block pipe)
manpage_read=$(manpage_block read-secret)
for name in key_block read_block write_block pipe_block manpage_read; do
    [[ -n ${!name} ]] || fail "no $name found"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The program as a command of its own, through the emulator where there is one.
mkdir "$work/bin"
if [[ -n ${KALMO_EMULATOR:-} ]]; then
    printf '#!/bin/sh\nexec %s "%s" "$@"\n' "$KALMO_EMULATOR" "$kalmo" >"$work/bin/kalmo"
    chmod +x "$work/bin/kalmo"
else
    ln -s "$kalmo" "$work/bin/kalmo"
fi
kalmo=$work/bin/kalmo

# Every byte value, CR, LF and NUL among them, repeated: the files are binary, not text.
for ((i = 0; i < 256; i++)); do
    printf "\\$(printf '%03o' "$i")"
done >"$work/bytes"
make_plain() { # SIZE FILE
    for ((i = 0; i < $1; i += 256)); do cat "$work/bytes"; done | head -c "$1" >"$2"
}

# kalmo ANSWER PASSWORD FILE: one scripted run that must succeed in silence on stderr. It runs in
# the file's directory on the bare name: the temporary name is cut at the first '.' of the whole
# name, and a '.' in the scratch directory's path would put it in a folder shared by other runs.
run_kalmo() {
    local err
    err=$(cd "$(dirname "$3")" && printf '%s\n%s\n%s\n' "$1" "$2" "$2" |
        "$kalmo" "$(basename "$3")" 2>&1 >/dev/null) ||
        fail "kalmo $1 on $3 failed: $err"
    [[ -z $err ]] || fail "kalmo $1 on $3 printed: $err"
}

# Recipe blocks run in the scratch directory, with the password in $password; they must succeed
# without a word on stderr (OpenSSL only warns about a key of the wrong length).
run_recipe() { # PASSWORD SCRIPT...
    local password=$1 err
    shift
    err=$(cd "$work/case" && password=$password bash -euo pipefail -c "$(printf '%s\n' "$@")" 2>&1 \
        >/dev/null) || fail "the recipe failed (password '$password'): $err"
    [[ -z $err ]] || fail "the recipe printed (password '$password'): $err"
}

# Passwords from empty to past 8 bytes (exactly 8; a blank before the cut; 8 bytes of UTF-8 before
# it), plain sizes from empty through a part block and a whole block to past one 512-byte chunk.
cases=(
    ""                  0
    "k"                 1
    "secret"            7
    "8chars!!"          8
    "pass word, longer" 513
    "mötörhead"         1030
)
for ((c = 0; c < ${#cases[@]}; c += 2)); do
    password=${cases[c]}
    size=${cases[c + 1]}
    rm -rf "$work/case" && mkdir "$work/case"
    make_plain "$size" "$work/plain"

    # kalmo encrypts; the recipe reads the result back.
    cp "$work/plain" "$work/case/notes.txt"
    run_kalmo e "$password" "$work/case/notes.txt"
    container_size=$(wc -c <"$work/case/notes.txt")
    ((container_size == (size + 7) / 8 * 8 + 1)) ||
        fail "kalmo made $container_size bytes of $size (password '$password')"
    run_recipe "$password" "$key_block" "$read_block"
    cmp "$work/plain" "$work/case/notes.plain" ||
        fail "the recipe did not read back kalmo's file of $size bytes (password '$password')"

    # The recipe encrypts; kalmo decrypts.
    rm -f "$work/case/notes.txt"
    cp "$work/plain" "$work/case/notes.plain"
    run_recipe "$password" "$key_block" "$write_block"
    run_kalmo d "$password" "$work/case/notes.txt"
    cmp "$work/plain" "$work/case/notes.txt" ||
        fail "kalmo did not decrypt the recipe's file of $size bytes (password '$password')"
done

# The scripted runs: notes.txt encrypted and decrypted again, a.txt and b.txt encrypted in one run
# under passwords of their own, each then read back by the recipe under its own.
rm -rf "$work/case" && mkdir "$work/case"
make_plain 100 "$work/plain"
make_plain 30 "$work/plain_a"
make_plain 9 "$work/plain_b"
cp "$work/plain" "$work/case/notes.txt"
cp "$work/plain_a" "$work/case/a.txt"
cp "$work/plain_b" "$work/case/b.txt"
PATH=$work/bin:$PATH run_recipe scripted "$pipe_block"
cmp "$work/plain" "$work/case/notes.txt" ||
    fail "the scripted encrypt and decrypt did not give notes.txt back"
for pair in a:pw1 b:pw2; do
    mv "$work/case/${pair%%:*}.txt" "$work/case/notes.txt"
    run_recipe "${pair#*:}" "$key_block" "$read_block"
    cmp "$work/plain_${pair%%:*}" "$work/case/notes.plain" ||
        fail "${pair%%:*}.txt was not encrypted under ${pair#*:} by the scripted run"
done

# The manual page's example, with its key for the password "secret" written out.
rm -rf "$work/case" && mkdir "$work/case"
make_plain 100 "$work/plain"
cp "$work/plain" "$work/case/notes.txt"
run_kalmo e secret "$work/case/notes.txt"
run_recipe secret "$manpage_read"
cmp "$work/plain" "$work/case/notes.plain" || fail "the manual page's example did not read it back"
echo "interop: $((${#cases[@]} / 2)) cases both ways, the scripted runs, the manual page's example"
