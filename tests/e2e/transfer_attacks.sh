#!/usr/bin/env bash
# Root runs the transfer on the files of a throwaway user who owns the
# directories, and the user tries to turn the run against files of root's:
# symbolic and hard links as SOURCE and as DEST, a directory link on the
# way, a directory on the path swapped for a link while the transfer runs
# (the transfer stopped by strace at each of its openat calls in turn), and
# names and working directories deeper than PATH_MAX. Root's files (stand-ins
# in a folder of root's, never the system's own) must stay as they were, in
# bytes and status, nothing may appear beside them, every refusal prints
# its line, and a transfer that moved its lines prints nothing.
#
#   tests/e2e/transfer_attacks.sh BINARY
#
# Root's run on the user's queue works with the user's rights: through the
# user's link into folders of root's it does only what the user could do,
# and a DEST it makes is the user's, in the queue's group.
#
# Needs root, strace, setpriv, useradd and groupadd; exits 77 (skipped) without root.
set -u

vorlix=$(realpath "$1")
[ "$(id -u)" = 0 ] || {
    echo "skipped: needs root"
    exit 77
}
work=$(mktemp -d /tmp/opening-attacks.XXXXXX)
chmod 0755 "$work"
user=opening_$$
group=opening_g$$
cleanup() {
    # Another run's useradd or userdel may hold the password file's lock a moment.
    for _ in 1 2 3 4 5; do userdel "$user" 2>/dev/null && break; id "$user" >/dev/null 2>&1 || break; sleep 1; done
    for _ in 1 2 3 4 5; do groupdel "$group" 2>/dev/null && break; getent group "$group" >/dev/null || break; sleep 1; done
    rm -rf "$work"
}
trap cleanup EXIT
# A group of the user's besides its primary one, for the group a made DEST gets.
for attempt in 1 2 3 4 5; do
    groupadd "$group" 2>/dev/null && break
    [ "$attempt" = 5 ] && {
        echo "no throwaway group could be made"
        exit 1
    }
    sleep 1
done
for attempt in 1 2 3 4 5; do
    useradd -M -N -G "$group" -s /usr/sbin/nologin "$user" 2>/dev/null && break
    [ "$attempt" = 5 ] && {
        echo "no throwaway user could be made"
        exit 1
    }
    sleep 1
done
as_user() { setpriv --reuid="$user" --regid="$(id -g "$user")" --clear-groups "$@"; }

root_dir=$work/root
home=$work/home
. "$(dirname "$0")/transfer_lines.sh"

# Root's stand-ins: a file for root alone, a file like /etc/passwd, and a
# queue and an out of root's own that a transfer of the user's must not reach.
lay_out_root() {
    rm -rf "$root_dir" && mkdir -m 0755 "$root_dir"
    printf 'secret\n' >"$root_dir/secret" && chmod 0600 "$root_dir/secret"
    printf 'root:x:0:0:root:/root:/bin/sh\n' >"$root_dir/passwd" && chmod 0644 "$root_dir/passwd"
    printf 'root 1\nroot 2\n' >"$root_dir/queue" && chmod 0600 "$root_dir/queue"
    printf 'out\n' >"$root_dir/out" && chmod 0644 "$root_dir/out"
}
# What root's folder holds: names, bytes, and the status a write or a new link would change.
root_state() { (cd "$root_dir" && ls -A && sha256sum -- * && stat -c '%n %i %s %a %u %h %Y %Z' -- *); }

# A fresh home of the user's, with a queue of the user's.
lay_out_home() {
    rm -rf "$home" && mkdir -m 0755 "$home" && chown "$user" "$home"
    as_user sh -c "cd '$home' && printf 'user 1\nuser 2\n' >queue"
}

# CASE_NAME EXPECTED_STDERR COMMAND...: the transfer run by root in the home
# after COMMAND laid out the attack; root's folder must not change.
attack() {
    case_name=$1
    local expected=$2 before code
    shift 2
    lay_out_root
    lay_out_home
    (cd "$home" && "$@") || fail "the layout failed"
    before=$(root_state)
    (cd "$home" && "$vorlix" "${arguments[@]}") >"$work/out" 2>"$work/err"
    code=$?
    [ "$code" = 0 ] || fail "return code $code"
    [ ! -s "$work/out" ] || fail "standard output: $(cat "$work/out")"
    [ "$(cat "$work/err")" = "$expected" ] || fail "standard error: '$(cat "$work/err")', not '$expected'"
    [ "$(root_state)" = "$before" ] || fail "root's folder changed"
}

