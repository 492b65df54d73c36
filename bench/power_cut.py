#!/usr/bin/env python3
"""The transfer across a power cut, on real file systems.

  power_cut.py BINARY DISK_SERVER [--workloads LIST] [--filesystems LIST] [--points N]
               [--subsets N] [--source-lines N] [--transfers N] [--drain N] [--jobs N]
               [--seed N] [--writer-pause SECONDS] [--fsyncs-skipped] [--show N] [--keep DIR]

For each workload and file system a fresh image is made and laid out (a DEST
of 2 lines, a SOURCE of unique lines) and served by DISK_SERVER
(bench/flush_log_disk.cpp), which logs every write and every cache flush
that reaches it through a loop device with direct I/O. On that disk the
workload's transfers run in a row, each after the next 10 lines of a writer
that appends unique lines to SOURCE under flock(2) and fsyncs each one,
noting outside the disk the number of flushes the disk had seen when its
fsync returned, then pauses --writer-pause (2 ms). The workloads:

  forced      --transfers (4) transfers beside that writer, SOURCE of
              --source-lines (3500)
  unforced    the same beside a second writer that appends under flock and
              never fsyncs: a power cut may take its lines
  kill        a transfer killed by SIGKILL at a call (strace's inject, the
              call not made: the DEST append, each fsync of a clean transfer's
              trace, the record's removal), then a transfer that recovers;
              again for each call; the crash images are made at the flush
              points of the recovering transfers only
  kill-twice  a kill (before DEST is forced, the front, the cut, or at the
              removal), a kill inside the recovering transfer (at its first
              three fsyncs or its record's removal), then two transfers that
              drain; the images at the flush points of those two
Each transfer of the kill workloads leaves a rest (SOURCE of 1000 lines a
transfer and 500).

Then the log is replayed to each flush point judged (--points N: N of them,
spread evenly, or WORKLOAD=N,... for each; all by default), with the writes pending since that flush
kept in part: none, all, --subsets random subsets, and one write torn inside
a 512-byte sector (its sectors before that one new, that sector's first half
new, the rest old). Each such crash image is mounted twice: on the loop
device of the workload (the same device number) and on a second loop
device (another). One transfer recovers, --drain (3) more drain SOURCE,
and the files are held to the rule: every line that was durable at the image
(in the files before the workload, acknowledged at a flush the image holds,
or an unforced line that such an acknowledged line was appended behind,
since its fsync forced both) is in DEST or SOURCE exactly once; every other
line at most once, whole and known; each writer's lines in the order
written, DEST before SOURCE; no record is left; every transfer ends, with
code 0. A line the file system gave back as zeros (the size of an unforced
append durable, its bytes not: up to a block of zeros where a line began) is
counted apart and allowed, as are unforced lines that are gone. An image that
the file system itself cannot mount (a torn sector of its own metadata) has
nothing of the transfer's to judge: it is counted apart, and fails the run
only when no image of that file system mounts.

  --workloads    comma-separated, of forced, unforced, kill, kill-twice (all)
  --filesystems  comma-separated, of ext4-ordered, ext4-writeback, xfs, btrfs (all)
  --jobs N       workloads and file systems run at once (4)
  --fsyncs-skipped  the workload's transfers run with every fsync and fdatasync
                 answered 0 without being made (strace's inject retval=0; a
                 transfer killed at an fsync makes those before it): the run
                 must then fail; it shows that the proof catches a transfer
                 that forces nothing
  --keep DIR     the first three failing crash images of each workload and
                 file system are kept in DIR, as they were before the recovery

Prints one Markdown table (workload, file system, mount, states, failing
states, lost, doubled, malformed, unforced lines gone, zeros) and the first
failing states, each with how to make it again. Exits 0 when no state fails,
1 when one does, 2 on wrong usage, 77 when it cannot run here (it needs
root, /dev/fuse, /dev/loop-control, strace and the file systems' tools).
"""
import argparse
import concurrent.futures
import ctypes
import errno
import fcntl
import os
import random
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

NAME = "powercut"
TEXT = b"line of a queue file"
LINE = re.compile(rb"^([a-z]) ([0-9]{7}) " + TEXT + rb"$")
SECTOR = 512
# A run of zeros no longer than a block, at the start of a line.
ZEROS = re.compile(rb"^\x00{1,4096}")
TIMEOUT = 30  # seconds for one transfer; a hang shows as a failed state

FILESYSTEMS = {
    # name: (image MiB, mkfs command, mount options)
    "ext4-ordered": (64, ["mkfs.ext4", "-q", "-F"], "data=ordered"),
    "ext4-writeback": (64, ["mkfs.ext4", "-q", "-F"], "data=writeback"),
    # xfsprogs 5.19 and later make nothing below 300 MB.
    "xfs": (300, ["mkfs.xfs", "-q", "-f"], ""),
    # btrfs' smallest device is about 109 MiB.
    "btrfs": (128, ["mkfs.btrfs", "-q", "-f"], ""),
}


