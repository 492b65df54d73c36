#!/usr/bin/env python3
"""Unique, checkable lines for the transfer's stress runs, and the writers
that append them.

Every line is "TAG SEQUENCE line of a queue file\\n": the writer's tag, a
sequence number of seven digits, and a fixed text, so that a lost, doubled,
split or spliced line shows.

  transfer_lines.py make TAG FIRST LAST                 the lines FIRST..LAST on standard output
  transfer_lines.py check TAG=COUNT[,...] FILE...       counts lost, doubled, malformed lines
  transfer_lines.py write MODE FILE TAG COUNT [STOP]    appends COUNT lines (or until the file STOP
                                                        exists, when COUNT is 0), then prints how
                                                        many it wrote; VORLIX_PACE=SECONDS waits
                                                        that long after each line;
                                                        VORLIX_LINE_BYTES=N pads each line with
                                                        " xxx..." to N bytes; VORLIX_FSYNC=1
                                                        forces each line before the lock goes

Writer MODEs:
  flock-per-line   open O_APPEND, flock LOCK_EX, check that the name still names
                   the open file (else reopen), write one line, close
  fcntl-per-line   the same with a POSIX record lock (lockf) in place of flock
  flock-kept-open  open once, then flock LOCK_EX / write / unlock for every line
  fcntl-kept-open  the same with lockf
  plain-per-line   open O_APPEND, write one line, close: no lock (as `echo >>`)

"check" prints one line "lost=N doubled=N malformed=N unordered=N lines=N"
and exits 1 when any of the first three is not 0; with VORLIX_SHOW_MALFORMED
set it also prints each malformed line on standard error. A line is unordered when a
writer's sequence number is not above that writer's line before it, reading
the files in the order given.
"""
import fcntl
import os
import re
import sys
import time

TEXT = "line of a queue file"
LINE = re.compile(rb"^([a-z][a-z0-9]*) ([0-9]{7}) " + TEXT.encode() + rb"( x+)?$")


def line(tag, sequence, size=0):
    plain = f"{tag} {sequence:07d} {TEXT}"
    return (plain + (" " + "x" * (size - len(plain) - 2) if size > len(plain) + 2 else "") + "\n").encode()


def make(tag, first, last):
    out = sys.stdout.buffer
    out.write(b"".join(line(tag, n) for n in range(int(first), int(last) + 1)))


def check(expected_counts, names):
    expected = {}
    for item in expected_counts.split(","):
        if item:
            tag, count = item.split("=")
            expected[tag] = int(count)
    seen = {tag: [0] * (count + 1) for tag, count in expected.items()}
    last = {}
    malformed = unordered = total = 0
    for name in names:
        try:
            with open(name, "rb") as f:
                data = f.read()
        except FileNotFoundError:
            continue
        pieces = data.split(b"\n")
        if pieces and pieces[-1] == b"":
            pieces.pop()
        elif pieces:
            malformed += 1  # a last line without its line feed
            pieces.pop()
        for piece in pieces:
            total += 1
            match = LINE.match(piece)
            if not match:
                malformed += 1
                if os.environ.get("VORLIX_SHOW_MALFORMED"):
                    print(f"malformed in {name}: {piece!r}", file=sys.stderr)
                continue
            tag, number = match.group(1).decode(), int(match.group(2))
            if tag not in seen or not 1 <= number <= expected[tag]:
                malformed += 1
                continue
            seen[tag][number] += 1
            if number <= last.get(tag, 0):
                unordered += 1
            last[tag] = number
    lost = sum(counts[1:].count(0) for counts in seen.values())
    doubled = sum(c - 1 for counts in seen.values() for c in counts[1:] if c > 1)
    print(f"lost={lost} doubled={doubled} malformed={malformed} unordered={unordered} lines={total}")
    return 1 if lost or doubled or malformed else 0


def same_file(descriptor, name):
    try:
        named = os.stat(name)
    except FileNotFoundError:
        return False
    held = os.fstat(descriptor)
    return (named.st_dev, named.st_ino) == (held.st_dev, held.st_ino)


def open_append(name):
    return os.open(name, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)


def lock(descriptor, kind):
    if kind == "flock":
        fcntl.flock(descriptor, fcntl.LOCK_EX)
    else:
        fcntl.lockf(descriptor, fcntl.LOCK_EX)


def unlock(descriptor, kind):
    if kind == "flock":
        fcntl.flock(descriptor, fcntl.LOCK_UN)
    else:
        fcntl.lockf(descriptor, fcntl.LOCK_UN)


def write(mode, name, tag, count, stop=None):
    count = int(count)
    kind, _, how = mode.partition("-")
    written = 0
    pace = float(os.environ.get("VORLIX_PACE", "0"))
    forced = os.environ.get("VORLIX_FSYNC") == "1"
    kept = open_append(name) if how == "kept-open" else None

    def more():
        return written < count if count > 0 else not os.path.exists(stop)

    while more():
        data = line(tag, written + 1, int(os.environ.get("VORLIX_LINE_BYTES", "0")))
        if kind == "plain":
            descriptor = open_append(name)
            os.write(descriptor, data)
            os.close(descriptor)
        elif kept is not None:
            lock(kept, kind)
            os.write(kept, data)
            if forced:
                os.fsync(kept)
            unlock(kept, kind)
        else:
            while True:
                descriptor = open_append(name)
                lock(descriptor, kind)
                if same_file(descriptor, name):
                    break
                os.close(descriptor)  # the name moved on while we waited: take the new file
            os.write(descriptor, data)
            if forced:
                os.fsync(descriptor)
            os.close(descriptor)  # closing drops the lock
        written += 1
        if pace > 0:
            time.sleep(pace)
    print(written)
    return 0


def main(arguments):
    if len(arguments) >= 4 and arguments[0] == "make":
        make(*arguments[1:4])
        return 0
    if len(arguments) >= 3 and arguments[0] == "check":
        return check(arguments[1], arguments[2:])
    if len(arguments) in (5, 6) and arguments[0] == "write":
        return write(*arguments[1:])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
