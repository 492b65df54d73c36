#!/usr/bin/env bash
# The transfer on a queue that several machines share: a GlusterFS volume
# served by one machine and mounted by two others, A and B, each a network
# namespace of its own on this one (bench/shared_volume_machines.sh). Runs
# transfers at once from both machines; writers on B under flock, under
# lockf and without a lock while A transfers; a SIGKILL at each call of a
# transfer on A (strace's fault injection on a clean trace), then the next
# transfer on B; the same with A remounted and the next transfer on A; A's
# client process killed during a transfer; A cut off the network while it
# holds the locks, then killed; a transfer on B into a missing DEST that
# gives up on SOURCE locked on A. Every line is unique (bench/transfer_lines.py)
# and counted from the brick, not through a client.
#
#   bench/shared_volume.sh BINARY [SCALE [CASES [OPTIONS]]]
#
# SCALE 1 (the default) is the full run: 30 rounds of each case of
# transfers at once, writers of 2,000 lines, every call of the kill sweeps.
# CASES, a comma-separated choice of together, writers, kill, remount,
# client-killed, cut-off and made-destination, runs only those (all by default). OPTIONS is
# "documented" (the default: the volume's client caches off, the mounts'
# timeouts 0, as doc/shared-queues.md says) or "default" (the volume and mounts as
# created). VORLIX_AT_ONCE="2 4" (the default) chooses the numbers of
# transfers at once. Needs root, glusterd and glusterfs, mkfs.xfs, ip,
# unshare, losetup, strace, /dev/fuse and the rights for namespaces and loop
# devices; exits 77 with a line saying what is missing when one is. Prints
# one Markdown table; exits 1 when a row misses its limit, 2 on wrong usage.
set -u

here=$(cd "$(dirname "$0")" && pwd)
missing=""
[ "$(id -u)" = 0 ] || missing="$missing root"
for tool in glusterd glusterfs gluster mkfs.xfs ip unshare nsenter losetup strace python3; do
    command -v "$tool" >/dev/null 2>&1 || missing="$missing $tool"
done
[ -c /dev/fuse ] || missing="$missing /dev/fuse"
# A container may lack the rights for namespaces and loop devices.
[ -n "$missing" ] || unshare -m -n true 2>/dev/null || missing="$missing namespaces (unshare -m -n)"
[ -n "$missing" ] || losetup --find >/dev/null 2>&1 || missing="$missing a free loop device"
if [ -n "$missing" ]; then
    echo "shared volume: skipped, missing:$missing" >&2
    exit 77
fi
# Everything the run mounts stays in a mount namespace of its own.
if [ -z "${VORLIX_SHARED_VOLUME_INSIDE:-}" ]; then
    VORLIX_SHARED_VOLUME_INSIDE=1 exec unshare -m --propagation private "$0" "$@"
fi

. "$here/transfer_common.sh"
. "$here/shared_volume_machines.sh"
start_run gluster "$@"
cases=${3:-together,writers,kill,remount,client-killed,cut-off,made-destination}
volume_options=${4:-documented}
case $volume_options in documented | default) ;; *)
    echo "usage: $0 BINARY [SCALE [CASES [documented|default]]]" >&2
    exit 2
    ;;
esac
machines=$work/machines
mkdir -p "$machines"
trap 'machines_down; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM HUP
scaled() { awk -v n="$1" -v s="$scale" -v least="$2" 'BEGIN { v = int(n * s + 0.5); print (v < least ? least : v) }'; }
rounds=$(scaled 30 2)
writer_lines=$(scaled 2000 200)
every=$(awk -v s="$scale" 'BEGIN { e = int(1 / s + 0.5); print (e < 1 ? 1 : e) }')
lines() { python3 "$here/transfer_lines.py" "$@"; }
sweep() { python3 "$here/transfer_sweep.py" "$@"; }

if ! machines_up >"$work/up.log" 2>&1; then
    echo "shared volume: the machines did not come up:" >&2
    sed 's/^/  /' "$work/up.log" >&2
    exit 1
fi

failed=0
table=$work/table.md
echo "| Case | Runs | Lost | Doubled | Malformed | Records left | Disconnects | Transfers hung | Gave up, with a line | Time per transfer, median | Limit | |" >"$table"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|" >>"$table"

