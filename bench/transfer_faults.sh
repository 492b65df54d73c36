#!/usr/bin/env bash
# The transfer under real faults, on real files: a signal, an EIO or a
# SIGKILL at every system call of a clean trace (bench/transfer_sweep.py),
# a SIGKILL at every call followed by a writer that appends one line to
# SOURCE under a lock (flock(1), or a POSIX record lock) before the next
# transfer, a record left by a killed transfer and then tampered with, a SOURCE owned
# by another user with a symlink, a SOURCE with a hard link (refused), a DEST of mode 0622, a
# full disk and a file-size limit.
#
#   bench/transfer_faults.sh BINARY [SCALE [CASES]]
#
# SCALE 1 (the default) hits every call; a smaller SCALE hits every
# (1/SCALE)-th only, for CI. CASES, a comma-separated choice of signals,
# eio, kill, kill-writer, tamper (or one kind of it: tamper-bytes, tamper-truncated,
# tamper-owner, tamper-dest-replaced, tamper-symlink), links, disk and
# limit, runs only those (all by default). Needs strace; the cases with another user, a
# changed owner and a full disk need root (they make a throwaway user and
# remove it, and mount a small tmpfs in a mount namespace of their own) and
# are skipped without it. Prints one Markdown table; exits 1 when a case
# fails, 2 on wrong usage.
set -u

here=$(cd "$(dirname "$0")" && pwd)
. "$here/transfer_common.sh"
start_run faults "$@"
cases=${3:-signals,eio,kill,kill-writer,tamper,links,disk,limit}
every=$(awk -v s="$scale" 'BEGIN { e = int(1 / s + 0.5); print (e < 1 ? 1 : e) }')
jobs=${VORLIX_JOBS:-4}

user=""
cleanup() {
    # Another run's useradd or userdel may hold the password file's lock a moment.
    if [ -n "$user" ]; then
        for _ in 1 2 3 4 5; do userdel "$user" 2>/dev/null && break; sleep 1; done
    fi
    rm -rf "$work"
}
trap cleanup EXIT
sweep() { python3 "$here/transfer_sweep.py" "$@"; }

failed=0
table=$work/table.md
details=$work/details
: >"$details"
echo "| Case | Points or runs | Failed | Time per transfer, median | |" >"$table"
echo "|---|---|---|---|---|" >>"$table"
# A row: CASE RUNS FAILED TIME.
row() {
    local verdict=ok
    if [ "$3" != 0 ]; then verdict=FAILED failed=1; fi
    echo "| $1 | $2 | $3 | $4 | $verdict |" >>"$table"
    echo "  $1: $2 runs, $3 failed, $4: $verdict" >&2
}

is_root() { [ "$(id -u)" = 0 ]; }
if is_root; then
    user=vxproof$$
    for attempt in 1 2 3 4 5; do
        useradd -M -N -s /usr/sbin/nologin "$user" 2>/dev/null && break
        [ "$attempt" = 5 ] && user=""
        sleep 1
    done
fi
other_uid=$([ -n "$user" ] && id -u "$user")
as_user=()
[ -n "$user" ] && as_user=(setpriv --reuid="$user" --regid="$(id -g "$user")" --clear-groups)

# --- every system call --------------------------------------------------------
sweep_row() {
    local fault=$1 scenario=$2 label=$3 output points bad took
    shift 3
    output=$(cd "$work" && sweep "$vorlix" "$fault" "$scenario" --every "$every" --jobs "$jobs" "$@")
    echo "$output" | sed -n '2,$p' >>"$details"
    read -r points bad took <<<"$(echo "$output" | head -1 | sed 's/.*points=\([0-9]*\) failed=\([0-9]*\) median=\([^ ]*\).*/\1 \2 \3/')"
    row "$label" "$points" "$bad" "$took ms"
}

echo "faults at every system call (every $every-th point)" >&2
declare -A scenario_text=([keep]="SOURCE of 1500 lines" [remove]="SOURCE of 500 lines" [create]="no DEST, SOURCE of 500 lines")
for scenario in keep remove create; do
    if wanted signals; then
        for signal in SIGINT SIGTERM SIGHUP; do
            sweep_row "$signal" "$scenario" "$signal at every call after the handlers, ${scenario_text[$scenario]}: code 20, all or nothing, no file left (strace run)"
        done
    fi
    wanted eio && sweep_row EIO "$scenario" "EIO at every call, ${scenario_text[$scenario]}: code 0, all or nothing, no file left (strace run)"
    wanted kill && sweep_row SIGKILL "$scenario" "SIGKILL at every call, then one transfer, ${scenario_text[$scenario]}: nothing lost, doubled or malformed, no file left (the next transfer)"
done

