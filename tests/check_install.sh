#!/bin/sh
# Installs the build into a fresh prefix: the program must land in bin and
# run from there, the manual page in share/man/man1.
cmake=${1:?usage: check_install.sh CMAKE BUILD_DIR}
build=${2:?usage: check_install.sh CMAKE BUILD_DIR}
prefix=$(mktemp -d) || exit 1
trap 'rm -rf "$prefix"' EXIT
"$cmake" --install "$build" --prefix "$prefix" >/dev/null || exit 1
status=0
[ -x "$prefix/bin/vorlix" ] || { echo "no program in $prefix/bin" >&2; status=1; }
[ -f "$prefix/share/man/man1/vorlix.1" ] || { echo "no manual page in $prefix/share/man/man1" >&2; status=1; }
if [ $status -eq 0 ]; then
    printf 'one\ntwo\n' >"$prefix/lines"
    [ "$("$prefix/bin/vorlix" "$prefix/lines")" = "$(printf 'one\ntwo')" ] || { echo "the installed program does not list" >&2; status=1; }
fi
exit $status
