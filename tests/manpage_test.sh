#!/usr/bin/env bash
# The manual page renders without a single groff warning, passes mandoc's lint without a message,
# and has the sections a reader looks for, SECURITY before the options.
# Usage: manpage_test.sh kalmo.1
set -euo pipefail
manpage=$1
skip=77 # ctest's SKIP_RETURN_CODE for this test

if ! command -v groff >/dev/null; then
    echo "SKIP: groff is not installed (.ci/run installs groff-base)"
    exit "$skip"
fi

out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
# -P -cbou: plain characters, no bold, underline or escape sequences, so headings can be matched.
groff -ww -man -Tutf8 -P -cbou "$manpage" >"$out" 2>"$err" || {
    cat "$err"
    echo "FAIL: groff failed"
    exit 1
}
if [[ -s $err ]]; then
    cat "$err"
    echo "FAIL: groff warned"
    exit 1
fi
if ! command -v mandoc >/dev/null; then
    echo "FAIL: mandoc is not installed (tools/install-test-deps installs it)"
    exit 1
fi
if ! mandoc -T lint -W style "$manpage" >"$err" 2>&1 || [[ -s $err ]]; then
    cat "$err"
    echo "FAIL: mandoc -T lint found something"
    exit 1
fi
for section in NAME SYNOPSIS DESCRIPTION SECURITY OPTIONS DIALOGUE "EXIT STATUS" DIAGNOSTICS FILES EXAMPLES "SEE ALSO"; do
    grep -qx "$section" "$out" || {
        echo "FAIL: no $section section"
        exit 1
    }
done
security_line=$(grep -nx SECURITY "$out" | cut -d: -f1)
options_line=$(grep -nx OPTIONS "$out" | cut -d: -f1)
((security_line < options_line)) || {
    echo "FAIL: SECURITY comes after OPTIONS"
    exit 1
}
echo "manual page: renders cleanly under groff and mandoc, all sections present"