# --- a SIGKILL at every call, then a locking writer, then one transfer ---------
# The writer's line must land once, behind all of SOURCE's lines. A line
# longer than the moved part shows what a cut that keeps only some of what
# arrived behind it would lose. In a short run the four rows of a scenario
# start at different points, so that together they hit more of its calls.
declare -A scenario_text+=([few]="DEST d1 d2, SOURCE s1 s2 s3" [short]="DEST d1 d2, SOURCE s1 to s1300" [create-few]="no DEST, SOURCE s1 s2 s3")
declare -A writer_text=([flock]="flock(1) and echo >>" [fcntl]="a POSIX record lock")
if wanted kill-writer; then
    echo "SIGKILL at every call, then a locking writer" >&2
    for scenario in few short create-few; do
        quarter=0
        for writer in flock fcntl; do
            for size in 31 40000; do
                sweep_row SIGKILL "$scenario" "SIGKILL at every call, then a line of $size bytes appended under ${writer_text[$writer]}, then one transfer, ${scenario_text[$scenario]}: the line once behind SOURCE's lines, nothing lost, doubled or malformed, no file left (the next transfer)" \
                    --writer "$writer" --line-bytes "$size" --offset $((quarter * every / 4))
                quarter=$((quarter + 1))
            done
        done
    done
fi

# --- a record left by a killed transfer, then tampered with -------------------
echo "records tampered with" >&2
for kind in bytes truncated owner dest-replaced symlink; do
    wanted tamper || wanted "tamper-$kind" || continue
    if [ "$kind" = owner ] && [ -z "$user" ]; then
        echo "| record handed to another owner | - | - | - | skipped: needs root |" >>"$table"
        continue
    fi
    for scenario in keep remove; do
        sweep_row "tamper-$kind" "$scenario" "record left by SIGKILL, then $kind, ${scenario_text[$scenario]}; three transfers: no other file changed, nothing lost (the transfers)" \
            ${other_uid:+--other-uid "$other_uid"}
    done
done

# --- a SOURCE of another user, hard links, symlinks, DEST of mode 0622 ---------
identity() { stat -c '%i %u %g %a %h' "$1"; }
lines() { python3 "$here/transfer_lines.py" "$@"; }

# OWNER RUNNER NAME [linked]: SOURCE of 1500 lines owned by OWNER, with a
# symlink beside it, moved through NAME by RUNNER ("root" or "user"). With
# "linked", SOURCE has a hard link in another folder as well, and is refused
# with a message: its record could be looked for beside either name. Prints
# what is wrong, nothing when all is well.
links_case() {
    local owner=$1 runner=$2 name=$3 linked=${4:-} folder=$work/links
    rm -rf "$folder" "$work/elsewhere" && mkdir -m 1777 "$folder" && mkdir "$work/elsewhere" || return
    lines make r 1 1500 >"$folder/source"
    lines make d 1 2 >"$folder/dest"
    chmod 0640 "$folder/source"
    if [ "$owner" = user ]; then chown "$user:$(id -g "$user")" "$folder/source"; fi
    # Root's run on the user's queue works with the user's rights: into a DEST the user may write.
    if [ "$owner" = user ] && [ "$runner" = root ]; then chown "$user:$(id -g "$user")" "$folder/dest"; fi
    if [ "$runner" = user ]; then chmod 0622 "$folder/dest"; fi   # the user may append to DEST but not read it
    if [ -n "$linked" ]; then ln "$folder/source" "$work/elsewhere/link"; fi
    ln -s source "$folder/symlink"
    local before
    before=$(identity "$folder/source")
    if [ "$runner" = user ]; then
        (cd "$folder" && timed "${as_user[@]}" "$vorlix" ! dest ! "$name") || echo "code $?"
    else
        (cd "$folder" && timed "$vorlix" ! dest ! "$name") || echo "code $?"
    fi
    [ "$(identity "$folder/source")" = "$before" ] || echo "SOURCE's identity changed: $before -> $(identity "$folder/source")"
    [ "$(readlink "$folder/symlink")" = source ] || echo "the symlink changed"
    if [ -n "$linked" ]; then
        (cd "$folder" && "$vorlix" ! dest ! "$name" 2>&1 >/dev/null) | grep -q "mehr als einen Namen" || echo "no message about the second name"
        [ "$(lines make r 1 1500)" = "$(cat "$folder/source")" ] || echo "SOURCE changed"
        [ "$(lines make d 1 2)" = "$(cat "$folder/dest")" ] || echo "DEST changed"
    else
        [ "$(lines make r 1001 1500)" = "$(cat "$folder/source")" ] || echo "SOURCE does not hold the rest"
        [ "$(
            lines make d 1 2
            lines make r 1 1000
        )" = "$(cat "$folder/dest")" ] || echo "DEST does not hold the moved lines"
    fi
    local extra
    extra=$(ls -A "$folder" | grep -vx -e source -e dest -e symlink)
    [ -z "$extra" ] || echo "left behind: $extra"
}

