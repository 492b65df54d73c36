#!/usr/bin/env bash
# The transfer among other processes, on real files: several transfers of
# one SOURCE at once, crossed transfers, writers with and without locks on
# SOURCE and on DEST while transfers run back to back. Every line is unique
# (writer tag and sequence number, bench/transfer_lines.py), so that each
# run counts the lines lost, doubled and malformed; every transfer runs
# under a timeout and must end with code 0.
#
#   bench/transfer_stress.sh BINARY [SCALE [CASES]]
#
# SCALE 1 (the default) is the full run: 50 rounds of each concurrent case,
# writers of 20,000 lines, a DEST writer during 100 transfers. CI runs a
# small SCALE such as 0.05. CASES, a comma-separated choice of together
# (transfers at once), crossed, locked (writers that lock), echo (`echo >>`
# without a lock), kept-open (`exec 3>>` without a lock) and dest (a writer
# on DEST), runs only those (all by default). Prints one Markdown table; exits 1 when any row
# misses its limit, 2 on wrong usage.
set -u

here=$(cd "$(dirname "$0")" && pwd)
. "$here/transfer_common.sh"
start_run stress "$@"
cases=${3:-together,crossed,locked,echo,kept-open,dest}
trap 'rm -rf "$work"' EXIT
scaled() { awk -v n="$1" -v s="$scale" -v least="$2" 'BEGIN { v = int(n * s + 0.5); print (v < least ? least : v) }'; }
rounds=$(scaled 50 2)
writer_lines=$(scaled 20000 500)
dest_transfers=$(scaled 100 5)
lines() { python3 "$here/transfer_lines.py" "$@"; }

failed=0
table=$work/table.md
echo "| Case | Transfers | Lost | Doubled | Malformed | Out of order | Hung or code not 0 | Time per transfer, median | Limit | |" >"$table"
echo "|---|---|---|---|---|---|---|---|---|---|" >>"$table"

# --- running transfers --------------------------------------------------------
one_transfer() { timed "$vorlix" ! "$1" ! "$2"; }

