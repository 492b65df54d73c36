#!/usr/bin/env bash
# What a writer that keeps SOURCE open and takes no lock loses to the
# transfer's cut, against what the cut's window predicts. Such a writer
# cannot be held off (the lease needs SOURCE closed everywhere), so it loses
# what it appends between the cut's last look at SOURCE and the cut itself,
# and, where the chase of its lines ends on its bound, what it appended
# during the last forced write before that look. Each case runs a writer
# and transfers back to back until the writer is done, then drains SOURCE,
# and counts every line (each is unique): lost, doubled, malformed.
#
#   bench/transfer_window.sh BINARY [SCALE]
#
# Three writers: one at the shell's speed (`exec 3>>source`, then a printf
# to descriptor 3 per line, 20,000 lines at SCALE 1), one that pauses 1 ms
# after each line (3,000 lines), and one that writes bursts of 100 lines at
# the shell's speed 20 ms apart (5,000 lines). Each runs twice: once plain, for the
# losses as they are, and once with every transfer under strace, which
# times each transfer's looks (statx, with the size each found), forced
# writes and cut (ftruncate), so that the window of each transfer is
# measured in the same run as the writer's rate: the predicted loss is the
# rate times the sum of the windows. strace slows the transfer's calls, so
# the traced run's windows and losses are both larger than the plain run's.
# Prints one Markdown table; exits 1 when a row misses its limit. A short
# run (SCALE below 1, as in CI) holds every row to 0 doubled and 0
# malformed and only counts the lost lines, which a loaded machine's
# scheduling moves.
set -u

here=$(cd "$(dirname "$0")" && pwd)
. "$here/transfer_common.sh"
start_run window "$@"
trap 'rm -rf "$work"' EXIT
command -v strace >/dev/null || { echo "strace is needed" >&2; exit 2; }
scaled() { awk -v n="$1" -v s="$scale" -v least="$2" 'BEGIN { v = int(n * s + 0.5); print (v < least ? least : v) }'; }
fast_lines=$(scaled 20000 1000)
paced_lines=$(scaled 3000 200)
burst_lines=$(scaled 5000 500)
short=$(awk -v s="$scale" 'BEGIN { print (s < 1 ? "yes" : "no") }')
lines() { python3 "$here/transfer_lines.py" "$@"; }

failed=0
table=$work/table.md
echo "| Writer keeping SOURCE open, no lock | Traced | Transfers (while it wrote) | Writer's rate | Windows, sum (median) | Predicted loss | Lost | Doubled | Malformed | Limit | |" >"$table"
echo "|---|---|---|---|---|---|---|---|---|---|---|" >>"$table"

# The window of one traced transfer, in seconds, from its strace log: from
# the last look whose size the cut keeps to the cut. The chase ends on a
# look that found nothing new (the last two looks found one size), or on its
# bound, and then the cut keeps only what the look before the last found.
window_of() {
    python3 - "$1" <<'EOF'
import re, sys
call = re.compile(r"^(\d+\.\d+) (\w+)\((\d+)(.*?)\) += (-?\d+).*<(\d+\.\d+)>$")
looks, cut = {}, None
for line in open(sys.argv[1]):
    m = call.match(line.strip())
    if not m:
        continue
    at, name, fd, rest, _, took = float(m[1]), m[2], m[3], m[4], m[5], float(m[6])
    if name == "statx" and '""' in rest:
        size = re.search(r"stx_size=(\d+)", rest)
        if size:
            looks.setdefault(fd, []).append((at + took, int(size[1])))
    elif name == "ftruncate":
        cut = (at, fd)
if cut is None or len(looks.get(cut[1], [])) < 2:
    print("0")
    sys.exit()
before = [look for look in looks[cut[1]] if look[0] <= cut[0]]
last, previous = before[-1], before[-2]
kept_from = last if last[1] == previous[1] else previous
print("%.9f" % (cut[0] - kept_from[0]))
EOF
}

