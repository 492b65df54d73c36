#!/usr/bin/env python3
"""The transfer across a power cut, on real file systems.

  power_cut.py BINARY DISK_SERVER [--filesystems LIST] [--points N] [--subsets N]
               [--source-lines N] [--transfers N] [--seed N] [--writer-pause SECONDS]
               [--fsyncs-skipped] [--show N] [--keep DIR]

For each file system a fresh image is made and laid out (a DEST of 2 lines, a
SOURCE of --source-lines unique lines) and served by DISK_SERVER
(bench/flush_log_disk.cpp), which logs every write and every cache flush
that reaches it through a loop device with direct I/O. On that disk
--transfers transfers run in a row while a writer appends unique lines to
SOURCE under flock(2) and fsyncs each one, noting outside the disk the
number of flushes the disk had seen when its fsync returned, then pauses
--writer-pause (2 ms).

Then the log is replayed to each flush point (--points N: N of them, spread
evenly; all by default), with the writes pending since that flush kept in
part: none, all, --subsets random subsets, and one write torn inside a
512-byte sector (its sectors before that one new, that sector's first half
new, the rest old). Each such crash image is mounted twice: on the loop
device of the workload (the same device number) and on a second loop
device (another). One transfer recovers, more drain SOURCE to the end, and
the files are held to the rule: every line that was durable at the image (in
the files before the workload, or acknowledged at a flush the image holds)
is in DEST or SOURCE exactly once; every line there is whole and known; no
record is left; every transfer ends, with code 0. An image that the file
system itself cannot mount (a torn sector of its own metadata) has nothing of
the transfer's to judge: it is counted apart, and fails the run only when
no image of that file system mounts.

  --filesystems  comma-separated, of ext4-ordered, ext4-writeback, xfs, btrfs (all)
  --fsyncs-skipped  the workload's transfers run with every fsync and fdatasync
                 answered 0 without being made (strace's inject retval=0): the
                 run must then fail; it shows that the proof catches a transfer
                 that forces nothing
  --keep DIR     the first three failing crash images of each file system are
                 kept in DIR, as they were before the recovery

Prints one Markdown table (file system, mount, states, failing states, lost,
doubled, malformed) and the first failing states, each with how to make it
again. Exits 0 when no state fails, 1 when one does, 2 on wrong usage, 77
when it cannot run here (it needs root, /dev/fuse, /dev/loop-control and the
file systems' tools).
"""
import argparse
import concurrent.futures
import ctypes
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