echo "owners, links, modes" >&2
permission_row() {
    local label=$1 problems
    shift
    : >"$work/runs"
    problems=$(links_case "$@")
    [ -z "$problems" ] || echo "  $label: $problems" >>"$details"
    row "$label" 1 "$([ -z "$problems" ] && echo 0 || echo 1)" "$(median_time)"
}
if wanted links; then
    permission_row "SOURCE of root (0640) with a symlink, moved by root by its name" root root source
    permission_row "the same, moved by root through the symlink" root root symlink
    permission_row "SOURCE with a hard link in another folder: refused with a message, nothing moved" root root source linked
    if [ -n "$user" ]; then
        permission_row "SOURCE of another user (0640) with a symlink, moved by root" user root source
        permission_row "the same, moved by root through the symlink" user root symlink
        permission_row "SOURCE of the user, moved by that user into a DEST of root with mode 0622" user user source
        permission_row "the same, through the symlink" user user symlink
    else
        echo "| SOURCE of another user, DEST of mode 0622 | - | - | - | skipped: needs root |" >>"$table"
    fi
fi

# --- a full disk and a file-size limit ----------------------------------------
# In a tmpfs of 256 KiB, filled but for FREE KiB: the transfer of 1500 lines
# (1000 of them, 28 KiB, to move) moves all or nothing, and a transfer that
# moved nothing leaves DEST and SOURCE as they were.
full_disk_case() {
    local mount=$work/small
    mkdir -p "$mount"
    unshare -m bash -c '
        set -u
        mount -t tmpfs -o size=256k tmpfs "$1" || exit 3
        cd "$1" || exit 3
        for free in 0 1 2 3 4 6 8 12 16 20 24 28 30 32 36 40 48 64 96; do
            rm -rf files filler
            python3 "$2/transfer_sweep.py" lay-out keep files || exit 3
            dd if=/dev/zero of=filler bs=4k 2>/dev/null
            truncate -s "-${free}K" filler
            started=$EPOCHREALTIME
            (cd files && timeout 30 "$3" ! dest ! source >/dev/null 2>&1)
            code=$?
            echo "$code $(awk -v a="$started" -v b="$EPOCHREALTIME" "BEGIN { printf \"%d\", (b - a) * 1e6 }")" >>"$4"
            problem=$(python3 "$2/transfer_sweep.py" check keep files 0,1000) || echo "free $free KiB: $problem"
            [ "$code" = 0 ] || echo "free $free KiB: code $code"
        done' full_disk "$mount" "$here" "$vorlix" "$work/runs"
}
# Under ulimit -f N (KiB): all or nothing, code 0, no SIGXFSZ.
size_limit_case() {
    local folder=$work/limited limit problem code
    for limit in 0 1 4 8 16 27 28 29 32 40 41 42 43 48 64 100; do
        rm -rf "$folder"
        sweep lay-out keep "$folder"
        (cd "$folder" && timed bash -c "ulimit -f $limit; exec \"\$0\" ! dest ! source" "$vorlix")
        code=$?
        [ "$code" = 0 ] || echo "ulimit -f $limit: code $code"
        problem=$(sweep check keep "$folder" 0,1000) || echo "ulimit -f $limit: $problem"
    done
}

echo "full disk, size limit" >&2
if wanted disk && is_root && unshare -m true 2>/dev/null; then
    : >"$work/runs"
    problems=$(full_disk_case)
    [ -z "$problems" ] && bad=0 || bad=$(echo "$problems" | wc -l)
    echo "$problems" | sed '/^$/d; s/^/  full disk: /' >>"$details"
    row "full tmpfs (unshare -m), 0 to 96 KiB free, SOURCE of 1500 lines: code 0, all or nothing" 19 "$bad" "$(median_time)"
elif wanted disk; then
    echo "| full tmpfs | - | - | - | skipped: needs root and unshare -m |" >>"$table"
fi
if wanted limit; then
    : >"$work/runs"
    problems=$(size_limit_case)
    [ -z "$problems" ] && bad=0 || bad=$(echo "$problems" | wc -l)
    echo "$problems" | sed '/^$/d; s/^/  size limit: /' >>"$details"
    row "ulimit -f 0 to 100 KiB, SOURCE of 1500 lines: code 0 (no SIGXFSZ), all or nothing" 16 "$bad" "$(median_time)"
fi

echo "Transfer under faults: scale $scale (every $every-th point), cases $cases, $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "(files in $(df -T "$work" | awk 'NR == 2 { print $2 }'); strace $(strace -V | head -1 | awk '{ print $NF }'); the time is that of the run named in the row)"
echo
cat "$table"
if [ -s "$details" ]; then
    echo
    echo "Failed points (each with the command that shows it, run in a folder laid out as its scenario says):"
    echo
    sed 's/^/    /' "$details"
fi
exit "$failed"