# One case: LABEL LINES PAUSE TRACED LIMIT [BURST]. The writer appends lines
# tagged w, and waits PAUSE seconds after each (after each BURST lines when
# BURST is given); transfers run until it is done, then until SOURCE is
# empty or gone.
window_case() {
    local label=$1 count=$2 pause=$3 traced=$4 limit=$5 burst=${6:-1} transfers=0 writing=0 drained
    rm -rf "$work/files" && mkdir "$work/files" && cd "$work/files" || exit 1
    : >source
    : >"$work/runs"
    mkfifo never
    local pace=""
    [ "$pause" = 0 ] || pace="((i % $burst)) || read -t $pause -u 9;"
    bash -c "exec 9<>never 3>>source; started=\$EPOCHREALTIME
        for ((i = 1; i <= $count; i++)); do printf 'w %07d line of a queue file\n' \$i >&3; $pace done
        echo \"\$started \$EPOCHREALTIME\" >'$work/writer.time'" &
    local writer=$!
    until [ -s source ] || ! kill -0 "$writer" 2>/dev/null; do :; done
    : >"$work/windows"
    one() {
        transfers=$((transfers + 1))
        if [ "$traced" = yes ]; then
            timed strace -qq -ttt -T -e trace=statx,ftruncate,fsync -o "$work/trace" "$vorlix" ! dest ! source
            # Only the transfers while the writer writes can lose its lines.
            [ "$1" = writing ] && window_of "$work/trace" >>"$work/windows"
        else
            timed "$vorlix" ! dest ! source
        fi
    }
    while kill -0 "$writer" 2>/dev/null; do
        one writing
        writing=$((writing + 1))
    done
    wait "$writer"
    for ((drained = 0; drained < count / 1000 + 3; drained++)); do
        [ -s source ] || break
        one draining
    done
    local rate counts lost doubled malformed predicted="-" windows="-" verdict=ok
    rate=$(awk -v n="$count" '{ printf "%.0f", n / ($2 - $1) }' "$work/writer.time")
    counts=$(lines check "w=$count" dest source)
    read -r lost doubled malformed _ <<<"$(echo "$counts" | sed 's/[a-z]*=//g')"
    if [ "$traced" = yes ]; then
        read -r windows predicted <<<"$(sort -g "$work/windows" | awk -v r="$rate" '{ s += $1; w[NR] = $1 } END {
            printf "%.2f_ms_(%.1f_us) %.1f", s * 1000, (NR ? w[int((NR + 1) / 2)] * 1e6 : 0), s * r }')"
        windows=${windows//_/ }
        limit=$(awk -v p="$predicted" 'BEGIN { printf "%d", 1.5 * p + 1 }')
    fi
    [ "$short" = yes ] && limit=$count
    # Every transfer ends by itself with code 0.
    local hung
    hung=$(awk '$1 != 0' "$work/runs" | wc -l)
    [ "$lost" -le "$limit" ] && [ "$doubled" -eq 0 ] && [ "$malformed" -eq 0 ] && [ "$hung" -eq 0 ] || { verdict=FAILED; failed=1; }
    local shown_limit="lost <= $limit, 0 doubled, 0 malformed"
    [ "$short" = yes ] && shown_limit="0 doubled, 0 malformed (a short run counts the lost)"
    [ "$hung" -eq 0 ] || shown_limit="$shown_limit; $hung transfers hung or failed"
    echo "| $label | $traced | $transfers ($writing) | $rate lines/s | $windows | $predicted | $lost | $doubled | $malformed | $shown_limit | $verdict |" >>"$table"
    echo "  $label, traced $traced: $counts, $transfers transfers, rate $rate/s, windows $windows, predicted $predicted: $verdict" >&2
    cd "$work" || exit 1
}

fast_limit=$(( (100 * fast_lines + 19999) / 20000 ))
window_case "at the shell's speed, $fast_lines lines" "$fast_lines" 0 no "$fast_limit"
window_case "at the shell's speed, $fast_lines lines" "$fast_lines" 0 yes 0
window_case "1 ms pause after each line, $paced_lines lines" "$paced_lines" 0.001 no 0
window_case "1 ms pause after each line, $paced_lines lines" "$paced_lines" 0.001 yes 0
window_case "bursts of 100 lines 20 ms apart, $burst_lines lines" "$burst_lines" 0.02 no 0 100
window_case "bursts of 100 lines 20 ms apart, $burst_lines lines" "$burst_lines" 0.02 yes 0 100

echo "Writers that keep SOURCE open: $("$vorlix" | head -1 | tr -cd '[:print:]'), scale $scale, $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "(files in $(df -T "$work" | awk 'NR == 2 { print $2 }'); $(nproc) cores; the limit of a traced row is 1.5 times its prediction, and one line)"
echo
cat "$table"
exit "$failed"
