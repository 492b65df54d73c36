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

# The transfer's code and data lie apart (cmake/transfer_apart.ld.in): in
# sections that no loaded segment holds, so that a start maps none of their
# pages, with the transfer's entry among them. No code or data the start
# maps may name an address apart but that entry, which the transfer form
# calls once it has mapped the parts, and the bounds of the parts, which it
# maps them by: any other would run or read a page no listing mapped.
hex() { printf '%d' "0x$1"; }
apart=$(readelf -SW "$binary" | awk '$2 ~ /^\.vorlix\.apart\./ { print $2, $4, $6 }')
[ -n "$apart" ] || fail "no part of the transfer lies apart"
low="" high=""
while read -r name address size; do
    start=$(hex "$address") end=$(($(hex "$address") + $(hex "$size")))
    if [ -z "$low" ] || [ "$start" -lt "$low" ]; then low=$start; fi
    if [ -z "$high" ] || [ "$end" -gt "$high" ]; then high=$end; fi
    if [ "$name" = .vorlix.apart.text ] && [ "$end" -eq "$start" ]; then fail "the transfer's code apart is empty"; fi
done <<EOF_PARTS
$apart
EOF_PARTS
if [ -n "$low" ]; then
    loaded=$(readelf -lW "$binary" | awk '$1 == "LOAD" { print $3, $6 }')
    while read -r address size; do
        start=$(hex "${address#0x}") end=$(($(hex "${address#0x}") + $(hex "${size#0x}")))
        if [ "$start" -lt "$high" ] && [ "$end" -gt "$low" ]; then
            fail "a segment the start maps holds a part of the transfer apart"
        fi
    done <<EOF_SEGMENTS
$loaded
EOF_SEGMENTS
    entry=$(echo "$symbols" | awk '$3 == "_ZN8transfer10move_linesEPKcS1_" { print $1 }')
    [ -n "$entry" ] || fail "the transfer's entry is not in the binary"
    if [ -n "$entry" ] && { [ "$(hex "$entry")" -lt "$low" ] || [ "$(hex "$entry")" -ge "$high" ]; }; then
        fail "the transfer's entry lies in the segments the start maps"
    fi
    allowed=$(echo "$symbols" | awk -v entry="$entry" '$1 == entry || $3 ~ /^vorlix_apart_/ { print $1 }' | tr '\n' ' ')
    # Prints each line of its input that holds a hexadecimal number of six
    # digits or more inside the parts apart and not allowed.
    naming_apart() {
        awk -v low="$low" -v high="$high" -v allowed="$allowed" '
            function value(text,   i, n) {
                n = 0
                for (i = 1; i <= length(text); ++i) n = n * 16 + index("0123456789abcdef", substr(text, i, 1)) - 1
                return n
            }
            BEGIN { count = split(allowed, list, " "); for (i = 1; i <= count; ++i) ok[value(list[i])] = 1 }
            {
                rest = $0
                while (match(rest, /[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]+/)) {
                    n = value(substr(rest, RSTART, RLENGTH))
                    if (n >= low && n < high && !(n in ok)) { print; next }
                    rest = substr(rest, RSTART + RLENGTH)
                }
            }'
    }
    # The code the start maps, each instruction without its own address:
    # the targets of its calls and jumps, the addresses it moves, loads or
    # pushes, and those objdump names beside an operand relative to the
    # instruction. Masks and sums (and, cmp, add) are numbers, not addresses.
    named=$(objdump -d --no-show-raw-insn -j .init -j .text -j .fini "$binary" |
        sed -n 's/^ *[0-9a-f]*:\t//p' | grep -E '^(call|jmp|j[a-z]+|mov[a-z]*|lea|push)[[:space:]]|#' | naming_apart)
    if [ -n "$named" ]; then
        echo "$named" | head -5 >&2
        fail "code the start maps names an address of the transfer apart other than its entry"
    fi
    # Pointers in the data the start maps, every section of it with bytes in
    # the file, read eight bytes at a time.
    data_sections=$(readelf -SW "$binary" | sed -n 's/^ *\[ *[0-9]*\] //p' |
        awk '$2 ~ /^(PROGBITS|INIT_ARRAY|FINI_ARRAY|PREINIT_ARRAY)$/ && $7 ~ /A/ && $7 !~ /X/ { print $1 }')
    for data in $data_sections; do
        objcopy -O binary --only-section="$data" "$binary" "$section" || fail "the section $data cannot be read"
        pointers=$(od -An -v -tx8 -w8 "$section" | naming_apart)
        [ -z "$pointers" ] || fail "$data, which the start maps, points into the transfer apart:" $pointers
    done
fi
exit $status