STOPPED = []  # set by SIGTERM or SIGINT: each file system stops after its state and cleans up


def stop(signal_number, _):
    STOPPED.append(signal_number)


def line(tag, number):
    return b"%s %07d %s\n" % (tag, number, TEXT)


def run(command, **options):
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **options)


def must(command, **options):
    done = run(command, **options)
    if done.returncode != 0:
        raise RuntimeError(f"{' '.join(command)}: code {done.returncode}: {done.stderr.decode(errors='replace').strip()}")
    return done.stdout.decode().strip()


def in_mounts_of_our_own():
    """Runs the proof in a mount namespace of its own. Another program that
    makes a namespace (unshare -m) copies the mounts it sees, and a mount kept
    alive in such a copy stays alive after our umount: the next mount of that
    loop device would be given the old file system, not the crash image.
    Copies of others' passing mounts are dropped here, so that this run does
    the same to no one."""
    if os.environ.get("VORLIX_POWER_CUT_NAMESPACE") != "1":
        os.environ["VORLIX_POWER_CUT_NAMESPACE"] = "1"
        os.execvp("unshare", ["unshare", "--mount", "--propagation", "private", sys.executable] + sys.argv)
    with open("/proc/self/mounts") as f:
        mounts = [entry.split()[:3] for entry in f]
    for source, target, kind in reversed(mounts):
        if source.startswith("/dev/loop") or kind.startswith("fuse") or target.startswith("/tmp/"):
            run(["umount", "-l", target.replace("\\040", " ")])


def why_not_here(filesystems):
    if os.geteuid() != 0:
        return "needs root (loop devices, mounts)"
    for device in ("/dev/fuse", "/dev/loop-control"):
        if not os.path.exists(device):
            return f"needs {device}"
    tools = {"losetup", "mount", "umount", "fusermount3", "blockdev"}
    tools |= {FILESYSTEMS[f][1][0] for f in filesystems}
    missing = sorted(t for t in tools if shutil.which(t) is None)
    if missing:
        return f"needs {', '.join(missing)}"
    known = open("/proc/filesystems").read().split()
    absent = sorted({f.split("-")[0] for f in filesystems if f.split("-")[0] not in known} - {"btrfs", "xfs"})
    if absent:
        return f"the kernel lacks {', '.join(absent)}"
    return ""


