#!/usr/bin/env bash
# Measures vorlix side by side with the floor (bench/floor.cpp: a static
# program without a C library that makes only the calls a short listing
# needs) and with GNU head and busybox head, the tools a user would take
# instead, and prints one Markdown table of medians and ratios (vorlix /
# peer): wall time, system calls and peak memory for each row, and the
# instructions of one short listing.
#
#   bench/run.sh            (BENCH_RUNS=N for other than 300 timed runs per command)
#
# It builds the release binary, installs what it lacks from Debian's
# packages, and makes its files in a temporary directory that it removes.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
runs=${BENCH_RUNS:-300}

# --- tools ------------------------------------------------------------------
missing=()
for pair in busybox:busybox strace:strace valgrind:valgrind /usr/bin/time:time head:coreutils c++:g++; do
    command -v "${pair%%:*}" >/dev/null 2>&1 || missing+=("${pair#*:}")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "installing ${missing[*]}" >&2
    apt-get update >&2
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}" >&2
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/vorlix-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "building the release binary" >&2
if ! (cd "$root" && cmake --workflow --preset build) >"$work/build.log" 2>&1; then
    cat "$work/build.log" >&2
    exit 1
fi
c++ -std=c++20 -O2 -Wall -Wextra -Werror -o "$work/timer" "$root/bench/timer.cpp"
c++ -std=c++20 -O2 -Wall -Wextra -Werror -static -nostdlib -fno-pie -no-pie -fno-stack-protector -fno-exceptions \
    -fno-asynchronous-unwind-tables -o "$work/floor" "$root/bench/floor.cpp"

vorlix=$root/build/vorlix
head=$(command -v head)
busybox=$(command -v busybox)
timer=$work/timer
floor=$work/floor
# The peers at their fastest: no locale to load.
export LC_ALL=C

# --- corpus -----------------------------------------------------------------
echo "making the corpus in $work" >&2
cd "$work"
printf 'first line\nsecond line\nthird line\n' >three
yes 'a line of a long news file, as a bulletin board keeps it' | "$head" -c 100000000 >big || true
mkdir many
for i in $(seq -w 1 1000); do seq 1 20 | sed "s/^/file $i, line /" >"many/f$i"; done
for lines in 1000 1500; do seq 1 "$lines" | sed 's/^/transfer line /' >"source$lines.template"; done
seq 1 20 | sed 's/^/destination line /' >destination.template

for lister in "$vorlix" "$floor"; do
    if [ "$("$lister" three)" != "$("$head" three)" ]; then
        echo "$lister does not list the 3-line file as head does" >&2
        exit 1
    fi
done

# --- measures ---------------------------------------------------------------
# Each takes the name of an array that holds a command; PREPARE (a shell
# command, may be empty) runs before every run and is not measured.
prepare=""
set_up() { if [ -n "$prepare" ]; then sh -c "$prepare"; fi; }

system_calls() {
    local -n command=$1
    set_up
    strace -f -c -o "$work/strace.out" "${command[@]}" >/dev/null
    awk '$NF == "total" { print $4 }' "$work/strace.out"
}

# The median of five runs' maximum resident set size, in kB.
peak_memory() {
    local -n command=$1
    for _ in 1 2 3 4 5; do
        set_up
        /usr/bin/time -f %M -o "$work/time.out" "${command[@]}" >/dev/null
        cat "$work/time.out"
    done | sort -n | sed -n 3p
}

# The most memory mapped at once, in KiB, as valgrind's massif counts pages
# (text, data, stack and heap alike); finer than the resident set size that
# /usr/bin/time reports, which counts its own fork as well.
mapped_peak() {
    local -n command=$1
    set_up
    valgrind --tool=massif --pages-as-heap=yes --massif-out-file="$work/massif.out" "${command[@]}" >/dev/null 2>&1
    awk -F= '$1 == "mem_heap_B" && $2 > peak { peak = $2 } END { print peak / 1024 }' "$work/massif.out"
}

instructions() {
    local -n command=$1
    set_up
    valgrind --tool=callgrind --callgrind-out-file=/dev/null "${command[@]}" 2>&1 >/dev/null |
        sed -n 's/.*Collected : //p'
}

# Times the named commands in one alternating session; sets the array
# "medians" to their median wall times in microseconds, in order.
time_side_by_side() {
    local arguments=()
    local name
    for name in "$@"; do
        local -n command=$name
        arguments+=(-- "${command[@]}")
        unset -n command
    done
    mapfile -t medians < <("$timer" "$runs" "$prepare" "${arguments[@]}")
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else printf "-" }'; }
milliseconds() { awk -v us="$1" 'BEGIN { printf "%.3f ms", us / 1000 }'; }

table=$work/table.md
line() { echo "$*" >>"$table"; }
# One measure across vorlix and its two peers: LABEL MEASURE V P1 P2 [UNIT].
measure_line() {
    local label=$1 what=$2 v=$3 p=$4 q=$5 unit=${6:-}
    local shown_v=$v shown_p=$p shown_q=$q
    if [ "$unit" = ms ]; then
        shown_v=$(milliseconds "$v") shown_p=$(milliseconds "$p") shown_q=$(milliseconds "$q")
    elif [ -n "$unit" ]; then
        shown_v="$v $unit" shown_p="$p $unit" shown_q="$q $unit"
    fi
    line "| $label | $what | $shown_v | $shown_p | $(ratio "$v" "$p") | $shown_q | $(ratio "$v" "$q") |"
}

