#!/usr/bin/env bash
# The transfer on a FUSE file system whose inode numbers do not last
# (tests/e2e/forgetful_fs.cpp: node ids, new once the kernel forgets a
# file), and on the same file system passing the real numbers
# (--real-inodes, as bindfs does): a transfer killed by strace after its commit, and one
# killed before its cut; then the kernel's caches are dropped, so that
# SOURCE comes back under another inode number where they do not last, and
# transfers drain the queue. Every line must be in DEST once, in order,
# with no record left and nothing said.
#
#   tests/e2e/transfer_on_forgetful_fs.sh BINARY FORGETFUL_FS
#
# Needs root (a mount namespace of its own), /dev/fuse and strace; exits 77
# (skipped) without them.
set -u

vorlix=$(realpath "$1")
forgetful_fs=$(realpath "$2")
[ "$(id -u)" = 0 ] || {
    echo "skipped: needs root"
    exit 77
}
[ -c /dev/fuse ] && command -v strace >/dev/null && command -v unshare >/dev/null || {
    echo "skipped: needs /dev/fuse, strace and unshare"
    exit 77
}
if [ "${FORGETFUL_INSIDE:-}" != 1 ]; then
    FORGETFUL_INSIDE=1 exec unshare -m --propagation private "$0" "$@"
fi
work=$(mktemp -d /tmp/vx-record-forgetful.XXXXXX)
mount=$work/mount
served=$work/served
mkdir "$mount" "$served"
cleanup() {
    umount "$mount" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
. "$(dirname "$0")/transfer_lines.sh"
lines=1300

# [--real-inodes]: the file system mounted afresh over an empty folder.
mount_it() {
    umount "$mount" 2>/dev/null
    rm -rf "$served" && mkdir "$served"
    "$forgetful_fs" "$@" "$served" "$mount" -o default_permissions || fail "the file system does not mount"
    for _ in $(seq 50); do mountpoint -q "$mount" && return; sleep 0.1; done
    fail "the file system did not come up"
}

# How many inode numbers SOURCE had, and whether it kept them.
inode_before=0
note_inode() { inode_before=$(stat -c %i "$mount/src"); }

forget() {
    sync
    echo 2 >/proc/sys/vm/drop_caches
}

for kind in "node ids" "real inode numbers"; do
    options=()
    [ "$kind" = "real inode numbers" ] && options=(--real-inodes)
    # The clean transfer's 5th forced write is the commit's, its only ftruncate the cut.
    for killed in fsync:6 ftruncate:1; do
        case_name="$kind, killed at $killed"
        mount_it "${options[@]}"
        seq -f 'line %g' "$lines" >"$mount/src"
        printf 'old\n' >"$mount/dest"
        echo "$case_name"
        # The shell's note of the kill goes too.
        { (cd "$mount" && strace -qq -o /dev/null -e trace="${killed%:*}" \
            -e inject="${killed%:*}:signal=SIGKILL:when=${killed#*:}" "$vorlix" ! dest ! src) >/dev/null 2>&1; } 2>/dev/null
        [ -n "$(cd "$mount" && ls -A | grep '^\.vorlix-')" ] || fail "the kill left no record"
        note_inode
        forget
        inode_after=$(stat -c %i "$mount/src")
        if [ "$kind" = "node ids" ]; then
            [ "$inode_after" != "$inode_before" ] || fail "SOURCE kept its inode number $inode_before"
        else
            [ "$inode_after" = "$inode_before" ] || fail "SOURCE's real inode number changed"
        fi
        : >"$work/err"
        for _ in 1 2 3; do (cd "$mount" && "$vorlix" ! dest ! src) 2>>"$work/err"; done
        { printf 'old\n' && seq -f 'line %g' "$lines"; } >"$work/want"
        cmp -s "$mount/dest" "$work/want" ||
            fail "DEST is not every line once: $(sort "$mount/dest" | uniq -d | wc -l) lines twice, $(sort -u "$mount/dest" | wc -l) of $(wc -l <"$work/want") there"
        [ ! -s "$mount/src" ] || fail "SOURCE still holds $(wc -c <"$mount/src") bytes"
        left=$(cd "$mount" && ls -A | grep '^\.vorlix-')
        [ -z "$left" ] || fail "a record is left: $left"
        [ ! -s "$work/err" ] || fail "standard error: $(cat "$work/err")"
    done
done
exit "$failed"
