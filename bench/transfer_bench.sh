#!/usr/bin/env bash
# The durable transfer against the durable shell way, side by side in one
# run: the time of a transfer from a 100 MiB SOURCE and from a 1500-line
# SOURCE, with the cost of one process start and of one forced write
# measured in the same run. Prints one Markdown table, a column for each
# BINARY (give two, today's and the new one, to see them side by side).
#
#   bench/transfer_bench.sh BINARY [BINARY...]     (BENCH_RUNS=N for other than 300 runs per command)
#
# The limits checked for each binary:
#   100 MiB SOURCE:  at most the time of the shell way
#                    head -n 1000 S >> D && sync D && tail -n +1001 S > S.new && sync S.new &&
#                    cat S.new > S && sync S && rm S.new
#   1500-line SOURCE: at most 0.3 of the same under `flock S flock D sh -c '...'`; where a
#                    forced write costs more than 0.2 ms, at most one process start plus the
#                    binary's forced writes plus 0.3 ms instead.
# Exits 1 when the last BINARY misses a limit.
set -euo pipefail

if [ $# -lt 1 ]; then
    echo "usage: $0 BINARY [BINARY...]" >&2
    exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${BENCH_RUNS:-300}
big_runs=$(( runs / 20 > 5 ? runs / 20 : 5 ))

work=$(mktemp -d "${TMPDIR:-/tmp}/vorlix-transfer-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
binaries=()
for binary in "$@"; do
    binaries+=("$work/vorlix${#binaries[@]}")
    cp "$binary" "${binaries[-1]}"
done
c++ -std=c++20 -O2 -Wall -Wextra -Werror -o "$work/timer" "$root/bench/timer.cpp"
# A process start at its cheapest: a static program that does nothing.
echo 'int main() { return 0; }' >"$work/empty.cpp"
c++ -O2 -static -o "$work/empty" "$work/empty.cpp"
timer=$work/timer
export LC_ALL=C
cd "$work"

# --- the files --------------------------------------------------------------
yes 'a line of a long news file, as a bulletin board keeps it' | head -c $((100 * 1024 * 1024)) >big.template || true
seq 1 1500 | sed 's/^/transfer line /' >small.template
seq 1 20 | sed 's/^/destination line /' >dest.template

shell_way='head -n 1000 S >> D && sync D && tail -n +1001 S > S.new && sync S.new && cat S.new > S && sync S && rm S.new'

# medians of: a process start, every binary, the shell way; for SOURCE TEMPLATE, RUNS runs.
time_row() {
    local template=$1 count=$2
    shift 2
    local commands=(-- "$work/empty")
    local binary
    for binary in "${binaries[@]}"; do commands+=(-- "$binary" ! D ! S); done
    commands+=(-- "$@")
    mapfile -t medians < <("$timer" "$count" "cp $template S && cp dest.template D && rm -f S.new && sync S D" "${commands[@]}")
}

# The median cost of one forced write here: append 64 bytes, fsync; 200 times.
forced_write_us=$(python3 - <<'EOF'
import os, statistics, time
fd = os.open("forced", os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o644)
times = []
for _ in range(200):
    os.write(fd, b"x" * 63 + b"\n")
    started = time.perf_counter()
    os.fsync(fd)
    times.append((time.perf_counter() - started) * 1e6)
print(f"{statistics.median(times):.1f}")
EOF
)

# The forced writes (fsync, fdatasync, sync_file_range, syncfs) of one transfer.
forced_writes() {
    cp small.template S && cp dest.template D
    strace -f -c -o strace.out -e trace=fsync,fdatasync,sync_file_range,syncfs "$1" ! D ! S
    awk '$NF == "total" { print $4 }' strace.out
}

ms() { awk -v us="$1" 'BEGIN { printf "%.3f ms", us / 1000 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
at_most() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a <= b) }'; }

table=$work/table.md
failed=0
header="| Row | Measure |"
rule="|---|---|"
for ((i = 0; i < ${#binaries[@]}; i++)); do
    header="$header vorlix $((i + 1)) | limit | |"
    rule="$rule---|---|---|"
done
echo "$header peer | process start |" >"$table"
echo "$rule---|---|" >>"$table"

# One row of times: LABEL, then for each binary its median against LIMIT-US.
verdict() {
    local index=$1 value=$2 limit=$3
    if at_most "$value" "$limit"; then echo ok; else
        [ "$index" -eq $((${#binaries[@]} - 1)) ] && failed=1
        echo MISSED
    fi
}

echo "the 100 MiB SOURCE ($big_runs runs)" >&2
time_row big.template "$big_runs" sh -c "$shell_way"
start=${medians[0]} peer=${medians[-1]}
line="| 100 MiB SOURCE, 1000 lines moved; peer the shell way | time, median |"
for ((i = 0; i < ${#binaries[@]}; i++)); do
    v=${medians[$((i + 1))]}
    line="$line $(ms "$v") ($(ratio "$v" "$peer") of peer) | 1.00 of peer | $(verdict "$i" "$v" "$peer") |"
done
echo "$line $(ms "$peer") | $(ms "$start") |" >>"$table"

echo "the 1500-line SOURCE ($runs runs)" >&2
time_row small.template "$runs" flock S flock D sh -c "$shell_way"
start=${medians[0]} peer=${medians[-1]}
line="| 1500-line SOURCE, 500 kept; peer the same under \`flock S flock D sh -c '...'\` | time, median |"
for ((i = 0; i < ${#binaries[@]}; i++)); do
    v=${medians[$((i + 1))]}
    writes=$(forced_writes "${binaries[$i]}")
    if at_most "$forced_write_us" 200; then
        limit=$(awk -v p="$peer" 'BEGIN { print 0.3 * p }') shown="0.3 of peer: $(ms "$limit")"
    else
        limit=$(awk -v s="$start" -v n="$writes" -v f="$forced_write_us" 'BEGIN { print s + n * f + 300 }')
        shown="start + $writes x forced write + 0.3 ms: $(ms "$limit")"
    fi
    line="$line $(ms "$v") ($(ratio "$v" "$peer") of peer; $writes forced writes) | $shown | $(verdict "$i" "$v" "$limit") |"
done
echo "$line $(ms "$peer") | $(ms "$start") |" >>"$table"

echo "Transfer benchmark, $(date -u '+%Y-%m-%d %H:%M UTC')"
echo
echo "- machine: $(uname -srm); CPU: $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1), $(nproc) cores"
echo "- files in $(df -T "$work" | awk 'NR == 2 { print $2 }'); medians of $runs runs ($big_runs for 100 MiB), all commands of a row alternating"
echo "- one process start (a static program that does nothing): $(ms "$start"); one forced write (64 bytes appended, fsync): $(ms "$forced_write_us")"
echo
cat "$table"
exit "$failed"