echo "links as SOURCE and as DEST, run by root"
arguments=(! out ! queue)
# SOURCE is looked at with root's rights, and a link of the user's to a file
# of root's is refused there; from then on root's run on the user's queue
# works with the user's rights: the user's own links are followed as the
# user's own run follows them, and the kernel refuses what the user may not
# write (DEST tried ten times, as always).
attack "DEST a user's symlink to a file of root's alone" "$(line out "$write_protected")" as_user ln -s ../root/secret out
attack "DEST a user's symlink to a file like /etc/passwd" "$(line out "$write_protected")" as_user ln -s ../root/passwd out
attack "DEST a user's symlink to a name not there yet in root's folder" "$(line out "$write_protected")" as_user ln -s ../root/new out
attack "DEST a second name of a file like /etc/passwd (protected_hardlinks=0)" "$(line out "$write_protected")" ln ../root/passwd out
queue_as_link() { rm queue && "$@" queue; }
attack "SOURCE a user's symlink to a file of root's alone" "$(line queue "$foreign" queue)" queue_as_link as_user ln -s ../root/secret
attack "SOURCE a second name of a file of root's alone (protected_hardlinks=0)" "$(line queue "$more_links")" queue_as_link ln ../root/secret
arguments=(! out ! spool/queue)
attack "a user's directory link on SOURCE's way to root's folder" "$(line spool/queue "$foreign" spool)" as_user ln -s ../root spool
arguments=(! spool/out ! queue)
attack "a user's directory link on DEST's way to root's folder" "$(line spool/out "$write_protected")" as_user ln -s ../root spool
# The user's own links to the user's own files are followed: the refusals above are the owner rule's.
arguments=(! out ! queue)
attack "the user's own symlink to the user's own DEST is followed" "" as_user sh -c 'printf "old\n" >real && ln -s real out'
[ "$(cat "$home/real")" = "$(printf 'old\nuser 1\nuser 2')" ] || fail "the lines did not land where the link leads"
arguments=(! out ! spool/queue)
attack "the user's own directory link to the user's own directory is followed" "" as_user sh -c 'mkdir real && mv queue real/ && ln -s real spool'
[ "$(cat "$home/out")" = "$(printf 'user 1\nuser 2')" ] || fail "the lines did not move through the link"

# --- a directory on the path swapped for a link while the transfer runs -----
# The transfer is stopped after its K-th openat, for each K of a clean run; the
# user then renames the directory on the path and puts a link to root's
# folder in its place. Whatever the transfer does next, root's folder stays,
# and the user's lines stay whole: in the queue or in out, once each.
user_lines() {
    local folder
    for folder in "$home" "$home/spool" "$home/spool.real"; do
        [ -L "$folder" ] || cat "$folder/queue" "$folder/out" 2>/dev/null
    done | sort
}
# The injected SIGSTOP takes effect as the K-th openat returns; strace's own
# line "stopped by SIGSTOP" tells that the transfer stands still (a look at
# the process state would also see the stops of the tracing itself).
swap_while_stopped() {
    local at=$1 tracer pid=""
    : >"$work/stops"
    # The half-second pauses of a refused DEST's attempts skipped.
    timeout 60 strace -f -qq -o "$work/stops" -e trace=openat,nanosleep,clock_nanosleep -e signal=SIGSTOP \
        -e inject=nanosleep:retval=0 -e inject=clock_nanosleep:retval=0 -e "inject=openat:signal=SIGSTOP:when=$at" \
        "$vorlix" "${arguments[@]}" >/dev/null 2>&1 &
    tracer=$!
    for _ in $(seq 1 1000); do
        grep -q 'stopped by SIGSTOP' "$work/stops" && pid=$(awk '/stopped by SIGSTOP/ { print $1; exit }' "$work/stops") && break
        kill -0 "$tracer" 2>/dev/null || break
        sleep 0.01
    done
    if [ -n "$pid" ]; then
        as_user sh -c 'mv spool spool.real && ln -s ../root spool' && echo "$at" >>"$work/swaps"
        kill -CONT "$pid"
    fi
    wait "$tracer"
}
echo "a directory on the path swapped for a link at each openat"
: >"$work/swaps"
lay_out_way() {
    lay_out_root
    lay_out_home
    if [ "$way" = source ]; then
        as_user sh -c "cd '$home' && mkdir spool && mv queue spool/"
    else
        as_user sh -c "cd '$home' && mkdir spool && printf 'user 0\n' >spool/out"
    fi
}
for way in source destination; do
    if [ "$way" = source ]; then arguments=(! out ! spool/queue); else arguments=(! spool/out ! queue); fi
    lay_out_way
    expected_lines=$(user_lines)
    (cd "$home" && strace -f -qq -o "$work/trace" -e trace=openat "$vorlix" "${arguments[@]}" 2>/dev/null)
    calls=$(grep -c 'openat(' "$work/trace")
    for at in $(seq 1 "$calls"); do
        case_name="$way's directory swapped at openat $at of $calls"
        lay_out_way
        before=$(root_state)
        (cd "$home" && swap_while_stopped "$at")
        [ "$(root_state)" = "$before" ] || fail "root's folder changed"
        [ "$(user_lines)" = "$expected_lines" ] || fail "the user's lines are not whole: $(user_lines | tr '\n' ' ')"
    done
