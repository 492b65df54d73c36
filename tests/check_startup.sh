#!/bin/sh
# The product does nothing of its own before main and carries nothing of the
# C++ library: no iostream or locale header in its sources, no static
# constructor of ours in .init_array, no libstdc++ symbol in the binary.
src=${1:?usage: check_startup.sh SRC_DIR BINARY}
binary=${2:?usage: check_startup.sh SRC_DIR BINARY}
status=0
fail() {
    echo "$*" >&2
    status=1
}

if grep -rnE '#include <(iostream|istream|ostream|sstream|fstream|iomanip|locale|clocale)>' "$src"; then
    fail "the product must not include stream or locale headers"
fi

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
if echo "$symbols" | grep -m 5 -E ' (_ZNSt|_ZNKSt|_ZSt|__gxx_personality_v0|__cxa_throw|__cxa_begin_catch|setlocale)'; then
    fail "the C++ library, exceptions or locales are linked in"
fi
exit $status