# --- running transfers and counting ------------------------------------------
# transfer MACHINE FOLDER: one transfer of FOLDER's source into its dest
# (FOLDER relative to the volume's root), through MACHINE's mount. Its
# standard error goes to a file of its own in $work/errors.
transfer() {
    local timed_errors code
    timed_errors=$(mktemp "$work/errors/XXXXXX")
    (cd "$(mount_point "$1")/$2" && timed "$vorlix" ! dest ! source)
    code=$?
    # A transfer that hangs in a call of the file system is ended only by its
    # client's end: the machine is mounted afresh after the round.
    [ "$code" = 124 ] || [ "$code" = 137 ] && touch "$work/hung-$1"
    return "$code"
}

# After a round: each machine with a hung transfer mounted afresh.
mend_hung() {
    local machine
    for machine in a b; do
        [ -e "$work/hung-$machine" ] || continue
        remount_machine "$machine" end-first >&2
        rm -f "$work/hung-$machine"
    done
}

# fresh_case: empties what the last case left: the volume's folders, the runs, the error lines.
fresh_case() {
    rm -rf "$(mount_point a)"/c* "$work/errors"
    mkdir -p "$work/errors"
    : >"$work/runs"
    rm -f "$work"/hung-*
    disconnects_before=$(disconnects)
    b_disconnects_before=$(b_disconnects)
}
b_disconnects() { grep -c 'disconnected from' "$(client_log b)"; }

# lay_out FOLDER LINES: through A, a DEST of 2 lines tagged d and a SOURCE of LINES tagged r.
lay_out() {
    mkdir -p "$(mount_point a)/$1"
    lines make d 1 2 >"$(mount_point a)/$1/dest"
    lines make r 1 "$2" >"$(mount_point a)/$1/source"
}

# counted FOLDER EXPECTED: the check line of FOLDER's dest and source on the
# brick, with the records left beside them as "records=N".
counted() {
    local folder=$(brick)/$1
    echo "$(lines check "$2" "$folder/dest" "$folder/source") records=$(ls -A "$folder" | grep -c '^\.vorlix-')"
}

# Adds up counted lines: lost doubled malformed records faults. A fault is
# a run that did not end as its case says (lines left unmoved, a waiter
# that gave up without a line or changed a file, no transfer that went through).
sum_counts() {
    awk '{ for (i = 1; i <= NF; i++) { split($i, kv, "="); s[kv[1]] += kv[2] } }
        END { printf "%d %d %d %d %d\n", s["lost"], s["doubled"], s["malformed"], s["records"], s["faults"] }'
}

# row LABEL RUNS COUNTS LIMIT [UNPLANNED-DISCONNECTS]: one row of the table.
# LIMIT "none" counts without promising (writers without a lock); else the
# row must show 0 lost, doubled, malformed, records left and disconnects.
row() {
    local label=$1 runs=$2 limit=$4 lost doubled malformed records faults verdict=ok gave_up hung
    read -r lost doubled malformed records faults <<<"$3"
    local disconnected=${5:-$(($(disconnects) - disconnects_before))}
    gave_up=$(find "$work/errors" -type f -size +0 | wc -l)
    hung=$(awk '$1 != 0' "$work/runs" | wc -l)
    if [ "$limit" = none ]; then
        verdict=counted
        [ "$disconnected" = 0 ] && [ "$hung" = 0 ] || { verdict=FAILED; failed=1; }
        limit="counted, not promised; 0 disconnects, 0 hung"
    elif [ "$lost" != 0 ] || [ "$doubled" != 0 ] || [ "$malformed" != 0 ] || [ "$records" != 0 ] ||
        [ "$disconnected" != 0 ] || [ "$hung" != 0 ] || [ "${faults:-0}" != 0 ]; then
        verdict=FAILED
        failed=1
    fi
    [ "${faults:-0}" = 0 ] || verdict="$verdict ($faults runs did not end as the case says)"
    [ "$limit" = all ] && limit="0 lost, doubled, malformed, records left, disconnects, hung"
    echo "| $label | $runs | $lost | $doubled | $malformed | $records | $disconnected | $hung | $gave_up of $(wc -l <"$work/runs") | $(median_time) | $limit | $verdict |" >>"$table"
    echo "  $label: $runs runs, lost $lost, doubled $doubled, malformed $malformed, records $records, disconnects $disconnected, hung $hung, gave up $gave_up: $verdict" >&2
}

