#!/bin/sh
# Builds the Debian package three times from the sources, with
# SOURCE_DATE_EPOCH set as Debian's reproducible builds set it:
# - two builds in build folders of different names must give the same bytes,
#   binary and package, and neither may hold the folder's path;
# - a third under umask 077 must give the same bytes again: the umask may
#   reach neither the package's directories nor its own ar members;
# - lintian must find no error and no warning in that third package, where a
#   directory left 0700 would show. Its info tags stay: the .comment section
#   (compiler names, from the C library's start files too) and German words
#   of the manual page that it takes for English typos ("Programm").
# The package is then unpacked, never installed: the program must list from
# there, its manual page render without a warning, and its copyright,
# changelog and time stamps hold (check_package_records.py).
usage="usage: check_package.sh SOURCE_DIR CMAKE CPACK CXX_COMPILER MUSL"
source=${1:?$usage}
cmake=${2:?$usage}
cpack=${3:?$usage}
compiler=${4:?$usage}
musl=${5:?$usage}
tests=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
SOURCE_DATE_EPOCH=950918400
export SOURCE_DATE_EPOCH
package=vorlix_5.6.85_amd64.deb

status=0
fail() {
    echo "$*" >&2
    status=1
}

# build FOLDER UMASK: the release program and its package, nothing else.
build() {
    (
        umask "$2"
        "$cmake" -S "$source" -B "$1" -DCMAKE_BUILD_TYPE=Release -DVORLIX_TESTS=OFF \
            -DCMAKE_CXX_COMPILER="$compiler" -DVORLIX_MUSL="$musl" >"$1.log" 2>&1 &&
        "$cmake" --build "$1" -j 4 >>"$1.log" 2>&1 &&
        cd "$1" && "$cpack" -G DEB >>"$1.log" 2>&1
    ) || { cat "$1.log" >&2; exit 1; }
}
first=$work/first
second=$work/second-build-in-a-longer-folder
private=$work/private
build "$first" 022
build "$second" 022
build "$private" 077

cmp "$first/vorlix" "$second/vorlix" || fail "two builds of one commit give different binaries"
cmp "$first/$package" "$second/$package" || fail "two builds of one commit give different packages"
cmp "$first/vorlix" "$private/vorlix" || fail "the umask changes the binary"
cmp "$first/$package" "$private/$package" || fail "the umask changes the package"
root=$work/unpacked
dpkg-deb -x "$private/$package" "$root" || exit 1
if grep -rlaF "$work" "$first/vorlix" "$root"; then
    fail "the build folder's path is in the program or the package"
fi

lintian --fail-on error,warning "$private/$package" || fail "lintian finds errors or warnings in $package"
cmp -s "$root/usr/share/lintian/overrides/vorlix" "$source/doc/debian/lintian-overrides" ||
    fail "the package does not carry the lintian override"
for document in guarantees.md messages.md shared-queues.md; do
    gzip -dc "$root/usr/share/doc/vorlix/$document.gz" 2>/dev/null | cmp -s - "$source/doc/$document" ||
        fail "the package does not carry doc/$document as usr/share/doc/vorlix/$document.gz"
done

printf 'line %s\n' 1 2 3 4 5 6 7 8 9 10 11 12 >"$work/lines"
listed=$("$root/usr/bin/vorlix" "$work/lines") || fail "the unpacked program fails"
[ "$listed" = "$(head -n 10 "$work/lines")" ] || fail "the unpacked program does not list the first ten lines"
"$tests/check_manual_page.sh" "$root/usr/share/man/man1/vorlix.1.gz" en || fail "the packaged English manual page"
"$tests/check_manual_page.sh" "$root/usr/share/man/de/man1/vorlix.1.gz" de || fail "the packaged German manual page"
/usr/bin/python3 "$tests/check_package_records.py" "$private/$package" "$root" "$source/LICENSE" \
    "$SOURCE_DATE_EPOCH" || fail "the package's records"
exit $status
