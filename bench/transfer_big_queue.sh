#!/usr/bin/env bash
# A transfer out of a big queue against its floor, on each kind of local
# disk: the median time of a transfer from a 100 MiB SOURCE (1000 lines
# moved) and of bench/in_place_floor.cpp (the same move with the rest
# rewritten in place and 8 forced writes, no record), alternating in one
# run, on loop-mounted images of ext4, xfs (with reflink) and btrfs made on
# files in /dev/shm, mounted in a private mount namespace and removed after.
# Prints one Markdown table. Run as root.
#
#   bench/transfer_big_queue.sh BINARY        (BENCH_RUNS=N for other than 15 runs; BENCH_MIB=N for another size)
#
# The limits: at most 2 times the floor on xfs and btrfs, where the record's
# copy of the rest shares SOURCE's extents, and 4 times on ext4, where it is
# a copy. Exits 1 when one is missed.
set -euo pipefail

if [ $# -ne 1 ]; then
    echo "usage: $0 BINARY" >&2
    exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
if [ -z "${VORLIX_BIG_QUEUE_PRIVATE:-}" ]; then
    VORLIX_BIG_QUEUE_PRIVATE=1 exec unshare -m --propagation private "$0" "$@"
fi
runs=${BENCH_RUNS:-15}
mib=${BENCH_MIB:-100}

work=$(mktemp -d "${TMPDIR:-/tmp}/vorlix-big-queue.XXXXXX")
images=$(mktemp -d /dev/shm/vorlix-big-queue.XXXXXX)
cleanup() {
    umount "$work"/mnt-* 2>/dev/null || true
    rm -rf "$work" "$images"
}
trap cleanup EXIT
cp "$1" "$work/vorlix"
c++ -std=c++20 -O2 -Wall -Wextra -Werror -o "$work/timer" "$root/bench/timer.cpp"
c++ -std=c++20 -O2 -Wall -Wextra -Werror -o "$work/floor" "$root/bench/in_place_floor.cpp"
export LC_ALL=C

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
ms() { awk -v us="$1" 'BEGIN { printf "%.1f ms", us / 1000 }'; }

make_file_system() {
    local kind=$1 image=$2
    case $kind in
    ext4) mkfs.ext4 -q -F "$image" ;;
    xfs) mkfs.xfs -q -f -m reflink=1 "$image" ;;
    btrfs) mkfs.btrfs -q -f "$image" >/dev/null ;;
    esac
}

failed=0
table="| file system | floor | transfer | transfer / floor | limit | |"
table="$table"$'\n'"|---|---|---|---|---|---|"
for kind in ext4 xfs btrfs; do
    limit=2
    [ "$kind" = ext4 ] && limit=4
    image=$images/$kind.img
    mount_point=$work/mnt-$kind
    truncate -s $((mib * 6 + 512))M "$image"
    make_file_system "$kind" "$image"
    mkdir -p "$mount_point"
    mount -o loop "$image" "$mount_point"
    (
        cd "$mount_point"
        yes 'a line of a long news file, as a bulletin board keeps it' | head -c $((mib * 1024 * 1024)) >big.template || true
        seq 1 20 | sed 's/^/destination line /' >dest.template
        sync
        echo "$kind: $runs runs" >&2
        "$work/timer" "$runs" "cp --reflink=never big.template S && cp dest.template D && sync" \
            -- "$work/floor" D S -- "$work/vorlix" ! D ! S >"$work/medians"
    )
    mapfile -t medians <"$work/medians"
    floor=${medians[0]} transfer=${medians[1]}
    r=$(ratio "$transfer" "$floor")
    verdict=ok
    if ! awk -v r="$r" -v l="$limit" 'BEGIN { exit !(r <= l) }'; then
        verdict=MISSED
        failed=1
    fi
    table="$table"$'\n'"| $kind | $(ms "$floor") | $(ms "$transfer") | $r | $limit | $verdict |"
    umount "$mount_point"
    rm -f "$image"
done

echo "Big-queue transfer against its floor, $(date -u '+%Y-%m-%d %H:%M UTC')"
echo
echo "- machine: $(uname -srm); $(nproc) cores; loop images on files in /dev/shm (tmpfs)"
echo "- $mib MiB SOURCE, 1000 lines moved; medians of $runs runs, the floor and the transfer alternating"
echo
echo "$table"
exit "$failed"