# COUNT transfers of the pairs given (DEST SOURCE DEST SOURCE ...; used in
# turn), all released at one moment.
transfers_at_once() {
    local count=$1 pairs
    shift
    pairs=("$@")
    released_at_once "$count" transfer_of_pair
}
transfer_of_pair() {
    local dest=${pairs[$(($1 * 2 % ${#pairs[@]}))]} source=${pairs[$(($1 * 2 % ${#pairs[@]} + 1))]}
    one_transfer "$dest" "$source"
}

# Sets "hung" (hung or code not 0), "transfers" and "median_ms" from $work/runs.
summarise_runs() {
    transfers=$(wc -l <"$work/runs")
    hung=$(awk '$1 != 0' "$work/runs" | wc -l)
    median_ms=$(median_time)
}

# One row: CASE CHECK-LINE LIMIT-LOST CHECK-ORDER. CHECK-LINE is what
# transfer_lines.py check printed, summed over the rounds.
row() {
    local label=$1 counts=$2 lost_limit=$3 ordered=$4 lost doubled malformed unordered total verdict=ok
    read -r lost doubled malformed unordered total <<<"$(echo "$counts" | sed 's/[a-z]*=//g')"
    summarise_runs
    if [ "$lost" -gt "$lost_limit" ] || [ "$doubled" -ne 0 ] || [ "$malformed" -ne 0 ] || [ "$hung" -ne 0 ] ||
        { [ "$ordered" = ordered ] && [ "$unordered" -ne 0 ]; }; then
        verdict=FAILED
        failed=1
    fi
    local limit="lost <= $lost_limit, 0 doubled, 0 malformed"
    [ "$ordered" = ordered ] && limit="$limit, in order"
    echo "| $label | $transfers | $lost | $doubled | $malformed | $unordered | $hung | $median_ms | $limit | $verdict |" >>"$table"
    echo "  $label: $counts, $transfers transfers, $hung hung or failed, $median_ms: $verdict" >&2
}

# Adds up the check lines of several rounds.
sum_checks() { awk '{ for (i = 1; i <= NF; i++) { split($i, kv, "="); s[i] += kv[2]; k[i] = kv[1] } }
    END { for (i = 1; i <= 5; i++) printf "%s=%d ", k[i], s[i]; print "" }'; }

# Transfers start once the writer has written: FILE holds a line tagged w.
wait_for_first_line() {
    until grep -q '^w ' "$1" 2>/dev/null || ! kill -0 "$2" 2>/dev/null; do sleep 0.01; done
}

fresh_directory() {
    rm -rf "$work/files" && mkdir "$work/files" && cd "$work/files" || exit 1
}

# --- several transfers of one SOURCE into one DEST ----------------------------
concurrent_case() {
    local count=$1 size=$2 destination=$3 label=$4 round
    : >"$work/runs"
    for ((round = 0; round < rounds; round++)); do
        fresh_directory
        lines make r 1 "$size" >source
        [ "$destination" = missing ] || lines make d 1 2 >dest
        transfers_at_once "$count" dest source
        local expected="r=$size"
        [ "$destination" = missing ] || expected="d=2,$expected"
        lines check "$expected" dest source
        # Every line moved once all the transfers together could take them.
        if [ $((count * 1000)) -ge "$size" ] && [ -e source ]; then echo "lost=1 doubled=0 malformed=0 unordered=0 lines=0"; fi
    done | sum_checks >"$work/counts"
    row "$label" "$(cat "$work/counts")" 0 ordered
}

echo "transfers at once ($rounds rounds each)" >&2
for size in 500 1500; do
    for count in 2 4 8; do
        wanted together && concurrent_case "$count" "$size" present "$count at once, $size-line SOURCE, one DEST"
    done
    wanted together && concurrent_case 2 "$size" missing "2 at once into a missing DEST, $size-line SOURCE"
done

if wanted crossed; then
    : >"$work/runs"
    fresh_directory
    lines make a 1 1500 >a
    lines make b 1 1500 >b
    for ((round = 0; round < rounds; round++)); do
        transfers_at_once 2 b a a b
        lines check a=1500,b=1500 a b
    done | sum_checks >"$work/counts"
    row "crossed, A to B and B to A at once, 1500 lines each" "$(cat "$work/counts")" 0 unordered
fi

# --- writers appending to SOURCE while transfers run back to back -------------
# WRITER (a command run in the files' directory) appends $writer_lines lines
# tagged w to "source", which starts with 100 lines tagged p; transfers run
# until it is done, then until the source is empty or gone. Each writer
# waits $pace seconds after a line, so that its lines meet many transfers.
pace=${VORLIX_PACE:-0.0002}
export VORLIX_PACE=$pace
writer_case() {
    local label=$1 lost_limit=$2 writer=$3 drained
    : >"$work/runs"
    fresh_directory
    lines make p 1 100 >source
    mkfifo never
    bash -c "$writer" >/dev/null 2>"$work/writer.err" &
    local writer_pid=$!
    wait_for_first_line source "$writer_pid"
    while kill -0 "$writer_pid" 2>/dev/null; do one_transfer dest source; done
    wait "$writer_pid" || { echo "  the writer failed: $(cat "$work/writer.err")" >&2; failed=1; }
    for ((drained = 0; drained < writer_lines / 1000 + 3; drained++)); do
        [ -s source ] || break
        one_transfer dest source
    done
    row "$label" "$(lines check "p=100,w=$writer_lines" dest source)" "$lost_limit" unordered
}

per_line=$writer_lines
python_writer() { echo "python3 '$here/transfer_lines.py' write $1 source w $per_line"; }
shell_line='printf "w %07d line of a queue file\n" $i'
# The shell's pause: a read that times out on a FIFO that never gets a line.
shell_loop="exec 9<>never; for ((i = 1; i <= $per_line; i++)); do read -t $pace -u 9;"
# The limits of writers that take no lock: 20 and 100 of 20,000, in proportion.
echo_limit=$(( (20 * writer_lines + 19999) / 20000 ))
kept_limit=$(( (100 * writer_lines + 19999) / 20000 ))

echo "writers on SOURCE ($writer_lines lines each)" >&2
wanted locked && writer_case "flock writer: open, lock, check the name, append, close" 0 "$(python_writer flock-per-line)"
wanted locked && writer_case "fcntl (lockf) writer: open, lock, check the name, append, close" 0 "$(python_writer fcntl-per-line)"
wanted locked && writer_case "\`flock source -c 'echo line >> source'\` per line" 0 \
    "$shell_loop flock source -c \"printf 'w %07d line of a queue file\\\\n' \$i >> source\"; done"
wanted locked && writer_case "flock writer that keeps SOURCE open, locks around each write" 0 "$(python_writer flock-kept-open)"
wanted locked && writer_case "fcntl writer that keeps SOURCE open, locks around each write" 0 "$(python_writer fcntl-kept-open)"
wanted echo && writer_case "no lock: \`echo line >> source\` per line" "$echo_limit" "$shell_loop $shell_line >> source; done"
wanted kept-open && writer_case "no lock: \`exec 3>>source\`, \`echo line >&3\` per line" "$kept_limit" \
    "exec 3>>source; $shell_loop $shell_line >&3; done"

# --- a writer appending to DEST during transfers -------------------------------
dest_writer_case() {
    local label=$1 mode=$2 size=$((dest_transfers * 1000)) i
    : >"$work/runs"
    fresh_directory
    lines make s 1 "$size" >source
    lines make d 1 2 >dest
    python3 "$here/transfer_lines.py" write "$mode" dest w 0 "$work/files/stop" >"$work/written" &
    local writer_pid=$!
    wait_for_first_line dest "$writer_pid"
    for ((i = 0; i < dest_transfers; i++)); do one_transfer dest source; done
    touch stop
    wait "$writer_pid"
    row "$label" "$(lines check "d=2,s=$size,w=$(cat "$work/written")" dest source)" 0 ordered
}
echo "a writer on DEST ($dest_transfers transfers)" >&2
wanted dest && dest_writer_case "writer on DEST with flock (open, lock, check, append, close), $dest_transfers transfers" flock-per-line
wanted dest && dest_writer_case "writer on DEST without a lock (open, append, close), $dest_transfers transfers" plain-per-line

echo "Transfer under stress: $("$vorlix" | head -1 | tr -cd '[:print:]'), scale $scale, cases $cases, $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "(files in $(df -T "$work" | awk 'NR == 2 { print $2 }'); $(nproc) cores; time per transfer includes waiting for another's locks)"
echo
cat "$table"
exit "$failed"