# --- transfers at once from both machines ---------------------------------------
# COUNT transfers of FOLDER's SOURCE into its DEST, in turn on A and on B,
# all released at one moment.
transfers_at_once() {
    local count=$1 folder=$2
    released_at_once "$count" transfer_on_either
}
transfer_on_either() { if (($1 % 2)); then transfer b "$folder"; else transfer a "$folder"; fi; }

together_case() {
    local count=$1 size=1500 round
    fresh_case
    for ((round = 0; round < rounds; round++)); do
        lay_out "c$round" "$size"
        transfers_at_once "$count" "c$round"
        mend_hung
        counted "c$round" "d=2,r=$size"
        # All of SOURCE moved, when the transfers together could take it.
        [ $((count * 1000)) -ge "$size" ] && [ -s "$(brick)/c$round/source" ] && echo "faults=1"
    done >"$work/point-counts"
    sum_counts <"$work/point-counts" >"$work/counts"
    row "$count at once, half on A and half on B, $size-line SOURCE" "$rounds" "$(cat "$work/counts")" all
}

# --- writers on B while A transfers back to back --------------------------------
writer_case() {
    local mode=$1 label=$2 limit=$3 drained
    fresh_case
    lay_out c0 100
    python3 "$here/transfer_lines.py" write "$mode" "$(mount_point b)/c0/source" w "$writer_lines" >/dev/null 2>"$work/writer.err" &
    local writer=$!
    while kill -0 "$writer" 2>/dev/null; do
        transfer a c0
        mend_hung
    done
    wait "$writer" || { echo "  the writer failed: $(cat "$work/writer.err")" >&2; failed=1; }
    for ((drained = 0; drained < writer_lines / 1000 + 3; drained++)); do
        [ -s "$(brick)/c0/source" ] || break
        transfer a c0
    done
    # DEST holds its 2 lines and 100 more at the start: d and the first lines tagged r.
    local counts
    lines check "d=2,r=100,w=$writer_lines" "$(brick)/c0/dest" "$(brick)/c0/source" >"$work/point-counts"
    counts=$(sum_counts <"$work/point-counts")
    row "$label" "$(wc -l <"$work/runs")" "$counts" "$limit"
}

# --- a SIGKILL at each call of a transfer on A ----------------------------------
# sweep_points FAULT SCENARIO [EVERY]: the points of a clean trace on the
# volume (SCENARIO's files, see bench/transfer_sweep.py), every EVERY-th
# ($every by default).
sweep_points() {
    mkdir -p "$(mount_point a)/points"
    TMPDIR=$(mount_point a)/points sweep points "$vorlix" "$1" "$2" | awk -v e="${3:-$every}" '(NR - 1) % e == 0'
    rm -rf "$(mount_point a)/points"
}
scenario_lines() { case $1 in keep) echo 1500 ;; remove) echo 500 ;; esac; }

# kill_at MACHINE FOLDER NAME K: the transfer on MACHINE, killed at the K-th call NAME.
kill_at() {
    (cd "$(mount_point "$1")/$2" && timeout -k 2 30 strace -f -qq -o /dev/null -e trace="$3" \
        -e inject="$3:signal=SIGKILL:when=$4" "$vorlix" ! dest ! source >/dev/null 2>&1)
}

# kill_sweep SCENARIO THEN: a kill at each point on A; THEN (a shell
# function) runs between the kill and the next transfer, which runs on the
# machine it prints.
kill_case() {
    local scenario=$1 label=$2 then=$3 size point=0 name k next
    size=$(scenario_lines "$scenario")
    fresh_case
    sweep_points SIGKILL "$scenario" >"$work/points"
    while read -r name k; do
        lay_out "c$point" "$size"
        kill_at a "c$point" "$name" "$k" 2>/dev/null
        next=$($then)
        transfer "$next" "c$point"
        mend_hung
        counted "c$point" "d=2,r=$size"
        point=$((point + 1))
    done <"$work/points" >"$work/point-counts"
    sum_counts <"$work/point-counts" >"$work/counts"
    row "$label" "$(wc -l <"$work/points")" "$(cat "$work/counts")" all
}
next_on_b() { echo b; }
remounted_a() {
    remount_machine a >&2
    echo a
}

