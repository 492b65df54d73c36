#!/usr/bin/env bash
# Every line the transfer says on standard error, made by the real binary on
# real files: a run killed by strace at a call of a clean trace, then DEST
# rotated, removed, replaced, emptied or not readable by the next transfer's
# user (as root, with a throwaway user), or SOURCE's bytes changed; a read
# that fails and too little memory (ulimit -v); forced writes that fail
# (strace's EIO) before and after the commit and in the recovery; locks refused; a DEST in a missing folder and a DEST that is a
# running program, tried ten times; a writer that opens SOURCE as an emptied
# SOURCE is removed. Each case holds the judged transfer to its exact bytes
# on standard error, nothing on standard output, return code 0, and the
# files afterwards: every line once where the rules promise it, the
# duplicate where the line announces one; and, where the line says the next
# run finishes, that the next run does so, silently.
#
#   tests/e2e/transfer_messages.sh BINARY
#
# Needs strace and flock (CI installs both), and root for the case of a
# throwaway user, which is skipped without it.
set -u

vorlix=$(realpath "$1")
command -v strace >/dev/null || {
    echo "needs strace (apt-get install strace)"
    exit 1
}
work=$(mktemp -d /tmp/vx-messages.XXXXXX)
chmod 0755 "$work"
writer=""
user=""
cleanup() {
    [ -n "$writer" ] && kill "$writer" 2>/dev/null
    # Another run's useradd or userdel may hold the password file's lock a moment.
    if [ -n "$user" ]; then
        for _ in 1 2 3 4 5; do userdel "$user" 2>/dev/null && break; sleep 1; done
    fi
    rm -rf "$work"
}
trap cleanup EXIT
dir=$work/files
. "$(dirname "$0")/transfer_lines.sh"

# PREFIX FROM TO: numbered lines.
lines() { seq -f "$1%g" "$2" "$3"; }

# DEST of one line, SOURCE of 1500.
lay_out() {
    rm -rf "$dir" && mkdir "$dir"
    printf 'd1\n' >"$dir/dest"
    lines s 1 1500 >"$dir/src"
}
record() { (cd "$dir" && ls -A | grep '^\.vorlix-'); }

# The clean transfer's calls, one a line, for finding the K-th of a kind.
trace_clean() {
    lay_out
    (cd "$dir" && strace -qq -o "$work/trace" "$vorlix" ! dest ! src 2>/dev/null)
}
# NAME FLAG: the descriptor the clean trace opened NAME with, FLAG among its flags.
descriptor_of() { sed -n "s/^openat([0-9]*, \"$1\", .*$2.*) = \([0-9]*\)\$/\1/p" "$work/trace" | head -1; }
# CALL FD: which call of CALL in the clean trace is the first on FD.
nth_call_on() { grep "^$1(" "$work/trace" | grep -n "^$1($2[,)]" | head -1 | cut -d: -f1; }

# A transfer under strace with the injections given, its output dropped.
traced() { (cd "$dir" && strace -qq -o /dev/null "$@" "$vorlix" ! dest ! src >/dev/null 2>&1) 2>/dev/null; }
# Kills a transfer at the K-th CALL; a record must be left.
killed_at() {
    traced -e trace="$1" -e inject="$1:signal=SIGKILL:when=$2"
    [ -n "$(record)" ] || fail "the kill at $1 $2 left no record"
}

# The process id of the transfer that strace -f, writing $work/stops, stopped
# by an injected SIGSTOP; strace's own line tells that it stands still.
stopped_transfer() {
    local pid=""
    for _ in $(seq 1 1000); do
        pid=$(awk '/stopped by SIGSTOP/ { print $1; exit }' "$work/stops")
        [ -n "$pid" ] && break
        sleep 0.01
    done
    echo "$pid"
    [ -n "$pid" ]
}

