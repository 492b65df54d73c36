#!/bin/sh
# The product does nothing of its own before main and carries nothing of the
# C++ library: no iostream or locale header in its sources, no static
# constructor of ours in .init_array, and a link that took nothing but the
# product's objects, the C library, libgcc and the start files. The linker
# is asked rather than the symbols, since a build without optimisation keeps
# header templates such as std::min out of line, which is not the library.
src=${1:?usage: check_startup.sh SRC_DIR BINARY LINK_MAP}
binary=${2:?usage: check_startup.sh SRC_DIR BINARY LINK_MAP}
map=${3:?usage: check_startup.sh SRC_DIR BINARY LINK_MAP}
status=0
fail() {
    echo "$*" >&2
    status=1
}

if grep -rnE '#include <(iostream|istream|ostream|sstream|fstream|iomanip|locale|clocale)>' "$src"; then
    fail "the product must not include stream or locale headers"
fi

# Every input the link loaded: the product's objects (or the parts that
# link-time optimisation made of them), and beside them only the start
# files, the C library and libgcc.
[ -s "$map" ] || { echo "no link map at $map" >&2; exit 1; }
loaded=$(awk '$1 == "LOAD" { print $2 }' "$map")
[ -n "$loaded" ] || fail "the link map names no input"
for input in $loaded; do
    case $input in
    CMakeFiles/*.o | */CMakeFiles/*.o | *.ltrans.o) ;;
    */crt1.o | */Scrt1.o | */crti.o | */crtn.o | */crtbegin*.o | */crtend*.o) ;;
    */libc.a | */libgcc.a | */libgcc_eh.a) ;;
    *) fail "the link took more than the C library and libgcc: $input" ;;
    esac
done

symbols=$(nm "$binary") || exit 1
# Every entry of .init_array is crtbegin's frame_dummy; anything else would
# run before main on every start.
section=$(mktemp) || exit 1
trap 'rm -f "$section"' EXIT
objcopy -O binary --only-section=.init_array "$binary" "$section" || exit 1
entries=$(od -An -v -tx8 "$section")
for address in $entries; do
    name=$(echo "$symbols" | awk -v a="$address" '$1 == a && $2 ~ /^[tT]$/ { print $3; exit }')
    [ "$name" = frame_dummy ] || fail "a start-up function runs before main: ${name:-$address}"
done
if echo "$symbols" | grep -m 5 -E ' _GLOBAL__sub_I'; then
    fail "static constructors are linked in"
fi
if echo "$symbols" | grep -m 5 -E ' (setlocale|newlocale|uselocale)$'; then
    fail "locales are linked in"
fi
exit $status
