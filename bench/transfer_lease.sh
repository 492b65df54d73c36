#!/usr/bin/env bash
# Writers that take no lock and open SOURCE for each line, while two loops of
# transfers run back to back on it: the lease is what keeps their lines, so
# the runs differ by who runs the transfers: SOURCE's owner and root, who may
# take the lease, and a member of SOURCE's group, who may not. Every line is
# unique (bench/transfer_lines.py) and counted; every transfer's standard
# error is kept, so that a removal raced by a writer's open that the
# transfer could not make good (it names SOURCE then) is set against the
# lines lost.
#
#   bench/transfer_lease.sh BINARY [SCALE [CASES]]
#
# SCALE 1 (the default) is the full run: four writers of 8,000 lines each
# (open, write, close, 0.5 ms pause). CASES, a comma-separated choice of
# owner, root, group, raced and looping (all by default), runs only those; owner and
# group need root, to make throwaway users (without root, owner is the
# running user and group is left out). In raced, strace holds back each
# removal of SOURCE for 20 ms, so that two writers (10 ms pause) open it
# meanwhile, and its traces count the removals so raced (the second lease
# refused after SOURCE was given its hidden name): what they wrote must
# reach DEST by the transfers after it, or the removal be named. In
# looping, the running user's transfers of a fresh queue (1,100 lines)
# alternate, in one run, between none beside it and a writer that loops
# open, flock, write, close without a pause (30 of each at SCALE 1): it
# holds SOURCE open while it waits for the transfer's lock, so the lease
# cannot be had beside it, nor is it needed; the limit on the median with
# the writer, 1.5 times the median without it, holds at SCALE 1 only (a
# short run counts the lines alone). Prints Markdown tables; exits 1 when a row misses its
# limit, 2 on wrong usage.
set -u

here=$(cd "$(dirname "$0")" && pwd)
. "$here/transfer_common.sh"
start_run lease "$@"
cases=${3:-owner,root,group,raced,looping}
scaled() { awk -v n="$1" -v s="$scale" -v least="$2" 'BEGIN { v = int(n * s + 0.5); print (v < least ? least : v) }'; }
per_writer=$(scaled 8000 200)
writers="a b c d"
pace=0.0005
total=$((per_writer * 4))
# The system's own, which a throwaway user may run too, and the writer beside
# the binary, where that user can read it (the tree may lie in a folder closed to others).
python=$(command -v /usr/bin/python3 || command -v python3)
cp "$here/transfer_lines.py" "$work/transfer_lines.py" && chmod 644 "$work/transfer_lines.py" || exit 2