done

case_name="the swaps"
[ "$(wc -l <"$work/swaps")" -ge 10 ] || fail "only $(wc -l <"$work/swaps") transfers were stopped for a swap"

# --- names and working directories longer than PATH_MAX ----------------------
echo "names and working directories longer than PATH_MAX"
deep=$(printf 'd%.0s' $(seq 1 200))
relative=$(printf "$deep/%.0s" $(seq 1 25))
# Runs the command in the deepest directory, reached a step at a time.
in_deepest() { (cd "$home" && for _ in $(seq 1 25); do cd "$deep" || exit 1; done && "$@"); }
for runner in root user; do
    case_name="a working directory and a relative name longer than PATH_MAX, run by $runner"
    lay_out_home
    # bash, whose cd goes a step at a time where the whole path is too long; dash's does not.
    as_user bash -c "cd '$home' && for _ in \$(seq 1 25); do mkdir $deep && cd $deep || exit 1; done && printf 'deep 1\n' >queue"
    run=()
    [ "$runner" = user ] && run=(as_user)
    # From the deepest directory, and from the home through the long relative name.
    in_deepest "${run[@]}" "$vorlix" ! out ! queue 2>"$work/err"
    (cd "$home" && "${run[@]}" "$vorlix" ! "${relative}moved" ! "${relative}out") 2>>"$work/err"
    [ ! -s "$work/err" ] || fail "standard error: $(cat "$work/err")"
    [ "$(in_deepest ls)" = moved ] && [ "$(in_deepest cat moved)" = "deep 1" ] || fail "the lines did not move: $(in_deepest ls)"
done

# --- refusals the user meets when running it ---------------------------------
echo "refusals for the throwaway user"
lay_out_root
lay_out_home
case_name="the user's transfer into a DEST of root's that the user may not write"
before=$(root_state)
(cd "$home" && as_user "$vorlix" ! ../root/out ! queue) >"$work/out" 2>"$work/err"
[ "$(cat "$work/err")" = "$(line ../root/out "$write_protected")" ] || fail "standard error: '$(cat "$work/err")'"
[ "$(root_state)" = "$before" ] && [ "$(cat "$home/queue")" = "$(printf 'user 1\nuser 2')" ] || fail "something changed"
case_name="the user's transfer from a root-only SOURCE through a link of root's"
ln -s ../root/secret "$home/roots_link"
(cd "$home" && as_user "$vorlix" ! out ! roots_link) >"$work/out" 2>"$work/err"
[ "$(cat "$work/err")" = "$(line roots_link "$write_protected")" ] || fail "standard error: '$(cat "$work/err")'"
[ ! -e "$home/out" ] && [ "$(root_state)" = "$before" ] || fail "something changed"

case_name="the user's transfer from a queue of the user's in a directory of root's, where no record can be made"
mkdir -m 0755 "$work/locked" && printf 'user 1\n' >"$work/locked/queue" && chown "$user" "$work/locked/queue"
(cd "$home" && as_user "$vorlix" ! out ! ../locked/queue) >"$work/out" 2>"$work/err"
[ "$(cat "$work/err")" = "$(line ../locked/queue "$no_record")" ] || fail "standard error: '$(cat "$work/err")'"
[ "$(cat "$work/locked/queue")" = "user 1" ] && [ ! -e "$home/out" ] || fail "something changed"

