#!/usr/bin/env bash
# The Debian package from `cpack -G DEB`: it holds /usr/bin/kalmo and the manual page, and the
# installed program, unpacked into a scratch root, encrypts and decrypts a file.
# Usage: package_test.sh BUILD_DIR kalmo.1
set -euo pipefail
build=$1
manpage=$2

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

root=$work/root
dpkg-deb -x "$deb" "$root"
installed=$root/usr/bin/kalmo
[[ -x $installed ]] || fail "no executable usr/bin/kalmo in the package"
[[ -f $root/usr/share/man/man1/kalmo.1.gz ]] || fail "no usr/share/man/man1/kalmo.1.gz"
cmp <(gzip -dc "$root/usr/share/man/man1/kalmo.1.gz") "$manpage" ||
    fail "the packaged manual page is not kalmo.1"

# One round trip through the installed program, through a pipe.
plain="A line of plain text, and another that ends without a line feed."
printf '%s' "$plain" >"$work/plain"
cp "$work/plain" "$work/file.txt"
# In the scratch directory on the bare name, so that the temporary file is $work/file.$$$ and
# not one cut at a '.' in the directory's path.
cd "$work"
printf 'e\npackaged\npackaged\n' | "$installed" file.txt >/dev/null
[[ $(wc -c <"$work/file.txt") -eq $(((${#plain} + 7) / 8 * 8 + 1)) ]] ||
    fail "the installed program did not make an encrypted file of the expected size"
! grep -q "plain text" "$work/file.txt" || fail "the plain text shows in the encrypted file"
printf 'd\npackaged\npackaged\n' | "$installed" file.txt >/dev/null
cmp "$work/plain" "$work/file.txt" || fail "the round trip did not give the file back"
[[ ! -e $work/file.\$\$\$ ]] || fail "a temporary file was left behind"
echo "package: $(basename "$deb") installs usr/bin/kalmo and its manual page; round trip passed"
