#!/bin/bash
# The transfer's lines through a real systemd journal: a journald of its own
# in a private mount namespace (tmpfs over /run and /var/log, so that nothing
# of it stays behind), and transfers run under systemd-cat, whose standard
# error is a journal stream. systemd-cat does not set JOURNAL_STREAM as a
# service manager does, so the shell in between sets it to the stream's
# device and inode, as systemd would. Prints what journalctl shows, in all
# and with -p warning, and each line's priority.
#
#   unshare -m --propagation private bench/journal_priority.sh BINARY [EARLIER_BINARY]
#
# Needs root, systemd-journald, systemd-cat and journalctl.
set -u
vorlix=$(realpath "$1")
earlier=${2:+$(realpath "$2")}
[ -x /lib/systemd/systemd-journald ] && command -v systemd-cat >/dev/null || {
    echo "needs systemd-journald and systemd-cat"
    exit 77
}
work=$(mktemp -d /tmp/journal-priority.XXXXXX)
mount -t tmpfs tmpfs /run && mount -t tmpfs tmpfs /var/log || exit 1
mkdir -p /run/systemd/journal /var/log/journal
/lib/systemd/systemd-journald &
journald=$!
trap 'kill $journald; rm -rf "$work"' EXIT
for _ in $(seq 100); do [ -S /run/systemd/journal/stdout ] && break; sleep 0.05; done

# TAG BINARY: three refusals (an unterminated line, a missing folder, a FIFO
# whose name holds a newline and an umlaut) through the journal.
run_as() {
    (cd "$work" && rm -rf ./* && printf 'x' >q && seq 1 3 >s && mkfifo "$(printf 'f\nVorlix: \xfc')" &&
        systemd-cat -t "$1" sh -c 'export JOURNAL_STREAM=$(stat -L -c %d:%i /proc/self/fd/2)
            "$0" ! dest ! q; "$0" ! missing/dest ! s; "$0" ! dest ! "$(printf "f\nVorlix: \374")"' "$2")
    sleep 0.5
    echo "--- $1: journalctl, as it shows them"
    journalctl -t "$1" --no-pager -o short-monotonic | sed 's/^\[ *[0-9.]*\] [^ ]* //'
    echo "--- $1: journalctl -p warning shows $(journalctl -t "$1" -p warning --no-pager -o cat | grep -c .) lines; the priorities:"
    journalctl -t "$1" --no-pager -o verbose | sed -n 's/^ *PRIORITY=//p' | tr '\n' ' '
    echo
}
run_as vorlix-now "$vorlix"
[ -n "$earlier" ] && run_as vorlix-earlier "$earlier"
exit 0
