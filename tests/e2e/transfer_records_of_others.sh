#!/usr/bin/env bash
# Records of others on real files, with throwaway users: SOURCE's owner and
# a member of SOURCE's group who may write both files finish each other's
# runs (killed by strace after the append, before the commit, and after the
# commit), and what lies under the earlier layout's name without being a
# run's record (planted by a user who may write the folder but not SOURCE,
# or root's own of random bytes behind the earlier magic) goes with its
# line. In every case the queue drains: each line once in DEST, SOURCE
# empty, no record left and none holding SOURCE back.
#
#   tests/e2e/transfer_records_of_others.sh BINARY
#
# Needs root, strace, setpriv, useradd and groupadd; exits 77 (skipped) without root.
set -u

vorlix=$(realpath "$1")
[ "$(id -u)" = 0 ] || {
    echo "skipped: needs root"
    exit 77
}
command -v strace >/dev/null || {
    echo "needs strace (apt-get install strace)"
    exit 1
}
work=$(mktemp -d /tmp/vx-record-others.XXXXXX)
chmod 0755 "$work"
# A copy the throwaway users may run, wherever the build lies.
cp "$vorlix" "$work/vorlix" && chmod 0755 "$work/vorlix"
vorlix=$work/vorlix
group=vx_record_g$$
owner=vx_record_o$$
member=vx_record_m$$
stranger=vx_record_x$$
users="$owner $member $stranger"
cleanup() {
    for name in $users; do
        # Another run's useradd or userdel may hold the password file's lock a moment.
        for _ in 1 2 3 4 5; do userdel "$name" 2>/dev/null && break; id "$name" >/dev/null 2>&1 || break; sleep 1; done
    done
    for _ in 1 2 3 4 5; do groupdel "$group" 2>/dev/null && break; getent group "$group" >/dev/null || break; sleep 1; done
    rm -rf "$work"
}
trap cleanup EXIT
retried() {
    for attempt in 1 2 3 4 5; do
        "$@" 2>/dev/null && return 0
        sleep "$attempt"
    done
    echo "could not: $*"
    exit 1
}
retried groupadd "$group"
retried useradd -M -N -g "$group" -s /usr/sbin/nologin "$owner"
retried useradd -M -N -G "$group" -s /usr/sbin/nologin "$member"
retried useradd -M -N -s /usr/sbin/nologin "$stranger"
# The user with the groups the system names for it, as login would give them.
as() {
    local who=$1
    shift
    setpriv --reuid="$who" --regid="$(id -g "$who")" --init-groups "$@"
}

. "$(dirname "$0")/transfer_lines.sh"
foreign_record=": der Vermerk '%s' stammt von jemandem, der die Dateien nicht schreiben darf, und ist entfernt. Nachsehen, wer ihn hinlegte (ls -l); war es kein Lauf, ist nichts zu tun."
queue=$work/queue
lines=1300

# A folder that every user may write, with SOURCE and DEST of the owner's
# and the group's, 0660.
lay_out() {
    rm -rf "$queue" && mkdir -m 0777 "$queue"
    seq -f 'line %g' "$lines" >"$queue/src"
    printf 'old\n' >"$queue/dest"
    chown "$owner:$group" "$queue/src" "$queue/dest"
    chmod 0660 "$queue/src" "$queue/dest"
}

# WHO [STRACE ARGUMENTS...]: one transfer in the folder as WHO ("root" for root).
transfer() {
    local who=$1
    shift
    local run=()
    [ "$who" = root ] || run=(as "$who")
    if [ $# -gt 0 ]; then run+=(strace -qq -o /dev/null "$@"); fi
    (cd "$queue" && "${run[@]}" "$vorlix" ! dest ! src) >>"$work/out" 2>>"$work/err"
}

# The queue drained: every line once, in order, behind DEST's old line;
# SOURCE empty or gone; no record; nothing held back; EXPECTED on standard error.
drained() {
    local expected=$1
    { printf 'old\n' && seq -f 'line %g' "$lines"; } >"$work/want"
    cmp -s "$queue/dest" "$work/want" || fail "DEST is not every line once ($(wc -l <"$queue/dest") lines)"
    [ ! -s "$queue/src" ] || fail "SOURCE still holds $(wc -l <"$queue/src") lines"
    local left
    left=$(cd "$queue" && ls -A | grep '^\.vorlix-')
    [ -z "$left" ] || fail "a record is left: $left"
    [ ! -s "$work/out" ] || fail "standard output: $(cat "$work/out")"
    [ "$(cat "$work/err")" = "$expected" ] || fail "standard error: '$(cat "$work/err")', not '$expected'"
}

# The earlier layout's name for SOURCE: device, inode and birth time.
earlier_name() {
    local major minor inode seconds nanoseconds
    read -r major minor inode seconds <<<"$(stat -c '%Hd %Ld %i %W' "$queue/src")"
    [ "$seconds" -gt 0 ] 2>/dev/null || seconds=0
    nanoseconds=$(stat -c '%w' "$queue/src" | sed -n 's/.*\.\([0-9]\{9\}\).*/\1/p')
    printf '.vorlix-%016x-%016x-%016x%08x' $(((major << 32) | minor)) "$inode" "$seconds" $((10#${nanoseconds:-0}))
}

echo "SOURCE's owner and a member of its group finish each other's runs"
# The clean transfer's forced writes: the 4th forces DEST before the commit, the 6th SOURCE's front.
for killed in fsync:4 fsync:6; do
    for pair in "$owner $member" "$member $owner"; do
        read -r first next <<<"$pair"
        case_name="killed as $first at $killed, finished as $next"
        lay_out
        : >"$work/out" && : >"$work/err"
        transfer "$first" -e trace="${killed%:*}" -e inject="${killed%:*}:signal=SIGKILL:when=${killed#*:}"
        # The shell's note of the kill.
        : >"$work/err"
        record=$(cd "$queue" && ls -A | grep '^\.vorlix-')
        [ -n "$record" ] || fail "the kill left no record"
        [ -z "$record" ] || [ "$(stat -c '%a %G' "$queue/$record")" = "660 $group" ] ||
            fail "the record is $(stat -c '%a %G' "$queue/$record"), not 660 $group"
        transfer "$next" && transfer "$next" && transfer "$next"
        drained ""
    done
done

echo "what lies under the earlier layout's name without being a run's record"
case_name="planted by a user who may write the folder, not SOURCE"
lay_out
: >"$work/out" && : >"$work/err"
name=$(earlier_name)
as "$stranger" sh -c "cd '$queue' && printf 'VORLIXR2%0600d' 0 >'$name' && chmod 0600 '$name'"
transfer root && transfer root
drained "$(line src "$(printf "$foreign_record" "$name")")"
case_name="root's own, random bytes behind the earlier magic"
lay_out
: >"$work/out" && : >"$work/err"
name=$(earlier_name)
{ printf 'VORLIXR2' && head -c 2000 /dev/urandom; } >"$queue/$name" && chmod 0600 "$queue/$name"
transfer root && transfer root
drained "$(line src "$(printf "$stale_record" "$name")")"

exit "$failed"