# --- the writers ------------------------------------------------------------
def open_locked(source):
    """SOURCE opened for appending and locked, checked to be what the name
    names: a transfer may have removed an emptied SOURCE meanwhile."""
    while True:
        descriptor = os.open(source, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
        fcntl.flock(descriptor, fcntl.LOCK_EX)
        try:
            named = os.stat(source)
            held = os.fstat(descriptor)
            if (named.st_dev, named.st_ino) == (held.st_dev, held.st_ino):
                return descriptor
        except FileNotFoundError:
            pass
        os.close(descriptor)


def writer(kind, source, flushes, notes, stop, pause):
    """Appends line after line to SOURCE under flock until STOP exists. KIND
    forced: each line is fsynced, and "NUMBER FLUSHES" noted in NOTES once
    the fsync returned (its acknowledgement). KIND unforced: no fsync;
    "NUMBER FLUSHES FORCED" noted once the write returned, with the disk's
    flushes before the write and the last line the forced writer had noted
    before it (its notes are read from "forced-writer" beside NOTES): a later line of that writer follows this one in
    SOURCE, and its fsync forces this one too."""
    number, pause, forced = 0, float(pause), kind == "forced"
    acknowledged = None
    while not forced and acknowledged is None and not os.path.exists(stop):
        try:
            acknowledged = open(os.path.join(os.path.dirname(notes), "forced-writer"))
        except FileNotFoundError:  # the forced writer is not up yet
            time.sleep(0.01)
    last_acknowledged, unread = 0, ""
    with open(notes, "w") as out:
        while not os.path.exists(stop):
            number += 1
            descriptor = open_locked(source)
            with open(flushes) as f:
                seen = int(f.read())
            if not forced:
                unread += acknowledged.read()
                *entries, unread = unread.split("\n")
                last_acknowledged = int(entries[-1].split()[0]) if entries else last_acknowledged
            os.write(descriptor, line(b"w" if forced else b"u", number))
            if forced:
                os.fsync(descriptor)
                with open(flushes) as f:
                    seen = int(f.read())
            os.close(descriptor)
            out.write(f"{number} {seen}\n" if forced else f"{number} {seen} {last_acknowledged}\n")
            out.flush()
            # A node program's pace, not a tight loop: a transfer that waits for
            # its lock meanwhile does not multiply the flush points.
            time.sleep(pause)
    return 0


# --- the log ------------------------------------------------------------------
def read_log(path, end):
    """The log's records up to END bytes: [("W", offset, bytes) or ("Z", offset,
    length)] between flushes; answers (epochs, flush count), where epochs[k]
    holds the writes between flush k and flush k+1 (epochs[0]: before the first)."""
    with open(path, "rb") as f:
        data = f.read(end)
    epochs, at = [[]], 0
    while at < len(data):
        kind = data[at : at + 1]
        if kind == b"W":
            offset, length = struct.unpack_from("<QI", data, at + 1)
            start = at + 13
            epochs[-1].append(("W", offset, data[start : start + length]))
            at = start + length
        elif kind == b"Z":
            offset, length = struct.unpack_from("<QQ", data, at + 1)
            epochs[-1].append(("Z", offset, length))
            at += 17
        elif kind == b"F":
            epochs.append([])
            at += 9
        else:
            raise RuntimeError(f"the disk's log is unreadable at byte {at}")
    return epochs, len(epochs) - 1


def apply(descriptor, change, torn_at=None):
    kind, offset, what = change
    if kind == "Z":
        punch(descriptor, offset, what)
        return
    if torn_at is None:
        os.pwrite(descriptor, what, offset)
        return
    # Sectors before the torn one are new; of the torn one, the first half.
    os.pwrite(descriptor, what[: torn_at * SECTOR + SECTOR // 2], offset)


LIBC = ctypes.CDLL(None, use_errno=True)
LIBC.fallocate.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_int64, ctypes.c_int64]


def punch(descriptor, offset, length):
    """A discard reads back as zeros, as the disk server gives it."""
    punch_hole_keep_size = 0x02 | 0x01
    if LIBC.fallocate(descriptor, punch_hole_keep_size, offset, length) != 0:
        raise OSError(ctypes.get_errno(), "fallocate")


def data_ranges(descriptor):
    """The (start, end) ranges of a file that hold data, holes left out."""
    size, at = os.fstat(descriptor).st_size, 0
    while at < size:
        try:
            start = os.lseek(descriptor, at, os.SEEK_DATA)
        except OSError:
            return
        at = os.lseek(descriptor, start, os.SEEK_HOLE)
        yield start, at


def first_difference(image, device):
    """Where DEVICE, read through its page cache as a file system reads it,
    differs from IMAGE (None where it does not): a crash image is judged only
    as it was made."""
    with open(image, "rb") as i, open(device, "rb") as d:
        for start, end in data_ranges(i.fileno()):
            for at in range(start, end, 1 << 20):
                length = min(1 << 20, end - at)
                if os.pread(i.fileno(), length, at) != os.pread(d.fileno(), length, at):
                    return at
    return None


def sparse_copy(source, target):
    """Copies an image keeping its holes: the images are mostly empty."""
    with open(source, "rb") as s, open(target, "wb") as t:
        t.truncate(os.fstat(s.fileno()).st_size)
        for data, hole in data_ranges(s.fileno()):
            while data < hole:
                try:
                    copied = os.copy_file_range(s.fileno(), t.fileno(), hole - data, data, data)
                except OSError as error:  # another file system (--keep DIR)
                    if error.errno != errno.EXDEV:
                        raise
                    copied = os.pwrite(t.fileno(), os.pread(s.fileno(), min(hole - data, 1 << 20), data), data)
                if copied <= 0:
                    raise RuntimeError("copy_file_range copied nothing")
                data += copied


# --- crash states -----------------------------------------------------------
def crash_states(epochs, flushes, candidates, points, subsets, rng):
    """(point, label, kept) for the flush points chosen of CANDIDATES (POINTS
    of them spread evenly, all when 0): KEPT lists the indices of the pending
    writes kept, with a torn one as (index, sector)."""
    chosen = candidates
    if points and points < len(chosen):
        last = len(chosen) - 1
        chosen = [chosen[i] for i in sorted({round(i * last / (points - 1)) for i in range(points)})] if points > 1 \
            else [chosen[-1]]
    states = []
    for point in chosen:
        pending = epochs[point]
        states.append((point, "none", []))
        if not pending:
            continue
        if point == flushes:  # else "all" is the next point's "none"
            states.append((point, "all", list(range(len(pending)))))
        seen = {(), tuple(range(len(pending)))}
        for n in range(subsets):
            kept = tuple(i for i in range(len(pending)) if rng.random() < 0.5)
            if kept not in seen:
                seen.add(kept)
                states.append((point, f"subset {n + 1}", list(kept)))
        tearable = [i for i, c in enumerate(pending) if c[0] == "W" and len(c[2]) >= SECTOR]
        if tearable:
            index = rng.choice(tearable)
            sector = rng.randrange(len(pending[index][2]) // SECTOR)
            states.append((point, f"torn write {index + 1} at sector {sector}", [(index, sector)]))
    return states


class Images:
    """The durable image at a flush point, advanced point by point, and the
    crash images made from it."""

    def __init__(self, base, work, epochs):
        self.durable = os.path.join(work, "durable.img")
        sparse_copy(base, self.durable)
        self.at = 0
        self.epochs = epochs

    def make(self, point, kept, target):
        with open(self.durable, "r+b") as d:
            while self.at < point:
                for change in self.epochs[self.at]:
                    apply(d.fileno(), change)
                self.at += 1
        sparse_copy(self.durable, target)
        with open(target, "r+b") as t:
            for item in kept:
                index, sector = item if isinstance(item, tuple) else (item, None)
                apply(t.fileno(), self.epochs[point][index], sector)


# --- one file system ----------------------------------------------------------
class Disk:
    """The logging disk of one file system and the loop devices over it."""

    def __init__(self, server, work, fs):
        self.server, self.work, self.fs = server, work, fs
        self.process = None
        self.loops, self.mounts = [], []
        self.fuse = os.path.join(work, "fuse")
        self.mountpoint = os.path.join(work, "mnt")
        os.makedirs(self.fuse)
        os.makedirs(self.mountpoint)
        self.options = FILESYSTEMS[fs][2]

    def attach(self, path, direct=False):
        command = ["losetup", "--find", "--show"] + (["--direct-io=on"] if direct else []) + [path]
        for attempt in range(20):
            done = run(command)
            if done.returncode == 0:
                break
            # Another losetup may have taken the free device it was offered too.
            if b"busy" not in done.stderr or attempt == 19:
                raise RuntimeError(f"{' '.join(command)}: {done.stderr.decode(errors='replace').strip()}")
            time.sleep(0.1)
        device = done.stdout.decode().strip()
        self.loops.append(device)
        return device

    def detach(self, device):
        run(["losetup", "-d", device])
        self.loops.remove(device)

    def mount(self, device):
        command = ["mount", "-t", self.fs.split("-")[0]] + (["-o", self.options] if self.options else [])
        done = run(command + [device, self.mountpoint], timeout=120)
        if done.returncode != 0:
            return done.stderr.decode(errors="replace").strip() or f"mount: code {done.returncode}"
        self.mounts.append(self.mountpoint)
        return ""

    def unmount(self, device):
        for _ in range(50):
            if run(["umount", self.mountpoint]).returncode == 0:
                break
            time.sleep(0.1)
        else:
            raise RuntimeError(f"{self.mountpoint} stays mounted")
        self.mounts.remove(self.mountpoint)
        run(["blockdev", "--flushbufs", device])

    def serve(self, image, log):
        self.process = subprocess.Popen([self.server, image, log, self.fuse, "-f", "-s"],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        for _ in range(100):
            if os.path.exists(os.path.join(self.fuse, "flushes")):
                return
            if self.process.poll() is not None:
                raise RuntimeError(f"the disk server ended: {self.process.stderr.read().decode(errors='replace')}")
            time.sleep(0.05)
        raise RuntimeError("the disk server did not come up")

    def close(self):
        for mountpoint in list(self.mounts):
            run(["umount", "-l", mountpoint])
        for device in list(self.loops):
            run(["losetup", "-d", device])
        if self.process is not None:
            run(["fusermount3", "-u", self.fuse])
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def lay_out(fs, base, disk, source_lines):
    size, mkfs, _ = FILESYSTEMS[fs]
    with open(base, "wb") as f:
        f.truncate(size << 20)
    must(mkfs + [base])
    device = disk.attach(base)
    problem = disk.mount(device)
    if problem:
        raise RuntimeError(f"the fresh {fs} does not mount: {problem}")
    queue = os.path.join(disk.mountpoint, "queue")
    os.mkdir(queue)
    with open(os.path.join(queue, "dest"), "wb") as f:
        f.write(line(b"d", 1) + line(b"d", 2))
    with open(os.path.join(queue, "source"), "wb") as f:
        f.write(b"".join(line(b"s", n) for n in range(1, source_lines + 1)))
    disk.unmount(device)
    disk.detach(device)


# --- the workloads ------------------------------------------------------------
def forced_writes(binary, work):
    """The fsyncs of a clean transfer that leaves a rest, counted in a trace
    of one on scratch files: the kills are placed by them."""
    scratch = os.path.join(work, "trace")
    os.makedirs(scratch)
    with open(os.path.join(scratch, "dest"), "wb") as f:
        f.write(line(b"d", 1) + line(b"d", 2))
    with open(os.path.join(scratch, "source"), "wb") as f:
        f.write(b"".join(line(b"s", n) for n in range(1, 1501)))
    trace = os.path.join(work, "trace.txt")
    must(["strace", "-f", "-qq", "-o", trace, "-e", "trace=fsync", binary, "!", "dest", "!", "source"],
         cwd=scratch)
    with open(trace) as f:
        count = sum(1 for entry in f if "fsync(" in entry)
    shutil.rmtree(scratch)
    if count < 5:
        raise RuntimeError(f"a clean transfer made {count} fsyncs; the kills need its phases")
    return count


def workload_steps(name, transfers, forced):
    """[(kill or "", judged)]: the transfers of a workload in their order, each
    killed at a call ("NAME:K") or run to its end (""), judged with what a
    failing state names it by; the crash images are made at the flush points
    of the judged ones (all for a workload without kills). FORCED is the
    number of fsyncs of a clean transfer: its last five force DEST, the
    commit, the front and the marker, the slot naming the marker, the cut.
    A kill strikes as the call is entered (strace's inject), so that the call
    is not made: at the append to DEST (its one write), before each fsync, at
    the record's removal (its one unlinkat)."""
    kills = ["write:1"] + [f"fsync:{k}" for k in range(1, forced + 1)] + ["unlinkat:1"]
    # Before DEST's force, the front's and the cut's, and the removal; then
    # inside the recovery, at its first three fsyncs or its removal.
    kills_before = [f"fsync:{forced - 4}", f"fsync:{forced - 2}", f"fsync:{forced}", "unlinkat:1"]
    killed_recoveries = ["fsync:1", "fsync:2", "fsync:3", "unlinkat:1"]
    if name in ("forced", "unforced"):
        return [("", f"transfer {n + 1}") for n in range(transfers)]
    if name == "kill":
        # A kill, then a recovering transfer that loses power on its way.
        return [step for kill in kills for step in ((kill, ""), ("", f"the recovery after a kill at {kill}"))]
    if name == "kill-twice":
        # A kill, a kill inside the recovery, then transfers that drain the queue
        # and lose power on their way or after it.
        return [step for first in kills_before for second in killed_recoveries
                for step in ((first, ""), (second, ""), ("", f"the 1st transfer after kills at {first}, {second}"),
                             ("", f"the 2nd transfer after kills at {first}, {second}"))]
    raise ValueError(name)


WORKLOADS = {
    # name: (the writers, what it shows)
    "forced": (["forced"], "transfers in a row beside a writer that fsyncs each line"),
    "unforced": (["forced", "unforced"], "the same beside a second writer that never fsyncs"),
    "kill": (["forced"], "each transfer killed at a call, the next one recovering"),
    "kill-twice": (["forced"], "a kill, a kill inside the recovery, transfers that drain"),
}


def points_of(text, workload):
    """--points N for every workload, or WORKLOAD=N,... for each."""
    if "=" not in text:
        return int(text)
    return int(dict(entry.split("=") for entry in text.split(","))[workload])


def notes_of(path):
    """A writer's notes: {number: [the numbers noted with it]}."""
    if not os.path.exists(path):
        return {}
    with open(path) as f:
        entries = [[int(n) for n in entry.split()] for entry in f if entry.endswith("\n")]
    return {e[0]: e[1:] for e in entries}


def wait_for_lines(path, count, writing):
    for _ in range(3000):
        if len(notes_of(path)) >= count:
            return
        for process in writing:
            if process.poll() is not None:
                raise RuntimeError(f"a writer ended with code {process.returncode}")
        time.sleep(0.01)
    raise RuntimeError(f"the writer did not acknowledge {count} lines in 30 s")


def flush_count(disk):
    with open(os.path.join(disk.fuse, "flushes")) as f:
        return int(f.read())


def workload(args, disk, device, work, name, steps):
    """The workload's transfers in a row beside its writers; answers the
    forced writer's acknowledgements {number: flushes}, the unforced
    writer's notes {number: [flushes, forced line]}, the flush points to
    judge {point: the transfer it is in}, the codes of the transfers run to their end, the kills that
    struck, the longest transfer and the log's length at the end."""
    queue = os.path.join(disk.mountpoint, "queue")
    stop = os.path.join(work, "stop")
    notes = {kind: os.path.join(work, f"{kind}-writer") for kind in WORKLOADS[name][0]}
    acks = notes["forced"]
    problem = disk.mount(device)
    if problem:
        raise RuntimeError(f"the laid-out disk does not mount: {problem}")
    disk.workload_device = os.stat(queue).st_dev
    writing = [subprocess.Popen([sys.executable, os.path.abspath(__file__), "writer", kind,
                                 os.path.join(queue, "source"), os.path.join(disk.fuse, "flushes"), path, stop,
                                 str(args.writer_pause)]) for kind, path in notes.items()]
    try:
        transfer = [args.binary, "!", "dest", "!", "source"]
        skipped = ["-e", "inject=fsync,fdatasync:retval=0"] if args.fsyncs_skipped else []
        codes, took, struck, judged = [], [], 0, {}
        # Each transfer meets a writer in full swing, whatever the machine's load.
        for number, (kill, judged_as) in enumerate(steps):
            wait_for_lines(acks, (number + 1) * 10, writing)
            if kill:
                call, k = kill.split(":")
                # The fsyncs of a transfer killed at one of them are all made.
                command = ["strace", "-f", "-qq", "-o", "/dev/null", "-e", f"inject={call}:signal=SIGKILL:when={k}"]
                command += (skipped if call != "fsync" else []) + transfer
            else:
                command = (["strace", "-f", "-qq", "-o", "/dev/null"] + skipped if skipped else []) + transfer
            before = flush_count(disk)
            started = time.time()
            code = run(command, cwd=queue, timeout=TIMEOUT).returncode
            took.append(time.time() - started)
            if judged_as:
                judged.update((point, judged_as) for point in range(before, flush_count(disk) + 1))
            if not kill:
                codes.append(code)
            elif code in (-signal.SIGKILL, 128 + signal.SIGKILL):
                struck += 1
        wait_for_lines(acks, (len(steps) + 1) * 10, writing)
    finally:
        with open(stop, "w"):
            pass
        for process in writing:
            try:
                process.wait(timeout=60)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
    log_end = os.path.getsize(os.path.join(work, "log"))
    disk.unmount(device)
    unforced = notes_of(notes["unforced"]) if "unforced" in notes else {}
    acknowledged = {number: noted[0] for number, noted in notes_of(acks).items()}
    return acknowledged, unforced, judged, codes, struck, max(took), log_end


def judge(args, queue, point, acknowledged, source_lines, unforced):
    """Recovers and drains; answers (problems, lost, doubled, malformed,
    unforced lines gone). Lines that were durable at the image (in the files
    before the workload, acknowledged at a flush point it holds, or an
    unforced line that such an acknowledged line followed, forced with it)
    must be there exactly once; any other line (an unacknowledged or
    unforced one) at most once; each writer's lines in the order written,
    DEST before SOURCE."""
    problems = []
    transfer = [args.binary, "!", "dest", "!", "source"]
    # One transfer recovers; the next ones show that it left a queue that works.
    for round_ in range(1 + args.drain):
        source = os.path.join(queue, "source")
        if round_ > 0 and (not os.path.exists(source) or os.path.getsize(source) == 0):
            break
        try:
            code = run(transfer, cwd=queue, timeout=TIMEOUT).returncode
        except subprocess.TimeoutExpired:
            problems.append(f"transfer {round_ + 1} hangs")
            break
        if code != 0:
            problems.append(f"transfer {round_ + 1}: code {code}")
    written = max(acknowledged, default=0)
    durable = {(b"d", n) for n in (1, 2)} | {(b"s", n) for n in range(1, source_lines + 1)}
    durable |= {(b"w", n) for n, flushes in acknowledged.items() if flushes <= point}
    # The forced writer's second line after the one noted was appended behind
    # the unforced line (the first may have been appended before it).
    durable |= {(b"u", n) for n, (_, forced) in unforced.items() if (b"w", forced + 2) in durable}
    known = {b"d": 2, b"s": source_lines, b"w": written, b"u": max(unforced, default=0)}
    counts, malformed, last, disordered, zeros = {}, 0, {}, 0, 0
    for name in ("dest", "source"):
        path = os.path.join(queue, name)
        if not os.path.exists(path):
            continue
        with open(path, "rb") as f:
            data = f.read()
        pieces = data.split(b"\n")
        tail = pieces.pop()
        if tail and not ZEROS.match(tail):
            malformed += 1
            problems.append(f"{name} ends in an unterminated line {tail[:40]!r}")
        zeros += 1 if tail else 0
        for piece in pieces:
            # Zeros where the file system lost a line written unforced (its size
            # durable, its bytes not), perhaps with a line appended behind them.
            glued = ZEROS.match(piece)
            if glued:
                zeros += 1
                piece = piece[glued.end():]
                if not piece:
                    continue
            match = LINE.match(piece)
            if not match or not 1 <= int(match.group(2)) <= known[match.group(1)]:
                malformed += 1
                if malformed <= 3:
                    problems.append(f"malformed line in {name}: {piece[:60]!r}")
                continue
            key = (match.group(1), int(match.group(2)))
            counts[key] = counts.get(key, 0) + 1
            if key[1] <= last.get(key[0], 0):
                disordered += 1
                if disordered <= 3:
                    problems.append(f"{piece[:10].decode()} in {name} after {key[0].decode()} {last[key[0]]:07d}")
            last[key[0]] = key[1]
    missing = sorted(key for key in durable if key not in counts)
    lost = len(missing)
    doubled = sum(c - 1 for c in counts.values() if c > 1)
    if lost:
        first = ", ".join(f"{tag.decode()} {number:07d}" for tag, number in missing[:4])
        problems.append(f"{lost} durable lines lost ({first}{', ...' if lost > 4 else ''})")
    if doubled:
        problems.append(f"{doubled} lines doubled")
    if disordered > 3:
        problems.append(f"{disordered} lines out of order in all")
    # An emptied SOURCE left under its hidden name between its rename and
    # the removal of that name holds no line; the next transfer removes it.
    left = sorted(n for n in set(os.listdir(queue)) - {"dest", "source"}
                  if not (n.startswith(".vorlix-removed-") and os.path.getsize(os.path.join(queue, n)) == 0))
    if left:
        problems.append(f"left behind: {', '.join(left)}")
    # Unforced lines written before the image's flush point and not there: a
    # power cut may take them.
    unforced_lost = sum(1 for n, (seen, _) in unforced.items() if seen <= point and (b"u", n) not in counts)
    return problems, lost, doubled, malformed, unforced_lost, zeros


def keep(args, images, fs, point, label, kept, where, count):
    """With --keep DIR, the first failing crash images, as they were before
    the recovery, for a look by hand (mount one with losetup and mount)."""
    if args.keep and count <= 3:
        os.makedirs(args.keep, exist_ok=True)
        name = f"{fs}-point{point}-{label.replace(' ', '-')}-{where}.img"
        images.make(point, kept, os.path.join(args.keep, name))


def one_filesystem(args, fs, name, base_work):
    """One workload on one file system: its run, then every crash state."""
    work = os.path.join(base_work, f"{name}-{fs}")
    os.makedirs(work)
    disk = Disk(args.server, work, fs)
    rng = random.Random(args.seed)
    steps = workload_steps(name, args.transfers, args.forced_writes)
    # Every transfer leaves a rest, so that each kill meets the same phases.
    source_lines = args.source_lines if all(not kill for kill, _ in steps) else 1000 * len(steps) + 500
    try:
        base = os.path.join(work, "base.img")
        lay_out(fs, base, disk, source_lines)
        image = os.path.join(work, "disk.img")
        sparse_copy(base, image)
        log = os.path.join(work, "log")
        disk.serve(image, log)
        device = disk.attach(os.path.join(disk.fuse, "disk"), direct=True)
        dio = must(["losetup", "--noheadings", "--list", "--output", "DIO", device])
        if dio != "1":
            raise RuntimeError(f"{device} does not do direct I/O over the disk server")
        started = time.time()
        acknowledged, unforced, judged, codes, struck, took, log_end = workload(args, disk, device, work, name, steps)
        workload_seconds = time.time() - started
        epochs, flushes = read_log(log, log_end)
        if flushes <= len(acknowledged):
            raise RuntimeError(f"{flushes} cache flushes reached the disk for {len(acknowledged)} forced lines")
        kills = sum(1 for kill, _ in steps if kill)
        if struck < kills:
            raise RuntimeError(f"{kills - struck} of {kills} kills did not strike: the transfer's calls are not "
                               "those the workload names")
        if all(not kill for kill, _ in steps):
            judged = {point: judged.get(point, "between transfers") for point in range(flushes + 1)}
        candidates = sorted(p for p in judged if p <= flushes)
        states = crash_states(epochs, flushes, candidates, points_of(args.points, name), args.subsets, rng)
        images = Images(base, work, epochs)
        rows = {"same": [0] * 8, "other": [0] * 8}
        failures, unmountable = [], []
        state_image = os.path.join(work, "state.img")
        for point, label, kept in states:
            if STOPPED:
                raise RuntimeError("stopped by a signal")
            for where in ("same", "other"):
                images.make(point, kept, state_image)
                if where == "same":
                    with open(os.path.join(disk.fuse, "serve"), "w") as f:
                        f.write(state_image)
                    on = device
                    backing = must(["losetup", "--noheadings", "--list", "--output", "BACK-FILE", on])
                    if backing != os.path.join(disk.fuse, "disk"):
                        raise RuntimeError(f"{on} is no longer the disk server's but {backing!r}")
                else:
                    on = disk.attach(state_image)
                stale = first_difference(state_image, on)
                if stale is not None:
                    raise RuntimeError(f"{on} ({where}) does not show the crash image at byte {stale}")
                problem = disk.mount(on)
                # btrfs gives its files a device number of its own at every mount.
                if not problem and fs != "btrfs" and (os.stat(os.path.join(disk.mountpoint, "queue")).st_dev
                                                      == disk.workload_device) != (where == "same"):
                    disk.unmount(on)
                    raise RuntimeError(f"the image on {on} has not the device number meant ({where})")
                row = rows[where]
                row[0] += 1
                if problem:
                    # The file system's own loss (a torn sector of its metadata):
                    # there is nothing of the transfer's to judge.
                    row[5] += 1
                    unmountable.append((where, point, label, ["does not mount: " + problem.splitlines()[0]]))
                else:
                    try:
                        problems, lost, doubled, malformed, unforced_lost, zeros = judge(
                            args, os.path.join(disk.mountpoint, "queue"), point, acknowledged, source_lines, unforced)
                    finally:
                        disk.unmount(on)
                    row[1] += 1 if problems else 0
                    row[2] += lost
                    row[3] += doubled
                    row[4] += malformed
                    row[6] += unforced_lost
                    row[7] += zeros
                    if problems:
                        failures.append((where, point, f"{label} ({judged[point]})", problems))
                        keep(args, images, f"{name}-{fs}", point, label, kept, where, len(failures))
                if where == "other":
                    disk.detach(on)
        summary = (f"{name}, {fs}: {flushes} flush points ({len(candidates)} judged), {len(acknowledged)} lines acknowledged"
                   f"{f', {len(unforced)} unforced' if unforced else ''}, {len(steps)} transfers ({kills} killed), "
                   f"codes {sorted(set(codes))} (longest transfer {took:.2f} s), {sum(len(e) for e in epochs)} writes logged, "
                   f"workload {workload_seconds:.1f} s, {(time.time() - started) / max(1, 2 * len(states)):.2f} s a mount")
        return name, fs, rows, failures + unmountable, summary, ""
    except Exception as error:  # the run could not be made: say why, fail it
        return name, fs, None, [], "", f"{type(error).__name__}: {error}"
    finally:
        disk.close()


def main():
    if len(sys.argv) == 8 and sys.argv[1] == "writer":
        return writer(*sys.argv[2:])
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("binary")
    parser.add_argument("server")
    parser.add_argument("--filesystems", default=",".join(FILESYSTEMS))
    parser.add_argument("--workloads", default=",".join(WORKLOADS))
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--drain", type=int, default=3)
    parser.add_argument("--points", default="0")
    parser.add_argument("--subsets", type=int, default=3)
    parser.add_argument("--source-lines", type=int, default=3500)
    parser.add_argument("--transfers", type=int, default=4)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--writer-pause", type=float, default=0.002)
    parser.add_argument("--fsyncs-skipped", action="store_true")
    parser.add_argument("--show", type=int, default=5)
    parser.add_argument("--keep", default="")
    args = parser.parse_args()
    filesystems = args.filesystems.split(",")
    unknown = [f for f in filesystems if f not in FILESYSTEMS]
    if unknown:
        parser.error(f"unknown file systems: {', '.join(unknown)}")
    workloads = args.workloads.split(",")
    unknown = [w for w in workloads if w not in WORKLOADS]
    if unknown:
        parser.error(f"unknown workloads: {', '.join(unknown)}")
    try:
        [points_of(args.points, w) for w in workloads]
    except ValueError:
        parser.error(f"--points {args.points}: N, or WORKLOAD=N,... for each workload")
    reason = why_not_here(filesystems)
    if reason:
        print(f"power-cut proof skipped: it {reason}")
        return 77
    if (args.fsyncs_skipped or any(w.startswith("kill") for w in workloads)) and shutil.which("strace") is None:
        print("power-cut proof skipped: it needs strace for its kills and its planted fault")
        return 77
    if shutil.which("unshare") is None:
        print("power-cut proof skipped: it needs unshare (util-linux)")
        return 77
    in_mounts_of_our_own()
    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    work = tempfile.mkdtemp(prefix=f"vorlix-{NAME}.")
    # The images in memory: the host's disk is spared the forced writes of
    # thousands of mounts, and a run is not timed by it.
    must(["mount", "-t", "tmpfs", "-o", "size=16g,mode=0755", f"vorlix-{NAME}", work])
    try:
        binary = os.path.join(work, "vorlix")
        shutil.copy(args.binary, binary)  # a rebuild meanwhile does not change what is proven
        args.binary = binary
        args.server = os.path.abspath(args.server)
        args.forced_writes = forced_writes(binary, work)
        started = time.time()
        jobs = [(name, fs) for name in workloads for fs in filesystems]
        with concurrent.futures.ThreadPoolExecutor(max(1, args.jobs)) as pool:
            results = list(pool.map(lambda job: one_filesystem(args, job[1], job[0], work), jobs))
    finally:
        run(["umount", "-l", work])
        shutil.rmtree(work, ignore_errors=True)
    took = time.time() - started
    failed = False
    print(f"Power cut: workloads {', '.join(workloads)} on {len(filesystems)} file systems, points "
          f"{args.points if args.points != '0' else 'all'}, subsets {args.subsets}, SOURCE of {args.source_lines} lines (kill workloads: "
          f"1000 a transfer and 500), {args.transfers} transfers, drain {args.drain}, seed {args.seed}, "
          f"{args.forced_writes} fsyncs a clean transfer"
          f"{', fsyncs skipped in the workload' if args.fsyncs_skipped else ''}; {took:.0f} s")
    print()
    print("| Workload | File system | Mounted on | Crash states | Failing states | Lost | Doubled | Malformed "
          "| Not mountable | Unforced lines gone (allowed) | Zeros (allowed) |")
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    notes = []
    for name, fs, rows, failures, summary, error in results:
        if error:
            failed = True
            print(f"| {name} | {fs} | - | - | run failed | - | - | - | - | - | - |")
            notes.append(f"{name}, {fs}: the run failed: {error}")
            continue
        notes.append(summary)
        for where, label in (("same", "the same loop device"), ("other", "another loop device")):
            states, failing, lost, doubled, malformed, unmounted, unforced_lost, zeros = rows[where]
            failed |= failing > 0 or unmounted == states
            print(f"| {name} | {fs} ({FILESYSTEMS[fs][2] or 'defaults'}) | {label} | {states} | {failing} | {lost} "
                  f"| {doubled} | {malformed} | {unmounted} | {unforced_lost} | {zeros} |")
        for where, point, label, problems in failures[: args.show]:
            notes.append(f"  {name}, {fs}, {where} device, flush point {point}, {label}: {'; '.join(problems)}")
        if len(failures) > args.show:
            notes.append(f"  ... and {len(failures) - args.show} more failing states")
    print()
    for note in notes:
        print(note)
    if failed:
        print()
        print("A failing state is made again by the same command with --workloads W --filesystems FS --seed "
              f"{args.seed} (the workload's timing differs from run to run, its states with it).")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