# --- root on a user's behalf works with the user's rights ---------------------
# Root's run on a queue of the user's does the file work as the user would:
# through the user's link into folders of root's it does only what the user
# could do there, and a DEST it makes is the user's, in the queue's group.
echo "root's run on the user's queue, with the user's rights"
case_name="a DEST root makes for the user's queue"
lay_out_root
lay_out_home
chgrp "$group" "$home/queue"
(cd "$home" && "$vorlix" ! archiv ! queue) >"$work/out" 2>"$work/err"
[ ! -s "$work/err" ] || fail "standard error: $(cat "$work/err")"
[ "$(stat -c '%U %G' "$home/archiv")" = "$user $group" ] || fail "archiv is $(stat -c '%U %G' "$home/archiv")'s"
as_user sh -c "echo x >>'$home/archiv'" || fail "the user cannot append to archiv"
[ "$(cat "$home/archiv")" = "$(printf 'user 1\nuser 2\nx')" ] || fail "archiv holds $(cat "$home/archiv")"

# FOLDER MODE LINES EXPECTED: root's transfer through the user's link to a
# file of the user's in a folder of root's of that mode; the folder stays
# as it was, nothing is made in the home.
through_the_users_link() {
    local folder=$work/$1 before
    rm -rf "$folder" && mkdir -m "$2" "$folder"
    if [ "$3" -gt 0 ]; then seq -f 'u %g' 1 "$3" >"$folder/ufile"; else : >"$folder/ufile"; fi
    chown "$user" "$folder/ufile"
    lay_out_home
    as_user ln -s "../$1/ufile" "$home/q"
    before=$(cd "$folder" && ls -A && sha256sum -- * && stat -c '%n %i %s %a %u %h' -- *)
    (cd "$home" && "$vorlix" ! out ! q) >"$work/out" 2>"$work/err"
    [ "$(cat "$work/err")" = "$4" ] || fail "standard error: '$(cat "$work/err")', not '$4'"
    [ "$(cd "$folder" && ls -A && sha256sum -- * && stat -c '%n %i %s %a %u %h' -- *)" = "$before" ] || fail "root's folder changed"
    [ ! -e "$home/out" ] || fail "out was made"
}
case_name="through the user's link to the user's file in a folder of root's the user may not write"
through_the_users_link r755 0755 1200 "$(line q "$no_record")"
case_name="the same, the user's file empty: not removed from root's folder"
through_the_users_link r755 0755 0 ""
case_name="through the user's link to the user's file in a folder of root's the user may not enter"
through_the_users_link r700 0700 1200 "$(line q "$write_protected")"

# --- a file bound onto a second name (mount --bind) ---------------------------
# A file that is a mount point itself has a second name no link count shows:
# through it the record beside the first would not be found. Refused as a
# second name is; a directory bound elsewhere holds, as its files are no
# mount points.
echo "files and directories bound onto second names"
case_name="a SOURCE and a DEST bound onto names in another folder"
mkdir -p "$work/bound"
said=$(unshare -m sh -c '
    cd "$1" && mkdir host jail dirs && seq -f "q %g" 1 3 >host/q && printf "d
" >host/d && : >jail/q && : >jail/d
    mount --bind host/q jail/q && mount --bind host/d jail/d && mount --bind host dirs || exit 3
    "$2" ! out ! jail/q 2>&1 >/dev/null
    printf "s
" >src && "$2" ! jail/d ! src 2>&1 >/dev/null
    [ "$(cat host/q)" = "$(seq -f "q %g" 1 3)" ] && [ "$(cat host/d)" = d ] && [ ! -e out ] && [ "$(cat src)" = s ] ||
        echo "something changed"
    "$2" ! dirs/d ! dirs/q 2>&1 >/dev/null
    [ "$(cat host/d)" = "$(printf "d\nq 1\nq 2\nq 3")" ] && [ ! -e host/q ] || echo "the bound directory did not move"' bound "$work/bound" "$vorlix")
[ "$said" = "$(line jail/q "$more_links")
$(line jail/d "$more_links")" ] || fail "standard error: '$said'"

# --- a full disk: room for the record, none for the lines ---------------------
echo "a full disk"
case_name="a full tmpfs with room for the record but not for the lines"
mkdir "$work/small"
said=$(unshare -m sh -c '
    mount -t tmpfs -o size=128k tmpfs "$1" && cd "$1" || exit 3
    seq -f "line %g" 1 1000 >queue && printf "d\n" >out
    dd if=/dev/zero of=filler bs=4k 2>/dev/null
    truncate -s -8K filler
    "$2" ! out ! queue 2>&1 >/dev/null
    [ "$(cat out)" = d ] && [ "$(wc -l <queue)" = 1000 ] || echo "something changed"' full_disk "$work/small" "$vorlix")
[ "$said" = "$(line out "$write_failed_full")" ] || fail "standard error: '$said'"

[ "$failed" = 0 ] && echo "every attack failed, every refusal said why ($(wc -l <"$work/swaps") transfers stopped for a swap)"
exit "$failed"
