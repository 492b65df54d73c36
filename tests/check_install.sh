#!/bin/sh
# Installs the build into a fresh prefix: the program must land in bin,
# stripped, and run from there, the manual pages compressed in share/man/man1
# (English) and share/man/de/man1 (German), each the page of the sources byte
# for byte once unpacked, the unit files in share/doc/vorlix/examples, the copyright and the changelog
# in share/doc/vorlix with each DOCUMENT (compressed, its bytes once
# unpacked), every directory it makes 0755 under a umask of 002; the lintian
# override is the package's alone.
usage="usage: check_install.sh CMAKE BUILD_DIR MANUAL_PAGE GERMAN_MANUAL_PAGE DOCUMENT..."
cmake=${1:?$usage}
build=${2:?$usage}
page=${3:?$usage}
german_page=${4:?$usage}
shift 4
prefix=$(mktemp -d) || exit 1
# The build folder's install_manifest.txt is how an installation made by
# hand is removed again (README): it is kept as it was.
manifest=$build/install_manifest.txt
[ ! -e "$manifest" ] || cp -p "$manifest" "$prefix.manifest" || exit 1
trap 'if [ -e "$prefix.manifest" ]; then mv "$prefix.manifest" "$manifest"; else rm -f "$manifest"; fi; rm -rf "$prefix"' EXIT
(umask 002 && "$cmake" --install "$build" --prefix "$prefix" >/dev/null) || exit 1
status=0
fail() {
    echo "$*" >&2
    status=1
}
[ -x "$prefix/bin/vorlix" ] || fail "no program in $prefix/bin"
if readelf -S --wide "$prefix/bin/vorlix" | grep -q ' \.symtab '; then
    fail "$prefix/bin/vorlix is not stripped"
fi
[ ! -e "$prefix/share/lintian" ] || fail "a lintian override outside the package: $prefix/share/lintian"
loose=$(find "$prefix" -mindepth 1 -type d ! -perm 0755)
[ -z "$loose" ] || fail "directories not 0755: $loose"
[ ! -e "$prefix/share/man/man1/vorlix.1" ] || fail "an uncompressed manual page in $prefix/share/man/man1"
gzip -dc "$prefix/share/man/man1/vorlix.1.gz" | cmp -s - "$page" ||
    fail "share/man/man1/vorlix.1.gz is not the manual page $page"
gzip -dc "$prefix/share/man/de/man1/vorlix.1.gz" | cmp -s - "$german_page" ||
    fail "share/man/de/man1/vorlix.1.gz is not the manual page $german_page"
for unit in vorlix-archiv.service vorlix-archiv.timer; do
    [ -s "$prefix/share/doc/vorlix/examples/$unit" ] || fail "no $unit in $prefix/share/doc/vorlix/examples"
done
[ -s "$prefix/share/doc/vorlix/copyright" ] || fail "no copyright in $prefix/share/doc/vorlix"
gzip -t "$prefix/share/doc/vorlix/changelog.gz" 2>/dev/null || fail "no changelog.gz in $prefix/share/doc/vorlix"
for document in "$@"; do
    installed=$prefix/share/doc/vorlix/$(basename "$document").gz
    gzip -dc "$installed" 2>/dev/null | cmp -s - "$document" || fail "$installed is not $document"
done
if [ -x "$prefix/bin/vorlix" ]; then
    printf 'one\ntwo\n' >"$prefix/lines"
    [ "$("$prefix/bin/vorlix" "$prefix/lines")" = "$(printf 'one\ntwo')" ] || fail "the installed program does not list"
fi
exit $status