# --- the writer -------------------------------------------------------------
def writer(source, flushes, acknowledgements, stop, pause):
    """Appends line after line to SOURCE under flock, each forced, until STOP
    exists; after each fsync notes "NUMBER FLUSHES" in ACKNOWLEDGEMENTS."""
    number, pause = 0, float(pause)
    with open(acknowledgements, "w") as acks:
        while not os.path.exists(stop):
            number += 1
            while True:
                descriptor = os.open(source, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
                fcntl.flock(descriptor, fcntl.LOCK_EX)
                try:
                    named = os.stat(source)
                    held = os.fstat(descriptor)
                    if (named.st_dev, named.st_ino) == (held.st_dev, held.st_ino):
                        break
                except FileNotFoundError:
                    pass
                os.close(descriptor)  # a transfer removed the emptied SOURCE meanwhile
            os.write(descriptor, line(b"w", number))
            os.fsync(descriptor)
            with open(flushes) as f:
                seen = int(f.read())
            os.close(descriptor)
            acks.write(f"{number} {seen}\n")
            acks.flush()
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
                copied = os.copy_file_range(s.fileno(), t.fileno(), hole - data, data, data)
                if copied <= 0:
                    raise RuntimeError("copy_file_range copied nothing")
                data += copied


# --- crash states -----------------------------------------------------------
def crash_states(epochs, flushes, points, subsets, rng):
    """(point, label, kept) for the chosen flush points: KEPT lists the indices
    of the pending writes kept, with a torn one as (index, sector)."""
    chosen = list(range(flushes + 1))
    if points and points < len(chosen):
        chosen = sorted({round(i * flushes / (points - 1)) for i in range(points)} if points > 1 else {flushes})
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


def wait_for_acknowledgements(acks, count, writing):
    for _ in range(3000):
        if os.path.exists(acks):
            with open(acks) as f:
                if f.read().count("\n") >= count:
                    return
        if writing.poll() is not None:
            raise RuntimeError(f"the writer ended with code {writing.returncode}")
        time.sleep(0.01)
    raise RuntimeError(f"the writer did not acknowledge {count} lines in 30 s")


def workload(args, disk, device, work):
    """The transfers in a row beside the writer; answers the writer's
    acknowledgements {number: flushes}, the transfers' codes and the log's
    length at the end."""
    queue = os.path.join(disk.mountpoint, "queue")
    stop = os.path.join(work, "stop")
    acks = os.path.join(work, "acknowledgements")
    problem = disk.mount(device)
    if problem:
        raise RuntimeError(f"the laid-out disk does not mount: {problem}")
    disk.workload_device = os.stat(queue).st_dev
    writing = subprocess.Popen([sys.executable, os.path.abspath(__file__), "writer",
                                os.path.join(queue, "source"), os.path.join(disk.fuse, "flushes"), acks, stop,
                                str(args.writer_pause)])
    transfer = [args.binary, "!", "dest", "!", "source"]
    if args.fsyncs_skipped:
        transfer = ["strace", "-f", "-o", "/dev/null", "-e", "inject=fsync,fdatasync:retval=0"] + transfer
    codes, took = [], []
    # Each transfer meets a writer in full swing, whatever the machine's load.
    for number in range(args.transfers):
        wait_for_acknowledgements(acks, (number + 1) * 10, writing)
        started = time.time()
        codes.append(run(transfer, cwd=queue, timeout=TIMEOUT).returncode)
        took.append(time.time() - started)
    wait_for_acknowledgements(acks, (args.transfers + 1) * 10, writing)
    with open(stop, "w"):
        pass
    writing.wait(timeout=60)
    log_end = os.path.getsize(os.path.join(work, "log"))
    disk.unmount(device)
    acknowledged = {}
    with open(acks) as f:
        for entry in f:
            number, flushes = entry.split()
            acknowledged[int(number)] = int(flushes)
    return acknowledged, codes, took, log_end


def judge(args, queue, point, acknowledged, source_lines, written):
    """Recovers and drains; answers (problems, lost, doubled, malformed)."""
    problems = []
    transfer = [args.binary, "!", "dest", "!", "source"]
    rounds = (source_lines + written) // 1000 + 4
    for round_ in range(rounds):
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
    else:
        problems.append(f"SOURCE not drained after {rounds} transfers")
    durable = {(b"d", n) for n in (1, 2)} | {(b"s", n) for n in range(1, source_lines + 1)}
    durable |= {(b"w", n) for n, flushes in acknowledged.items() if flushes <= point}
    known = {b"d": 2, b"s": source_lines, b"w": written}
    counts, malformed = {}, 0
    for name in ("dest", "source"):
        path = os.path.join(queue, name)
        if not os.path.exists(path):
            continue
        with open(path, "rb") as f:
            data = f.read()
        pieces = data.split(b"\n")
        tail = pieces.pop()
        if tail:
            malformed += 1
            problems.append(f"{name} ends in an unterminated line {tail[:40]!r}")
        for piece in pieces:
            match = LINE.match(piece)
            if not match or not 1 <= int(match.group(2)) <= known[match.group(1)]:
                malformed += 1
                if malformed <= 3:
                    problems.append(f"malformed line in {name}: {piece[:60]!r}")
                continue
            key = (match.group(1), int(match.group(2)))
            counts[key] = counts.get(key, 0) + 1
    lost = sum(1 for key in durable if key not in counts)
    doubled = sum(c - 1 for c in counts.values() if c > 1)
    if lost:
        problems.append(f"{lost} durable lines lost")
    if doubled:
        problems.append(f"{doubled} lines doubled")
    left = sorted(set(os.listdir(queue)) - {"dest", "source"})
    if left:
        problems.append(f"left behind: {', '.join(left)}")
    return problems, lost, doubled, malformed


def keep(args, images, fs, point, label, kept, where, count):
    """With --keep DIR, the first failing crash images, as they were before
    the recovery, for a look by hand (mount one with losetup and mount)."""
    if args.keep and count <= 3:
        os.makedirs(args.keep, exist_ok=True)
        name = f"{fs}-point{point}-{label.replace(' ', '-')}-{where}.img"
        images.make(point, kept, os.path.join(args.keep, name))


def one_filesystem(args, fs, base_work):
    work = os.path.join(base_work, fs)
    os.makedirs(work)
    disk = Disk(args.server, work, fs)
    rng = random.Random(args.seed)
    try:
        base = os.path.join(work, "base.img")
        lay_out(fs, base, disk, args.source_lines)
        image = os.path.join(work, "disk.img")
        sparse_copy(base, image)
        log = os.path.join(work, "log")
        disk.serve(image, log)
        device = disk.attach(os.path.join(disk.fuse, "disk"), direct=True)
        dio = must(["losetup", "--noheadings", "--list", "--output", "DIO", device])
        if dio != "1":
            raise RuntimeError(f"{device} does not do direct I/O over the disk server")
        started = time.time()
        acknowledged, codes, took, log_end = workload(args, disk, device, work)
        workload_seconds = time.time() - started
        epochs, flushes = read_log(log, log_end)
        if flushes <= len(acknowledged):
            raise RuntimeError(f"{flushes} cache flushes reached the disk for {len(acknowledged)} forced lines")
        written = max(acknowledged, default=0)
        states = crash_states(epochs, flushes, args.points, args.subsets, rng)
        images = Images(base, work, epochs)
        rows = {"same": [0] * 6, "other": [0] * 6}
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
                        problems, lost, doubled, malformed = judge(args, os.path.join(disk.mountpoint, "queue"), point,
                                                                   acknowledged, args.source_lines, written)
                    finally:
                        disk.unmount(on)
                    row[1] += 1 if problems else 0
                    row[2] += lost
                    row[3] += doubled
                    row[4] += malformed
                    if problems:
                        failures.append((where, point, label, problems))
                        keep(args, images, fs, point, label, kept, where, len(failures))
                if where == "other":
                    disk.detach(on)
        summary = (f"{fs}: {flushes} flush points, {len(acknowledged)} writer lines acknowledged, "
                   f"workload codes {sorted(set(codes))} (longest transfer {max(took):.2f} s), {sum(len(e) for e in epochs)} writes logged, "
                   f"workload {workload_seconds:.1f} s, {(time.time() - started) / max(1, 2 * len(states)):.2f} s a mount")
        return fs, rows, failures + unmountable, summary, ""
    except Exception as error:  # the run could not be made: say why, fail it
        return fs, None, [], "", f"{type(error).__name__}: {error}"
    finally:
        disk.close()


def main():
    if len(sys.argv) == 7 and sys.argv[1] == "writer":
        return writer(*sys.argv[2:])
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("binary")
    parser.add_argument("server")
    parser.add_argument("--filesystems", default=",".join(FILESYSTEMS))
    parser.add_argument("--points", type=int, default=0)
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
    reason = why_not_here(filesystems)
    if reason:
        print(f"power-cut proof skipped: it {reason}")
        return 77
    if args.fsyncs_skipped and shutil.which("strace") is None:
        parser.error("--fsyncs-skipped needs strace")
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
        started = time.time()
        with concurrent.futures.ThreadPoolExecutor(len(filesystems)) as pool:
            results = list(pool.map(lambda fs: one_filesystem(args, fs, work), filesystems))
    finally:
        run(["umount", "-l", work])
        shutil.rmtree(work, ignore_errors=True)
    took = time.time() - started
    failed = False
    print(f"Power cut: {len(filesystems)} file systems, points {args.points or 'all'}, subsets {args.subsets}, "
          f"SOURCE of {args.source_lines} lines, {args.transfers} transfers, seed {args.seed}"
          f"{', fsyncs skipped in the workload' if args.fsyncs_skipped else ''}; {took:.0f} s")
    print()
    print("| File system | Mounted on | Crash states | Failing states | Lost | Doubled | Malformed | Not mountable |")
    print("|---|---|---|---|---|---|---|---|")
    notes = []
    for fs, rows, failures, summary, error in results:
        if error:
            failed = True
            print(f"| {fs} | - | - | run failed | - | - | - | - |")
            notes.append(f"{fs}: the run failed: {error}")
            continue
        notes.append(summary)
        for where, label in (("same", "the same loop device"), ("other", "another loop device")):
            states, failing, lost, doubled, malformed, unmounted = rows[where]
            failed |= failing > 0 or unmounted == states
            print(f"| {fs} ({FILESYSTEMS[fs][2] or 'defaults'}) | {label} | {states} | {failing} | {lost} | {doubled} "
                  f"| {malformed} | {unmounted} |")
        for where, point, label, problems in failures[: args.show]:
            notes.append(f"  {fs}, {where} device, flush point {point}, {label}: {'; '.join(problems)}")
        if len(failures) > args.show:
            notes.append(f"  ... and {len(failures) - args.show} more failing states")
    print()
    for note in notes:
        print(note)
    if failed:
        print()
        print("A failing state is made again by the same command with --filesystems FS --seed "
              f"{args.seed} (the workload's timing differs from run to run, its states with it).")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