# A whole row: the time of the three commands (already in "medians"), then
# their system calls and peak memory.
row() {
    local label=$1 v=$2 p=$3 q=$4
    measure_line "$label" "time, median" "${medians[0]}" "${medians[1]}" "${medians[2]}" ms
    measure_line "" "system calls" "$(system_calls "$v")" "$(system_calls "$p")" "$(system_calls "$q")"
    measure_line "" "max RSS" "$(peak_memory "$v")" "$(peak_memory "$p")" "$(peak_memory "$q")" kB
}

line "| Row | Measure | vorlix | peer 1 | vorlix / peer 1 | peer 2 | vorlix / peer 2 |"
line "|---|---|---|---|---|---|---|"

echo "0: a 3-line file against the floor" >&2
v0=("$vorlix" three) f0=("$floor" three) g0=("$head" three)
time_side_by_side v0 f0 g0
measure_line "0. 3-line file against the floor (goals: 1.10 of its time, 16 calls, 4,000 instructions, its memory + 32 KiB); peers the floor, \`head FILE\`" \
    "time, median" "${medians[0]}" "${medians[1]}" "${medians[2]}" ms
measure_line "" "system calls" "$(system_calls v0)" "$(system_calls f0)" "$(system_calls g0)"
measure_line "" "instructions" "$(instructions v0)" "$(instructions f0)" "$(instructions g0)"
peak_v=$(mapped_peak v0) peak_f=$(mapped_peak f0) peak_g=$(mapped_peak g0)
line "| | mapped memory, peak (massif --pages-as-heap) | $peak_v KiB | $peak_f KiB | +$((peak_v - peak_f)) KiB | $peak_g KiB | $(ratio "$peak_v" "$peak_g") |"

echo "1: a 3-line file" >&2
v1=("$vorlix" three) g1=("$head" three) b1=("$busybox" head three)
time_side_by_side v1 g1 b1
row "1. 3-line file; peers \`head FILE\`, \`busybox head FILE\`" v1 g1 b1

echo "2: a 100 MB file" >&2
v2=("$vorlix" big) g2=("$head" big) b2=("$busybox" head big)
time_side_by_side v2 g2 b2 v1
row "2. 100 MB file; same peers" v2 g2 b2
line "| | vorlix on 100 MB / vorlix on 3 lines | $(milliseconds "${medians[0]}") | $(milliseconds "${medians[3]}") | $(ratio "${medians[0]}" "${medians[3]}") | | |"

echo "3: 1000 files of 20 lines" >&2
cd many
names=(f*)
v3=("$vorlix" "${names[@]}") g3=("$head" -n 10 "${names[@]}") b3=("$busybox" head -n 10 "${names[@]}")
time_side_by_side v3 g3 b3
row "3. 1000 files of 20 lines, with titles; peers \`head -n 10\`, \`busybox head -n 10\`" v3 g3 b3
cd "$work"

# A transfer row: LINES of source onto a 20-line destination, fresh for every run.
transfer_row() {
    local lines=$1 label=$2
    echo "4: the transfer of a $lines-line source" >&2
    prepare="cp source$lines.template source && cp destination.template destination"
    v4=("$vorlix" ! destination ! source)
    g4=(sh -c "$head -n 1000 source >> destination && rm source")
    b4=("$busybox" sh -c "$busybox head -n 1000 source >> destination && $busybox rm source")
    time_side_by_side v4 g4 b4
    row "$label" v4 g4 b4
    # The time spent in forcing data to disk, as strace sees it, against the untraced median.
    local sync_runs=21 sync_calls sync_us
    for _ in $(seq "$sync_runs"); do
        set_up
        strace -f -T -e trace=fsync,fdatasync,syncfs,sync_file_range -o "$work/sync.out" "${v4[@]}"
        awk -F'<' '/sync/ { sub(">.*", "", $NF); total += $NF; calls++ } END { printf "%d %.1f\n", calls, total * 1e6 }' "$work/sync.out"
    done | sort -n -k2 >"$work/sync.times"
    read -r sync_calls sync_us < <(sed -n "$(((sync_runs + 1) / 2))p" "$work/sync.times")
    line "| | vorlix: time in fsync (strace -T, median of $sync_runs) / vorlix's median | $(milliseconds "$sync_us") in $sync_calls calls | $(milliseconds "${medians[0]}") | $(ratio "$sync_us" "${medians[0]}") | | |"
    prepare=""
}
transfer_row 1000 "4a. transfer of 1000 lines (goal: 0.60 of peer 1); peers \`sh -c 'head -n 1000 SRC >> DEST && rm SRC'\`, the same in busybox"
transfer_row 1500 "4b. transfer of 1500 lines, 500 kept in the source; same peers"

echo "5: the usage screen" >&2
v5=("$vorlix") g5=(/bin/true) b5=("$busybox" true)
time_side_by_side v5 g5 b5
row "5. usage screen (no argument); peers \`/bin/true\`, \`busybox true\`" v5 g5 b5

echo "instructions of the 3-line listing" >&2
measure_line "callgrind, 3-line file; peers \`head FILE\`, \`busybox head FILE\`" "instructions" \
    "$(instructions v1)" "$(instructions g1)" "$(instructions b1)"

echo "Vorlix benchmark, $(date -u '+%Y-%m-%d %H:%M UTC')"
echo
echo "- machine: $(uname -srm); CPU: $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1), $(nproc) cores"
echo "- files in $(df -T "$work" | awk 'NR == 2 { print $2 }') at $work; LC_ALL=C; $runs timed runs per command, alternating"
echo "- peers: $("$head" --version | head -1); $("$busybox" | head -1)"
echo
cat "$table"

# The durable transfer against the durable shell way, in a table of its own;
# BENCH_BEFORE=BINARY puts another build's column beside it.
echo
"$root/bench/transfer_bench.sh" ${BENCH_BEFORE:+"$BENCH_BEFORE"} "$vorlix"