# --- A's client process killed during a transfer --------------------------------
# At each chosen point the transfer on A is held 0.3 s at the call, and A's
# glusterfs is killed meanwhile; then the next transfer on B, and A mounted again.
client_killed_case() {
    local scenario=keep size=1500 point=0 name k
    fresh_case
    # Every third call: each point mounts A again.
    sweep_points SIGKILL "$scenario" $((every * 3)) >"$work/points"
    while read -r name k; do
        lay_out "c$point" "$size"
        (cd "$(mount_point a)/c$point" && timeout -k 2 30 strace -f -qq -o /dev/null -e trace="$name" \
            -e inject="$name:delay_enter=300000:when=$k" "$vorlix" ! dest ! source >/dev/null 2>&1) &
        local held=$!
        sleep 0.15
        end_process "$(client_pid a)"
        wait "$held"
        transfer b "c$point"
        mend_hung
        counted "c$point" "d=2,r=$size"
        remount_machine a
        point=$((point + 1))
    done <"$work/points" >"$work/point-counts"
    sum_counts <"$work/point-counts" >"$work/counts"
    local unplanned
    unplanned=$(($(b_disconnects) - b_disconnects_before))
    row "A's glusterfs killed during a transfer on A, at calls of a clean trace; the next transfer on B" \
        "$(wc -l <"$work/points")" "$(cat "$work/counts")" all "$unplanned"
}

# --- A cut off the network while it holds the locks, then killed ----------------
# The transfer on A stops for a minute at a call after its locks; A's link
# goes down; two transfers on B wait for the locks and must give up at the
# deadline with a line on standard error, moving nothing; A's transfer is
# killed; B transfers until one goes through, once the brick has let A's
# locks go; then A is connected and mounted again.
held_transfer() {
    local folder=$1 name=$2 k=$3
    cd "$(mount_point a)/$folder" &&
        exec strace -f -qq -o /dev/null -e trace="$name" -e inject="$name:delay_enter=60000000:when=$k" \
            "$vorlix" ! dest ! source >/dev/null 2>&1
}

