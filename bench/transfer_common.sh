# Shared by bench/transfer_stress.sh and bench/transfer_faults.sh: the usage
# check, a scratch folder with a copy of the binary, and timed transfers.
# Source it, then call start_run.

# start_run NAME BINARY [SCALE]: sets "scale", "work" (a fresh folder that
# the caller removes) and "vorlix", a copy of BINARY in it, so that a rebuild
# during the run does not change the binary under test.
start_run() {
    local name=$1
    shift
    if [ $# -lt 1 ] || [ ! -x "$1" ]; then
        echo "usage: $0 BINARY [SCALE]" >&2
        exit 2
    fi
    scale=${2:-1}
    work=$(mktemp -d "${TMPDIR:-/tmp}/vorlix-$name.XXXXXX") || exit 2
    chmod 755 "$work"
    cp "$1" "$work/vorlix" && chmod 755 "$work/vorlix" || exit 2
    vorlix=$work/vorlix
    : >"$work/runs"
}

# timed COMMAND...: runs it under a timeout of 30 seconds and appends
# "CODE MICROSECONDS" to $work/runs; a hang shows as code 124 (137 when it
# had to be killed hard). Its standard error goes to the file
# "timed_errors" names, when set. Answers the command's code.
timed() {
    local started=$EPOCHREALTIME code
    timeout -k 2 30 "$@" >/dev/null 2>>"${timed_errors:-/dev/null}"
    code=$?
    echo "$code $(awk -v a="$started" -v b="$EPOCHREALTIME" 'BEGIN { printf "%d", (b - a) * 1e6 }')" >>"$work/runs"
    return "$code"
}

# The median time in $work/runs, as "N.NN ms".
median_time() {
    sort -n -k2 "$work/runs" | awk '{ t[NR] = $2 } END { if (NR) printf "%.2f ms", t[int((NR + 1) / 2)] / 1000; else print "-" }'
}

# released_at_once COUNT FUNCTION: runs "FUNCTION I" for each I from 0 to
# COUNT - 1 in the background, all released at one moment: each waits on a
# read from a FIFO that the script holds open, and starts when it gets its
# line. Returns when all have ended.
released_at_once() {
    local count=$1 run=$2 gate=$work/gate i held
    rm -f "$gate" && mkfifo "$gate"
    exec {held}<>"$gate"
    for ((i = 0; i < count; i++)); do
        (read -r _ <"$gate" && "$run" "$i") &
    done
    sleep 0.05
    for ((i = 0; i < count; i++)); do echo go >&"$held"; done
    wait
    exec {held}>&-
}

# wanted CASE: whether CASE is in "cases", the comma-separated choice of the run.
wanted() { case ",$cases," in *",$1,"*) return 0 ;; esac; return 1; }