# EXPECTED: what the judged transfer must say, a printf format whose %s is
# the record's name as it is now.
expect() {
    # shellcheck disable=SC2059
    printf "$1" "$(record)" >"$work/want"
}
# CODE: the judged transfer returned 0, printed nothing on standard output
# and said exactly what was expected.
said() {
    [ "$1" = 0 ] || fail "return code $1"
    [ ! -s "$work/out" ] || fail "standard output: $(cat -v "$work/out")"
    cmp -s "$work/want" "$work/err" || fail "standard error: '$(cat -v "$work/err")', not '$(cat -v "$work/want")'"
}
# EXPECTED COMMAND...: the judged transfer, run through COMMAND (a prefix
# such as setpriv, or none), held to EXPECTED.
judged_by() {
    expect "$1"
    shift
    (cd "$dir" && "$@" "$vorlix" ! dest ! src) >"$work/out" 2>"$work/err"
    said $?
}
# EXPECTED [STRACE ARGUMENT...]: the same, under strace with those arguments when given.
judged() {
    local expected=$1
    shift
    if [ $# -gt 0 ]; then judged_by "$expected" strace -qq -o /dev/null "$@"; else judged_by "$expected"; fi
}

# NAME=COMMAND...: the folder holds exactly these files, each with the
# output of its command (any bytes for "-"), and "record" as a name stands
# for a record left.
holds() {
    local pair name want=() have
    for pair in "$@"; do
        name=${pair%%=*}
        want+=("$name")
        [ "$name" = record ] && continue
        if [ "${pair#*=}" = - ]; then
            [ -f "$dir/$name" ] || fail "$name is missing"
        elif [ ! -f "$dir/$name" ]; then
            fail "$name is missing"
        elif ! cmp -s <(eval "${pair#*=}") "$dir/$name"; then
            fail "$name holds $(wc -l <"$dir/$name") lines ($(head -1 "$dir/$name") ... $(tail -1 "$dir/$name" | cat -v)), not those of '${pair#*=}'"
        fi
    done
    have=$(cd "$dir" && ls -A | sed 's/^\.vorlix-.*/record/' | sort | tr '\n' ' ')
    [ "$have" = "$(printf '%s\n' "${want[@]}" | sort | tr '\n' ' ')" ] || fail "the folder holds $have, not ${want[*]}"
}

# The next transfer, without a fault, says nothing and finishes what the judged one left.
next_run_finishes() {
    judged ""
    holds "$@"
}

trace_clean
dest_fd=$(descriptor_of dest O_APPEND)
source_fd=$(descriptor_of src O_RDWR)
# The force of DEST's append (before it SOURCE's as staged and the
# record's two), and SOURCE's first force after it, the rewrite's front and
# marker after the commit.
dest_force=$(nth_call_on fsync "$dest_fd")
source_force=$(grep "^fsync(" "$work/trace" | grep -n "^fsync($source_fd[,)]" | cut -d: -f1 | awk -v after="$dest_force" '$1 > after' | head -1)
dest_write=$(nth_call_on write "$dest_fd")
# The staging read of SOURCE's lines.
source_read=$(nth_call_on pread64 "$source_fd")
# The openat that makes the record.
record_creation=$(grep '^openat(' "$work/trace" | grep -n 'vorlix-.*O_CREAT' | head -1 | cut -d: -f1)
[ -n "$record_creation" ] && [ -n "$dest_force" ] && [ -n "$source_force" ] && [ -n "$dest_write" ] && [ -n "$source_read" ] && [ "$dest_force" -lt "$source_force" ] || {
    echo "the clean trace does not show DEST's append and force before SOURCE's force:"
    cat "$work/trace"
    exit 1
}
echo "the clean transfer: DEST's append at write $dest_write, its force at fsync $dest_force, SOURCE's first force at fsync $source_force"

# DEST and SOURCE as laid out: the run moved nothing.
nothing_moved() { holds "dest=echo d1" "src=lines s 1 1500"; }
moved() { lines s 1 1000; }
rest() { lines s 1001 1500; }

echo "reads, writes and forced writes that fail"
case_name="SOURCE's read fails (EIO): nothing moved"
lay_out
judged "$(line src "$read_failed_io")\n" -e trace=pread64 -e inject="pread64:error=EIO:when=$source_read"
nothing_moved

case_name="no memory for the buffers (ulimit -v): nothing moved"
lay_out
# Room for the program, not for its buffers of some 5 MB.
with_little_memory() { ulimit -v 4500 && "$@"; }
judged_by "$(line src "$no_memory")\n" with_little_memory
nothing_moved

case_name="DEST's append fails (ENOSPC): nothing moved"
lay_out
judged "$(line dest "$write_failed_full")\n" -e trace=write -e inject="write:error=ENOSPC:when=$dest_write"
nothing_moved

case_name="DEST's append fails (EDQUOT): nothing moved, the quota named"
lay_out
judged "$(line dest ": Schreibfehler (Kontingent erschoepft): nichts verschoben! Das Kontingent erhoehen oder Platz schaffen$next_run_tries")\n" \
    -e trace=write -e inject="write:error=EDQUOT:when=$dest_write"
nothing_moved

# The record's creation in SOURCE's folder, refused for each cause in turn.
for refusal in "EROFS:nur lesbar eingehaengt): nichts verschoben! Das Dateisystem schreibbar einhaengen" \
    "EACCES:$no_permission" "ENOSPC:$full" "EIO:$io_error"; do
    case_name="the record cannot be made (${refusal%%:*}): nothing moved, the cause named"
    lay_out
    judged "$(line src ": kein Vermerk im Verzeichnis moeglich (${refusal#*:}.")\n" \
        -e trace=openat -e inject="openat:error=${refusal%%:*}:when=$record_creation"
    nothing_moved
done

case_name="DEST's force fails (EIO): the lines taken back, nothing moved"
lay_out
judged "$(line dest "$write_failed_io")\n" -e trace=fsync -e inject="fsync:error=EIO:when=$dest_force"
nothing_moved

# The transfer is stopped by strace as its append returns, and a writer
# that takes no lock appends behind the lines: they cannot be taken back.
case_name="DEST's force fails (EIO) with a writer's line behind the lines: the record stays, the next run finishes"
lay_out
expect "$(line src "$left_to_next_run_io")\n"
: >"$work/stops"
(cd "$dir" && timeout 30 strace -f -qq -o "$work/stops" -e trace=write,fsync -e signal=SIGSTOP -e inject="write:signal=SIGSTOP:when=$dest_write" \
    -e inject="fsync:error=EIO:when=$dest_force" "$vorlix" ! dest ! src) >"$work/out" 2>"$work/err" &
tracer=$!
pid=$(stopped_transfer) || fail "the transfer was not stopped"
echo w1 >>"$dir/dest"
[ -n "$pid" ] && kill -CONT "$pid"
wait "$tracer"
said $?
holds "dest=echo d1; moved; echo w1" "src=lines s 1 1500" record
next_run_finishes "dest=echo d1; moved; echo w1; rest"

case_name="every force after the commit fails (EIO): the record stays, the next run finishes"
lay_out
judged "$(line src "$left_to_next_run_io")\n" -e trace=fsync -e inject="fsync:error=EIO:when=$source_force+"
holds "dest=echo d1; moved" "src=-" record
next_run_finishes "dest=echo d1; lines s 1 1500"

case_name="a killed run's record cannot be forced by the next (EIO): held back, then finished"
lay_out
killed_at fsync "$dest_force"
judged "$(line src "$held_back" %s)\n" -e trace=fsync -e inject=fsync:error=EIO:when=1
holds "dest=echo d1; moved" "src=lines s 1 1500" record
next_run_finishes "dest=echo d1; lines s 1 1500"

echo "a run killed after its append to DEST, before the commit"
# Where the killed run is finished, the same run moves the rest too.
case_name="DEST as it was: the lines found there, finished silently"
lay_out
killed_at fsync "$dest_force"
judged ""
holds "dest=echo d1; lines s 1 1500"

case_name="DEST as it was, a locking writer's line behind the lines: finished silently"
lay_out
killed_at fsync "$dest_force"
flock "$dir/dest" sh -c "echo w1 >>'$dir/dest'"
judged ""
holds "dest=echo d1; moved; echo w1; rest"

case_name="DEST rotated (mv dest dest.1): moved again into a new DEST, the duplicate said"
lay_out
killed_at fsync "$dest_force"
mv "$dir/dest" "$dir/dest.1"
judged "$(line dest "$maybe_twice")\n"
holds "dest.1=echo d1; moved" "dest=moved" "src=rest"

case_name="DEST removed: moved again, the possible duplicate said"
lay_out
killed_at fsync "$dest_force"
rm "$dir/dest"
judged "$(line dest "$maybe_twice")\n"
holds "dest=moved" "src=rest"

case_name="DEST replaced by another file: moved again, the possible duplicate said"
lay_out
killed_at fsync "$dest_force"
printf 'n1\n' >"$dir/new" && mv "$dir/new" "$dir/dest"
judged "$(line dest "$maybe_twice")\n"
holds "dest=echo n1; moved" "src=rest"

case_name="DEST emptied in place: moved again, the possible duplicate said"
lay_out
killed_at fsync "$dest_force"
: >"$dir/dest"
judged "$(line dest "$maybe_twice")\n"
holds "dest=moved" "src=rest"

# Run by a user who may append to DEST but not read it (mode 0622), the
# next transfer cannot look for the lines there: held back until it may.
case_name="DEST that the next transfer's user may not read: held back, then finished once it may"
if [ "$(id -u)" = 0 ] && command -v useradd >/dev/null && command -v setpriv >/dev/null; then
    for _ in 1 2 3 4 5; do
        useradd -M -N -s /usr/sbin/nologin "vx_messages_$$" 2>/dev/null && user=vx_messages_$$ && break
        sleep 1
    done
    [ -n "$user" ] || fail "no throwaway user could be made"
fi
if [ -n "$user" ]; then
    as_user=(setpriv --reuid="$user" --regid="$(id -g "$user")" --clear-groups)
    lay_out
    chown "$user" "$dir" "$dir/src"
    chmod 0622 "$dir/dest"
    traced -e trace=fsync -e inject="fsync:signal=SIGKILL:when=$dest_force" "${as_user[@]}"
    [ -n "$(record)" ] || fail "the kill left no record"
    judged_by "$(line dest "$not_readable")\n" "${as_user[@]}"
    holds "dest=echo d1; moved" "src=lines s 1 1500" record
    chmod 0626 "$dir/dest"
    judged_by "" "${as_user[@]}"
    holds "dest=echo d1; lines s 1 1500"
else
    echo "skipped: $case_name (needs root, useradd and setpriv)"
fi

echo "a record that fits no state of SOURCE"
case_name="killed before the commit, SOURCE's bytes changed: the record removed, the new lines moved"
lay_out
killed_at fsync "$dest_force"
lines n 1 1200 >"$dir/src"
judged "$(line src "$stale_record" %s)\n"
holds "dest=echo d1; moved; lines n 1 1000" "src=lines n 1001 1200"

case_name="killed after the commit, SOURCE's bytes changed: the record removed, the new lines moved"
lay_out
killed_at fsync "$source_force"
lines n 1 1200 >"$dir/src"
judged "$(line src "$stale_record" %s)\n"
holds "dest=echo d1; moved; lines n 1 1000" "src=lines n 1001 1200"

echo "names, the journal and the size limit"
case_name="a FIFO as SOURCE whose name would forge a line and send escapes: one line, the name escaped"
lay_out
forged=$(printf "q\nVorlix: Datei 'all' ist gesperrt\033]0;x\a\xFC\\")
mkfifo "$dir/$forged"
(cd "$dir" && "$vorlix" ! dest ! "$forged") >"$work/out" 2>"$work/err"
printf '%s%s\n' "Vorlix: Datei 'q\\nVorlix: Datei 'all' ist gesperrt\\033]0;x\\a\\xFC\\\\'" "$not_regular" >"$work/want"
said $?
[ "$(wc -l <"$work/err")" = 1 ] || fail "$(wc -l <"$work/err") lines"
rm "$dir/$forged"
nothing_moved

# Standard error a file whose device and inode JOURNAL_STREAM names, as
# systemd names its stream; a variable that names another file is not heeded.
: >"$work/err"
as_journal() { JOURNAL_STREAM=$(stat -c '%d:%i' "$work/err") "$@"; }
as_another_stream() { JOURNAL_STREAM=$(stat -c '%d:%i' "$work/out") "$@"; }
case_name="in the journal, nothing moved: priority 4"
lay_out
judged_by "<4>$(line dest "$write_failed_full")\n" as_journal strace -qq -o /dev/null -e trace=write -e inject="write:error=ENOSPC:when=$dest_write"
nothing_moved
case_name="with JOURNAL_STREAM naming another stream: no priority"
lay_out
judged_by "$(line dest "$write_failed_full")\n" as_another_stream strace -qq -o /dev/null -e trace=write -e inject="write:error=ENOSPC:when=$dest_write"
nothing_moved
case_name="in the journal, the next run finishes: priority 5"
lay_out
judged_by "<5>$(line src "$left_to_next_run_io")\n" as_journal strace -qq -o /dev/null -e trace=fsync -e inject="fsync:error=EIO:when=$source_force+"
next_run_finishes "dest=echo d1; lines s 1 1500"
case_name="in the journal, lines that may stand twice: priority 3"
lay_out
killed_at fsync "$dest_force"
rm "$dir/dest"
judged_by "<3>$(line dest "$maybe_twice")\n" as_journal
holds "dest=moved" "src=rest"

case_name="SOURCE only an unterminated line past the file-size limit: one line, nothing moved"
rm -rf "$dir" && mkdir "$dir"
printf 'd1\n' >"$dir/dest"
head -c 3000 /dev/zero | tr '\0' u >"$dir/src"
with_size_limit() { ulimit -f 1 && "$@"; }
judged_by "$(line src ": die letzte Zeile hat kein Zeilenende und bleibt, bis es kommt. Der naechste Lauf nimmt sie mit, sobald ihr Schreiber sie beendet.")\n" with_size_limit
holds "dest=echo d1" "src=head -c 3000 /dev/zero | tr '\\0' u"

echo "locks"
case_name="neither kind of lock to be had (ENOLCK): nothing moved"
lay_out
# On a local file system DEST is locked first, waiting in line for it, and
# so it is the file named.
judged "$(line dest "$no_lock")\n" -e trace=flock,fcntl -e inject=flock:error=ENOLCK -e inject=fcntl:error=ENOLCK:when=1
nothing_moved

case_name="flock refused (ENOLCK), record locks to be had: moved silently"
lay_out
judged "" -e trace=flock -e inject=flock:error=ENOLCK
holds "dest=echo d1; moved" "src=rest"

echo "a DEST tried ten times (the half-second pauses skipped by strace)"
# DEST EXPECTED: the transfer from src into DEST, held to EXPECTED and to ten pauses.
tried_ten_times() {
    expect "$2"
    # musl pauses with nanosleep, glibc with clock_nanosleep.
    (cd "$dir" && strace -qq -o "$work/pauses" -e trace=nanosleep,clock_nanosleep -e inject=nanosleep,clock_nanosleep:retval=0 \
        "$vorlix" ! "$1" ! src) >"$work/out" 2>"$work/err"
    said $?
    [ "$(grep -c '^\(clock_\)\?nanosleep(' "$work/pauses")" = 10 ] || fail "$(grep -c '^\(clock_\)\?nanosleep(' "$work/pauses") pauses, not 10"
}
case_name="DEST in a folder that is not there"
lay_out
tried_ten_times missing/dest "$(line missing/dest "$refused_no_directory")\n"
nothing_moved

case_name="DEST a program that runs (ETXTBSY)"
lay_out
cp "$(command -v sleep)" "$dir/prog"
"$dir/prog" 30 &
writer=$!
tried_ten_times prog "$(line prog "$busy")\n"
kill "$writer" && wait "$writer" 2>/dev/null
writer=""
cmp -s "$(command -v sleep)" "$dir/prog" || fail "the program changed"
rm "$dir/prog"
nothing_moved

echo "a writer that opens SOURCE as the emptied SOURCE is removed"
# The transfer is stopped by strace as its look at the lease before the
# removal returns; the writer's open then waits on the lease (the kernel
# shows it breaking) until the transfer, removing the name, lets it in.
# WRITER is a shell command run in the folder; EXPECTED what the transfer says.
removal_raced_by() {
    local tracer pid="" inode code
    expect "$2"
    printf 'd1\n' >"$dir/dest" && lines s 1 3 >"$dir/src"
    inode=$(stat -c %i "$dir/src")
    : >"$work/stops"
    (cd "$dir" && timeout 30 strace -f -qq -o "$work/stops" -e trace=fcntl -e signal=SIGSTOP \
        -e inject="fcntl:signal=SIGSTOP:when=$look_at_lease" "$vorlix" ! dest ! src) >"$work/out" 2>"$work/err" &
    tracer=$!
    pid=$(stopped_transfer) || fail "the transfer was not stopped"
    (cd "$dir" && sh -c "$1") &
    writer=$!
    for _ in $(seq 1 1000); do
        grep -q "LEASE  *BREAKING.*:$inode " /proc/locks && break
        sleep 0.01
    done
    grep -q "LEASE  *BREAKING.*:$inode " /proc/locks || fail "the writer's open did not wait on the lease"
    [ -n "$pid" ] && kill -CONT "$pid"
    wait "$tracer"
    code=$?
    wait "$writer"
    writer=""
    said "$code"
}
lay_out
(cd "$dir" && rm src && lines s 1 3 >src && strace -qq -o "$work/trace" -e trace=fcntl "$vorlix" ! dest ! src)
look_at_lease=$(grep -n 'F_GETLEASE' "$work/trace" | head -1 | cut -d: -f1)

# The removed file keeps a hidden name while the writer holds it, and the
# next transfers of SOURCE, made anew by a writer, drain it first.
for raced in 'echo late >>src' 'exec 3>>src; echo late >&3; sleep 1'; do
    case_name="a writer that raced the removal ($raced): its line waits, nothing said, and the next transfer moves it"
    rm -rf "$dir" && mkdir "$dir"
    removal_raced_by "$raced" ""
    holds "dest=echo d1; lines s 1 3" record
    echo n1 >>"$dir/src"
    next_run_finishes "dest=echo d1; lines s 1 3; echo late" "src=echo n1"
    next_run_finishes "dest=echo d1; lines s 1 3; echo late; echo n1"
done

[ "$failed" = 0 ] && echo "every line said as it should be, the files as the rules say"
exit "$failed"
