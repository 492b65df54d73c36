#!/usr/bin/env python3
"""A transfer killed inside its append, with another queue's transfer behind it.

  transfer_torn_append.py BINARY [--compare OTHER] [--trials N] [--dir DIR] [--seed N]

Two queues feed one DEST in a fresh directory under DIR (/dev/shm: tmpfs,
which forces nothing, so that the write is most of a transfer's time).
Their lines begin alike ("q1 line" and "q12 line") and are long (3,800
bytes), so that q1's append of 1000 lines is one write of 3.8 MB, which
takes the kernel long enough to be caught inside. Each trial
starts q1's transfer and kills it by SIGKILL from this process after a
random delay within the time a whole transfer takes; a kill that lands
inside the write leaves DEST holding a beginning of q1's lines (torn at a
page boundary, as the kernel stops a write to a regular file between two
pages). Then q12's transfer runs, then q1's and q12's in turn until both
are drained (three rounds). Every line must end in DEST exactly once, no
record left and nothing said; a queue whose transfers say it is held back
("zurueckgehalten") and keep their record is counted apart: it waits for a
person.

Prints one Markdown table, a row for BINARY and one for OTHER: trials,
kills that tore the append, of those the queues drained and the queues held
back, and trials that lost or doubled a line or left a malformed one in DEST (a torn
beginning of q1 glued to the first line of q12, while q1 is held back). Exits 1 when BINARY
holds back a queue or loses, doubles or breaks a line (OTHER is only shown),
77 when the directory's file system cannot be used.
"""
import argparse
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

LINE_BYTES = 3800
QUEUE_LINES = 1300


def queue_lines(name):
    lines = []
    for number in range(1, QUEUE_LINES + 1):
        head = f"{name} line {number} "
        lines.append(head + "x" * (LINE_BYTES - len(head) - 1) + "\n")
    return lines


def run(binary, directory, source, timeout=30):
    done = subprocess.run([binary, "!", "dest", "!", source], cwd=directory, capture_output=True, timeout=timeout)
    return done.returncode, done.stderr.decode("latin-1")


def one_trial(binary, directory, delay, queues):
    for name, lines in queues.items():
        with open(os.path.join(directory, name), "w") as f:
            f.writelines(lines)
    with open(os.path.join(directory, "dest"), "w") as f:
        f.write("d1\nd2\n")
    moved = sum(len(line) for line in queues["q1"][:1000])
    process = subprocess.Popen([binary, "!", "dest", "!", "q1"], cwd=directory, stderr=subprocess.DEVNULL)
    time.sleep(delay)
    process.send_signal(signal.SIGKILL)
    process.wait()
    size = os.path.getsize(os.path.join(directory, "dest"))
    torn = 6 < size < 6 + moved
    said = ""
    for source in ["q12"] + ["q1", "q12"] * 3:
        # An emptied queue is removed; a transfer of a name that is gone only pauses.
        if not os.path.exists(os.path.join(directory, source)):
            continue
        code, error = run(binary, directory, source)
        said += error
        if code != 0:
            said += f"(return code {code})\n"
    records = [n for n in os.listdir(directory) if n.startswith(".vorlix-")]
    with open(os.path.join(directory, "dest"), "rb") as f:
        dest = f.read().decode("latin-1")
    left = ""
    for name in queues:
        path = os.path.join(directory, name)
        if os.path.exists(path):
            with open(path, "rb") as f:
                left += f.read().decode("latin-1")
    written = sorted(line for lines in queues.values() for line in lines)
    held = bool(records) and "zurueckgehalten" in said
    found = dest[6:] + left if held else dest[6:]
    found_lines = sorted(found.splitlines(keepends=True))
    # A held queue leaves a beginning of its lines in DEST, which a person cuts off.
    sound = found_lines == written or (held and set(written) <= set(found_lines))
    drained = not held and not records and said == "" and sound and left == ""
    for name in os.listdir(directory):
        os.remove(os.path.join(directory, name))
    return torn, drained, held, sound


def measure(binary, directory, trials, rng, queues):
    # The time of one whole transfer of q1, started as the trials start it:
    # the kills land anywhere within it.
    timings = []
    for _ in range(3):
        for name, lines in queues.items():
            with open(os.path.join(directory, name), "w") as f:
                f.writelines(lines)
        with open(os.path.join(directory, "dest"), "w") as f:
            f.write("d1\nd2\n")
        started = time.monotonic()
        subprocess.run([binary, "!", "dest", "!", "q1"], cwd=directory, check=True)
        timings.append(time.monotonic() - started)
        for name in os.listdir(directory):
            os.remove(os.path.join(directory, name))
    whole_transfer = sorted(timings)[1]
    counts = {"trials": 0, "torn": 0, "drained": 0, "held": 0, "broken": 0}
    for _ in range(trials):
        delay = rng.uniform(0.0, whole_transfer)
        torn, drained, held, sound = one_trial(binary, directory, delay, queues)
        counts["trials"] += 1
        counts["broken"] += 0 if sound else 1
        if torn:
            counts["torn"] += 1
            counts["drained"] += 1 if drained else 0
            counts["held"] += 1 if held else 0
    return counts


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--compare")
    parser.add_argument("--trials", type=int, default=300)
    parser.add_argument("--dir", default="/dev/shm")
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    base = tempfile.mkdtemp(prefix="torn-append-", dir=args.dir)
    directory = os.path.join(base, "spool")
    os.mkdir(directory)
    try:
        probe = os.path.join(directory, "probe")
        open(probe, "w").close()
        try:
            os.setxattr(probe, "user.probe", b"1")
        except OSError as error:
            print(f"the file system keeps no user attributes here ({error})", file=sys.stderr)
            return 77
        os.remove(probe)
        queues = {"q1": queue_lines("q1"), "q12": queue_lines("q12")}
        print("| Binary | Trials | Kills inside the append | Drained | Held back for a person | Lost, doubled or malformed |")
        print("|---|---|---|---|---|---|")
        failed = False
        for label, binary in [("this", args.binary), ("other", args.compare)]:
            if binary is None:
                continue
            counts = measure(os.path.abspath(binary), directory, args.trials, random.Random(args.seed), queues)
            print(f"| {label} ({binary}) | {counts['trials']} | {counts['torn']} | {counts['drained']} | {counts['held']} | {counts['broken']} |")
            if label == "this" and (counts["held"] or counts["broken"] or counts["torn"] != counts["drained"]):
                failed = True
        return 1 if failed else 0
    finally:
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