owner="" member="" group=""
# A command the transfers run under (strace, in the raced case).
held_back=()
cleanup() {
    # Another run's useradd or userdel may hold the password file's lock a moment.
    local name
    for name in $owner $member; do
        for _ in 1 2 3 4 5; do userdel "$name" 2>/dev/null && break; sleep 1; done
    done
    if [ -n "$group" ]; then
        for _ in 1 2 3 4 5; do groupdel "$group" 2>/dev/null && break; sleep 1; done
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# Makes a throwaway account or group; tries again while another holds the lock on the files.
make_account() {
    local attempt
    for attempt in 1 2 3 4 5; do
        "$@" 2>/dev/null && return 0
        sleep 1
    done
    return 1
}
if [ "$(id -u)" = 0 ]; then
    group=vx_lockfree_q$$
    make_account groupadd "$group" || group=""
    owner=vx_lockfree_o$$
    make_account useradd -M -N -g "${group:-nogroup}" -s /usr/sbin/nologin "$owner" || owner=""
    member=vx_lockfree_m$$
    [ -n "$group" ] && make_account useradd -M -N -g nogroup -G "$group" -s /usr/sbin/nologin "$member" || member=""
fi
as() {
    local name=$1
    shift
    if [ -z "$name" ]; then
        "$@"
    else
        setpriv --reuid="$name" --regid="$(id -g "$name")" --init-groups "$@"
    fi
}

failed=0
table=$work/table.md
echo "| Transfers run by | Lease | Transfers | Lost | Doubled | Malformed | Removals raced by an open | Named on standard error | Time per transfer, median | Limit | |" >"$table"
echo "|---|---|---|---|---|---|---|---|---|---|---|" >>"$table"

# lease_case LABEL LEASE RUNNER WRITER: the files belong to WRITER (empty:
# the running user), the transfers run as RUNNER. With the lease (LEASE
# yes) a line may be lost only where a removal is named; without it the
# losses are counted, not bounded.
lease_case() {
    local label=$1 lease=$2 runner=$3 writer=$4 files=$work/files writer_pids=() tag loop
    rm -rf "$files" && mkdir "$files" || exit 1
    python3 "$here/transfer_lines.py" make p 1 100 >"$files/source"
    # DEST is there from the start, so that the two loops' first transfers do not race to make it.
    : >"$files/dest"
    # The queue's folder and files are the group's to write, as a shared queue is.
    chmod 2775 "$files" && chmod 664 "$files/source" "$files/dest"
    if [ -n "$writer" ]; then chown -R "$writer:${group:-nogroup}" "$files"; fi
    : >"$work/errors"
    : >"$work/runs"
    for tag in $writers; do
        (cd "$files" && umask 002 && VORLIX_PACE=$pace as "$writer" "$python" "$work/transfer_lines.py" write plain-per-line source "$tag" "$per_writer" >/dev/null) &
        writer_pids+=($!)
    done
    for loop in $(seq 1 "${VORLIX_LOOPS:-2}"); do
        (
            cd "$files" || exit 1
            while [ ! -e "$work/stop" ]; do
                started=$EPOCHREALTIME
                as "$runner" timeout -k 2 30 "${held_back[@]}" "$vorlix" ! dest ! source 2>>"$work/errors.$loop"
                echo "$? $(awk -v a="$started" -v b="$EPOCHREALTIME" 'BEGIN { printf "%d", (b - a) * 1e6 }')" >>"$work/runs.$loop"
            done
        ) &
    done
    local writers_failed=0 pid
    for pid in "${writer_pids[@]}"; do wait "$pid" || writers_failed=1; done
    touch "$work/stop"
    wait
    rm -f "$work/stop"
    # What is left goes too, by one transfer after another; lines that a
    # raced removal left in SOURCE's removed file go with the next transfer
    # of SOURCE, which a writer makes anew.
    for _ in $(seq 1 $((total / 1000 + 6))); do
        waiting=$(find "$files" -maxdepth 1 -name '.vorlix-removed-*' -size +0 | head -1)
        [ -s "$files/source" ] || [ -n "$waiting" ] || break
        [ -e "$files/source" ] || (umask 002 && as "$writer" touch "$files/source")
        (cd "$files" && as "$runner" "$vorlix" ! dest ! source 2>>"$work/errors.1")
    done
    cat "$work"/runs.* >"$work/runs" && rm -f "$work"/runs.*
    cat "$work"/errors.* >"$work/errors" && rm -f "$work"/errors.*
    local counts lost doubled malformed unordered lines raced other hung transfers verdict=ok
    local expected=p=100 tag
    for tag in $writers; do expected="$expected,$tag=$per_writer"; done
    counts=$(python3 "$here/transfer_lines.py" check "$expected" "$files/dest" "$files/source")
    read -r lost doubled malformed unordered lines <<<"$(echo "$counts" | sed 's/[a-z]*=//g')"
    local named
    named=$(grep -c 'wurde entfernt' "$work/errors")
    raced=-
    if [ ${#held_back[@]} -gt 0 ]; then
        raced=$(cat "$work"/traces/* | awk '/^renameat2\([0-9]+, "source", / { after = 1 } after && /F_GETLEASE\) += 0x2|F_SETLEASE, F_WRLCK\) += -1 EAGAIN/ { n++; after = 0 }
            /^\+\+\+ exited/ { after = 0 } END { print n + 0 }')
        rm -rf "$work/traces" && mkdir "$work/traces"
    fi
    # A transfer that gave up on a lock held past its deadline (a loaded
    # machine) moved nothing and said so: that is no fault of the row.
    other=$(grep -v -e 'wurde entfernt' -e 'ist gesperrt' "$work/errors" | grep -c .)
    transfers=$(wc -l <"$work/runs")
    hung=$(awk '$1 != 0' "$work/runs" | wc -l)
    # Without the lease the losses are counted, not bounded; with it, only a
    # named removal may cost a line, of each writer at most.
    local limit="lost counted"
    local writer_count
    writer_count=$(echo $writers | wc -w)
    [ "$lease" = yes ] && limit="lost <= $writer_count x named removals"
    [ ${#held_back[@]} -gt 0 ] && limit="$limit, some raced"
    if { [ "$lease" = yes ] && [ "$lost" -gt $((named * writer_count)) ]; } ||
        { [ "$raced" != - ] && [ "$raced" -eq 0 ]; } ||
        [ "$doubled" -ne 0 ] || [ "$malformed" -ne 0 ] || [ "$hung" -ne 0 ] || [ "$other" -ne 0 ] || [ "$writers_failed" -ne 0 ]; then
        verdict=FAILED
        failed=1
    fi
    [ "$other" -ne 0 ] && sed 's/^/    /' "$work/errors" | grep -v -e 'wurde entfernt' -e 'ist gesperrt' | head -5 >&2
    [ "$verdict" = ok ] || echo "    $label: lost=$lost named=$named raced=$raced hung=$hung other=$other writers_failed=$writers_failed" >&2
    echo "| $label | $lease | $transfers | $lost | $doubled | $malformed | $raced | $named | $(median_time) | $limit, 0 doubled, 0 malformed | $verdict |" >>"$table"
    echo "  $label: $counts, $transfers transfers, $raced raced removals, $named named, $hung hung or failed: $verdict" >&2
}

echo "four writers opening SOURCE for each line, $per_writer lines each, two loops of transfers" >&2
if wanted owner; then
    if [ -n "$owner" ]; then
        lease_case "SOURCE's owner" yes "$owner" "$owner"
    else
        lease_case "SOURCE's owner (the running user)" yes "" ""
    fi
fi
wanted root && [ "$(id -u)" = 0 ] && lease_case "root, SOURCE owned by root" yes "" ""
wanted root && [ "$(id -u)" = 0 ] && [ -n "$owner" ] && lease_case "root, SOURCE owned by another" yes "" "$owner"
# Counted, not promised: what such writers lose grows with the machine's
# load (1% to 23% of the lines were seen), so no bound is set on it.
wanted group && [ -n "$member" ] && lease_case "a member of SOURCE's group" no "$member" "$owner"

if wanted raced && [ "$(id -u)" = 0 ] && command -v strace >/dev/null; then
    writers="a b" pace=0.01 per_writer=$(scaled 600 100) total=$((per_writer * 2))
    mkdir "$work/traces"
    # The second unlinkat of a run removes SOURCE; the first, its record.
    held_back=(strace -ff -o "$work/traces/t" -e trace=renameat2,fcntl -e inject=renameat2:delay_enter=20000:when=1)
    lease_case "root, each removal held back 20 ms" yes "" ""
fi

# looping_case ROUNDS: one transfer of a fresh queue without a writer, then
# one beside the looping flock writer, ROUNDS times; every line is counted.
looping_table=$work/looping.md
looping_case() {
    local rounds=$1 files=$work/looping round writer_pid written bad=0 counts
    : >"$work/alone" && : >"$work/beside" && : >"$work/errors"
    for round in $(seq 1 "$rounds"); do
        for beside in no yes; do
            rm -rf "$files" && mkdir "$files" || exit 1
            python3 "$here/transfer_lines.py" make p 1 1100 >"$files/source" && : >"$files/dest"
            writer_pid=""
            if [ "$beside" = yes ]; then
                VORLIX_PACE=0 python3 "$here/transfer_lines.py" write flock-per-line "$files/source" w 0 "$files/stop" >"$work/written" &
                writer_pid=$!
                # The writer is in its loop once its first lines are there.
                while [ "$(stat -c %s "$files/source")" -le 35000 ]; do sleep 0.001; done
            fi
            : >"$work/runs"
            (cd "$files" && timed_errors=$work/errors timed "$vorlix" ! dest ! source)
            if [ -n "$writer_pid" ]; then
                touch "$files/stop" && wait "$writer_pid"
                written=$(cat "$work/written")
            else
                written=0
            fi
            cat "$work/runs" >>"$work/$([ "$beside" = yes ] && echo beside || echo alone)"
            while [ -s "$files/source" ]; do (cd "$files" && "$vorlix" ! dest ! source 2>>"$work/errors"); done
            counts=$(python3 "$here/transfer_lines.py" check "p=1100,w=$written" "$files/dest" "$files/source") || bad=$((bad + 1))
        done
    done
    local alone beside ratio verdict=ok limit="0 lost, 0 doubled, 0 malformed"
    alone=$(sort -n -k2 "$work/alone" | awk '{ t[NR] = $2 } END { printf "%.2f", t[int((NR + 1) / 2)] / 1000 }')
    beside=$(sort -n -k2 "$work/beside" | awk '{ t[NR] = $2 } END { printf "%.2f", t[int((NR + 1) / 2)] / 1000 }')
    ratio=$(awk -v a="$alone" -v b="$beside" 'BEGIN { printf "%.2f", b / a }')
    [ "$scale" = 1 ] && limit="median beside <= 1.5 x alone, $limit"
    if [ "$bad" -ne 0 ] || [ -s "$work/errors" ] || awk '$1 != 0' "$work/alone" "$work/beside" | grep -q . ||
        { [ "$scale" = 1 ] && awk -v r="$ratio" 'BEGIN { exit !(r > 1.5) }'; }; then
        verdict=FAILED
        failed=1
        sed 's/^/    /' "$work/errors" | head -5 >&2
    fi
    echo "| Transfers | Median alone | Median beside the writer | Beside / alone | Queues with a line lost, doubled or malformed | Limit | |" >"$looping_table"
    echo "|---|---|---|---|---|---|---|" >>"$looping_table"
    echo "| $rounds + $rounds | $alone ms | $beside ms | $ratio | $bad | $limit | $verdict |" >>"$looping_table"
    echo "  looping flock writer: $rounds rounds, alone $alone ms, beside $beside ms ($ratio), $bad queues bad: $verdict" >&2
}
wanted looping && looping_case "$(scaled 30 6)"

echo "Transfer with writers that open SOURCE for each line: $("$vorlix" | head -1 | tr -cd '[:print:]'), scale $scale, cases $cases, $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "(files in $(df -T "$work" | awk 'NR == 2 { print $2 }'); $(nproc) cores; four writers of $(scaled 8000 200) lines, in the last row two of $per_writer)"
echo
cat "$table"
if [ -s "$looping_table" ]; then
    echo
    echo "Beside a writer that loops open, flock, write, close without a pause, transfers of the running user alternating with transfers alone:"
    echo
    cat "$looping_table"
fi
exit $failed
