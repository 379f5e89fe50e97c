#!/usr/bin/env bash
# The Debian package from `cpack -G DEB`: lintian finds no error and no warning in it, and, with
# its informational and pedantic tags shown too, no hardening tag (the program is built with the
# flags of cmake/hardening.cmake, as Debian builds its packages); it holds
# /usr/bin/kalmo, the manual page, the changelog and a copyright file with the licence in
# LICENSE; and the installed program, unpacked into a scratch root, encrypts and decrypts a file.
# Usage: package_test.sh BUILD_DIR kalmo.1
# KALMO_EMULATOR, when set, is the command (words apart by spaces) that runs the built program:
# a cross build's emulator.
set -euo pipefail
build=$1
manpage=$2
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The package is made under the scratch directory, so the build tree gets no package of it.
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1 || {
    cat "$work/cpack.log" >&2
    fail "cpack failed"
}
debs=("$work"/out/*.deb)
((${#debs[@]} == 1)) && [[ -f ${debs[0]} ]] || fail "cpack made no single .deb: ${debs[*]}"
deb=${debs[0]}

[[ $(dpkg-deb -f "$deb" Package) == kalmo ]] || fail "the package is not named kalmo"
[[ $(dpkg-deb -f "$deb" Depends) == *libc6* ]] || fail "the package does not depend on libc6"
# A native build's package is for this machine; a cross build's is for its target, which lintian
# checks against the binary below (binary-from-other-architecture).
architecture=$(dpkg-deb -f "$deb" Architecture)
if [[ -z ${KALMO_EMULATOR:-} ]]; then
    [[ $architecture == "$(dpkg --print-architecture)" ]] ||
        fail "the package is for $architecture, not for this machine's $(dpkg --print-architecture)"
fi

command -v lintian >/dev/null || fail "lintian is not installed (.ci/run installs it)"
lintian --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1 || {
    cat "$work/lintian.log" >&2
    fail "lintian reports an error or a warning (or could not run)"
}
lintian -I --pedantic "$deb" >"$work/lintian-all.log" 2>&1 || {
    cat "$work/lintian-all.log" >&2
    fail "lintian -I --pedantic could not run"
}
# A build that does not fortify its libc calls (a debug, sanitized or fuzzing build, where
# KALMO_FORTIFIED is 0) is let off that tag alone.
hardening='^[A-Z]: kalmo: hardening-'
if [[ ${KALMO_FORTIFIED:-1} == 0 ]]; then
    hardening='^[A-Z]: kalmo: hardening-(?!no-fortify-functions)'
fi
if grep -P "$hardening" "$work/lintian-all.log" >&2; then
    fail "lintian finds the program built without a hardening flag"
fi

root=$work/root
dpkg-deb -x "$deb" "$root"
installed=$root/usr/bin/kalmo
[[ -x $installed ]] || fail "no executable usr/bin/kalmo in the package"
read -r -a emulator <<<"${KALMO_EMULATOR:-}"
[[ -f $root/usr/share/man/man1/kalmo.1.gz ]] || fail "no usr/share/man/man1/kalmo.1.gz"
cmp <(gzip -dc "$root/usr/share/man/man1/kalmo.1.gz") "$manpage" ||
    fail "the packaged manual page is not kalmo.1"

doc=$root/usr/share/doc/kalmo
[[ -f $doc/changelog.gz ]] || fail "no usr/share/doc/kalmo/changelog.gz"
cmp <(gzip -dc "$doc/changelog.gz") "$source_dir/packaging/changelog" ||
    fail "the packaged changelog is not packaging/changelog"
gzip -dc "$doc/changelog.gz" >"$work/changelog"
[[ $(dpkg-parsechangelog -l "$work/changelog" -S Version) == $(dpkg-deb -f "$deb" Version) ]] ||
    fail "the changelog's latest entry is not for the package's version"

# The copyright file's licence paragraph, its continuation lines unfolded (" ." is an empty line;
# a blank line would end the paragraph), is LICENSE's notice.
[[ -f $doc/copyright ]] || fail "no usr/share/doc/kalmo/copyright"
holder=$(sed -n 's/^Copyright (c) //p' "$source_dir/LICENSE")
[[ -n $holder ]] || fail "LICENSE has no line \"Copyright (c) YEAR HOLDER\""
grep -qxF "Copyright: $holder" "$doc/copyright" ||
    fail "the copyright file does not name the holder in LICENSE"
awk '/^License: Expat$/ { on = 1; next }
     on && (/^[ \t]*$/ || /^[^ \t]/) { exit }
     on { sub(/^ /, ""); if ($0 == ".") $0 = ""; print }' "$doc/copyright" >"$work/notice"
cmp "$work/notice" <(sed -n '/^Permission is hereby granted/,$p' "$source_dir/LICENSE") ||
    fail "the copyright file's licence text is not the notice in LICENSE"

# One round trip through the installed program, through a pipe.
plain="A line of plain text, and another that ends without a line feed."
printf '%s' "$plain" >"$work/plain"
cp "$work/plain" "$work/file.txt"
# In the scratch directory on the bare name, so that the temporary file is $work/file.$$$ and
# not one cut at a '.' in the directory's path.
cd "$work"
printf 'e\npackaged\npackaged\n' | "${emulator[@]}" "$installed" file.txt >/dev/null
[[ $(wc -c <"$work/file.txt") -eq $(((${#plain} + 7) / 8 * 8 + 1)) ]] ||
    fail "the installed program did not make an encrypted file of the expected size"
! grep -q "plain text" "$work/file.txt" || fail "the plain text shows in the encrypted file"
printf 'd\npackaged\npackaged\n' | "${emulator[@]}" "$installed" file.txt >/dev/null
cmp "$work/plain" "$work/file.txt" || fail "the round trip did not give the file back"
[[ ! -e $work/file.\$\$\$ ]] || fail "a temporary file was left behind"
echo "package: $(basename "$deb") is lintian-clean, hardening tags included, and installs usr/bin/kalmo, its manual page," \
    "changelog and copyright file; round trip passed"