# kill_traced PID: the traced process first, since a tracer killed alone lets it run on.
kill_traced() {
    local child
    for child in $(cat /proc/"$1"/task/*/children 2>/dev/null); do kill -9 "$child"; done
    kill -9 "$1" 2>/dev/null
    wait "$1" 2>/dev/null
}

# The transfers since the last set_aside_errors that complained; row counts them all.
errors_given() { find "$work/errors" -maxdepth 1 -type f -size +0 | wc -l; }
set_aside_errors() { mkdir -p "$work/errors/seen" && find "$work/errors" -maxdepth 1 -type f -exec mv -t "$work/errors/seen" {} +; }
seconds_since() { awk -v a="$1" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }'; }

cut_off_point() {
    local folder=$1 name=$2 k=$3 held started before
    lay_out "$folder" 1500
    held_transfer "$folder" "$name" "$k" &
    held=$!
    sleep 1
    cut_off a
    before=$(cat "$(brick)/$folder/dest" "$(brick)/$folder/source" | cksum)
    set_aside_errors
    started=$EPOCHREALTIME
    transfer b "$folder" &
    local first=$!
    transfer b "$folder" &
    wait "$first" "$!" 2>/dev/null
    echo "  held at $name #$k: B's two waiters ended after $(seconds_since "$started") s, $(errors_given) with a line on standard error" >&2
    # Both must give up, each with a line, and change nothing.
    [ "$(errors_given)" = 2 ] || echo "faults=1"
    [ "$(cat "$(brick)/$folder/dest" "$(brick)/$folder/source" | cksum)" = "$before" ] || echo "faults=1"
    mend_hung
    kill_traced "$held"
    started=$EPOCHREALTIME
    # Then B transfers until one goes through without a complaint: A's run finished or undone.
    local through=""
    while [ "$(seconds_since "$started" | cut -d. -f1)" -lt 120 ]; do
        set_aside_errors
        transfer b "$folder"
        mend_hung
        if [ "$(errors_given)" = 0 ] && [ ! -e "$work/hung-b" ]; then through=1 && break; fi
        sleep 1
    done
    if [ -n "$through" ]; then
        echo "  held at $name #$k: B's transfer went through $(seconds_since "$started") s after A's was killed" >&2
    else
        echo "  held at $name #$k: no transfer on B went through in 120 s" >&2
        echo "faults=1"
    fi
    counted "$folder" d=2,r=1500
    reconnect a
    remount_machine a >&2
}

cut_off_case() {
    local point=0 name k
    fresh_case
    # Held at the first call after both locks (nothing written yet), at the
    # append to DEST (before the commit) and at the call after it (after the
    # commit); a short run holds it after the commit only.
    sweep_points SIGKILL keep 1 |
        awk -v full="$([ "$every" = 1 ] && echo 1)" '
            $1 == "flock" { flocks++ } flocks == 2 && $1 == "fcntl" && !locked { locked = 1; next }
            !locked { next }
            { n++ } (full && n == 1) || (full && $1 == "write") || after_write == 1 { print }
            after_write { after_write++ } $1 == "write" { after_write = 1 }' >"$work/points"
    while read -r name k; do
        cut_off_point "c$point" "$name" "$k"
        point=$((point + 1))
    done <"$work/points" >"$work/point-counts"
    sum_counts <"$work/point-counts" >"$work/counts"
    row "A cut off the network while holding the locks (two transfers on B give up meanwhile), then killed; B transfers once the brick lets A's locks go" \
        "$(wc -l <"$work/points")" "$(cat "$work/counts")" all "$(($(b_disconnects) - b_disconnects_before))"
}

# --- a DEST made by a run that gives up ------------------------------------------
# SOURCE locked on A past the deadline; a transfer on B makes the missing
# DEST, gives up with a line and leaves DEST there, empty: a lease on B
# cannot see a writer on A that opened it meanwhile, so it is never removed.
made_destination_case() {
    local faults=0 holder
    fresh_case
    mkdir -p "$(mount_point a)/c0"
    lines make r 1 1500 >"$(mount_point a)/c0/source"
    flock "$(mount_point a)/c0/source" sleep 7 &
    holder=$!
    sleep 0.5
    transfer b c0
    wait "$holder"
    mend_hung
    [ -f "$(brick)/c0/dest" ] && [ ! -s "$(brick)/c0/dest" ] || faults=1
    [ "$(lines make r 1 1500)" = "$(cat "$(brick)/c0/source")" ] || faults=1
    [ "$(find "$work/errors" -type f -size +0 | wc -l)" = 1 ] || faults=1
    row "SOURCE locked on A past the deadline, a transfer on B into a missing DEST gives up: DEST stays, empty" 1 \
        "0 0 0 $(ls -A "$(brick)/c0" | grep -c '^\.vorlix-') $faults" all
}

# --- the run ------------------------------------------------------------------
echo "shared volume ($volume_options options)" >&2
if wanted together; then
    for count in ${VORLIX_AT_ONCE:-2 4}; do together_case "$count"; done
fi
if wanted writers; then
    writer_case flock-per-line "writer on B under flock (open, lock, check the name, append, close), A transfers" all
    writer_case fcntl-per-line "writer on B under lockf (the same with a record lock), A transfers" all
    writer_case plain-per-line "writer on B without a lock (open, append, close), A transfers" none
fi
for scenario in keep remove; do
    wanted kill && kill_case "$scenario" "SIGKILL at each call of a transfer on A, then the next transfer on B, $(scenario_lines "$scenario")-line SOURCE" next_on_b
done
wanted remount && kill_case keep "SIGKILL at each call of a transfer on A, A remounted, then the next transfer on A, 1500-line SOURCE" remounted_a
wanted client-killed && client_killed_case
wanted cut-off && cut_off_case
wanted made-destination && made_destination_case

echo "Transfer on a shared GlusterFS volume: $("$vorlix" | head -1 | tr -cd '[:print:]'), scale $scale, cases $cases, $volume_options options, $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "($(glusterfs --version | head -1), brick on XFS, one server and two client machines as network namespaces; counted from the brick)"
echo
cat "$table"
exit "$failed"
