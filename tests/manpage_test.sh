#!/usr/bin/env bash
# The manual page renders without a single groff warning and has the sections a reader looks for.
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
for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" DIAGNOSTICS FILES EXAMPLES SECURITY "SEE ALSO"; do
    grep -qx "$section" "$out" || {
        echo "FAIL: no $section section"
        exit 1
    }
done
echo "manual page: renders cleanly, all sections present"
