#!/usr/bin/env python3
"""What waiting for the locks costs: transfers of one queue pair started at
once, and transfers beside a writer that takes the lock again the moment it
lets go, each against the floor measured in the same run.

  bench/transfer_contention.py BINARY [--earlier [NAME=]BINARY]... [--rounds N]
                               [--counts 1,2,4,8,16] [--writer-transfers N]
                               [--steady] [--own-disk MB]

N transfers released at one moment into one DEST from one SOURCE that holds
N x 1000 + 500 lines, so that each moves 1000 and none empties SOURCE: they
can only take turns, and the floor of the slowest is N x the time of one
transfer alone (the N = 1 row of the same binary, in the same run). Each
transfer's time runs from the release to its end. The median and the
slowest transfer (the median over the rounds of each round's slowest, and
the slowest of all) are given against that floor.

The writer rows: a writer that opens SOURCE, takes flock, appends a line,
forces it and closes, over and over without a pause ("per line"), or keeps
SOURCE open and locks, writes, forces and unlocks ("kept open"); transfers
run back to back beside it, each timed, against a transfer alone.

The queue rows: --queue-transfers transfers of 1000 lines each, N at once
(in batches of N started together on a SOURCE of N x 1000 + 500 lines),
against the same binary's serial run (N = 1, one after another): the
drain's time (the batches' times added up) against the serial one, each
transfer's median, 90th percentile and slowest time against the serial
median, and the CPU time (user and system) per transfer. Then N transfers
released at once on a SOURCE whose rest is large (--big-rest MB behind the
N x 1000 lines), so that each takes some 100 ms: every one must move its
lines, none may give up ("gesperrt").

With --earlier (given once or more, each binary under its NAME, else
"earlier") the binaries alternate within each round, their order turning
from round to round, so that the machine's load meets all alike; each
round's queue rows are printed too, against that round's serial run of the
same binary, so that a round the machine disturbed shows as such. --rounds 0
leaves out the rows of N released at once, --queue-rounds 0 the queue rows,
--writer-transfers 0 the writer rows. With --steady the queue rows keep N
running on one SOURCE of all the queue's lines, a new transfer started the
moment one ends (the serial row one after another on such a SOURCE), so
that a waiter meets newcomers, not only those released with it; the large
queue then keeps --big-count running over --big-transfers transfers. Every line is unique (transfer_lines.py),
and each round counts lost, doubled and malformed lines; the run exits 1
when any is not 0 or a transfer fails or hangs.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import transfer_lines  # noqa: E402

TIMEOUT = 30.0


def write_lines(path, tag, first, last):
    with open(path, "wb") as f:
        f.write(b"".join(transfer_lines.line(tag, n) for n in range(first, last + 1)))


def check(expected, names):
    """lost + doubled + malformed over the files, by transfer_lines' check."""
    result = subprocess.run([sys.executable, os.path.join(HERE, "transfer_lines.py"), "check", expected, *names],
                            capture_output=True, text=True)
    counts = dict(item.split("=") for item in result.stdout.split())
    return int(counts["lost"]) + int(counts["doubled"]) + int(counts["malformed"])


def released_at_once(binary, count, directory):
    """Starts COUNT transfers of DEST and SOURCE in DIRECTORY, each held at a
    pipe until all are forked; answers each one's seconds from the release
    to its end, and whether all ended with code 0 in time."""
    gate_read, gate_write = os.pipe()
    children = []
    for _ in range(count):
        pid = os.fork()
        if pid == 0:
            os.close(gate_write)
            os.chdir(directory)
            os.read(gate_read, 1)
            null = os.open(os.devnull, os.O_RDWR)
            for descriptor in (0, 1, 2):
                os.dup2(null, descriptor)
            os.execv(binary, [binary, "!", "dest", "!", "source"])
        children.append(pid)
    os.close(gate_read)
    time.sleep(0.02)
    released = time.monotonic()
    os.write(gate_write, b"g" * count)
    os.close(gate_write)
    times, ok = [], True
    waiting = set(children)
    while waiting:
        pid, status = os.waitpid(-1, os.WNOHANG)
        if pid == 0:
            if time.monotonic() - released > TIMEOUT:
                for child in waiting:
                    os.kill(child, 9)
                ok = False
            time.sleep(0.0001)
            continue
        waiting.discard(pid)
        times.append(time.monotonic() - released)
        ok = ok and os.waitstatus_to_exitcode(status) == 0
    return times, ok


def one_transfer(binary, directory):
    started = time.monotonic()
    code = subprocess.run([binary, "!", "dest", "!", "source"], cwd=directory, stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=TIMEOUT).returncode
    return time.monotonic() - started, code == 0


def fresh(work, name):
    directory = os.path.join(work, name)
    shutil.rmtree(directory, ignore_errors=True)
    os.mkdir(directory)
    return directory


def at_once_round(binary, count, work):
    directory = fresh(work, "at-once")
    size = count * 1000 + 500
    write_lines(os.path.join(directory, "source"), "r", 1, size)
    write_lines(os.path.join(directory, "dest"), "d", 1, 2)
    times, ok = released_at_once(binary, count, directory)
    bad = check(f"d=2,r={size}", [os.path.join(directory, n) for n in ("dest", "source")])
    return times, ok and bad == 0


def writer_round(binary, how, transfers, work):
    """Transfers back to back beside a tight-loop writer; answers their times."""
    directory = fresh(work, "writer")
    source = os.path.join(directory, "source")
    write_lines(source, "p", 1, 100)
    stop = os.path.join(directory, "stop")
    environment = dict(os.environ, VORLIX_FSYNC="1", VORLIX_PACE="0")
    writer = subprocess.Popen([sys.executable, os.path.join(HERE, "transfer_lines.py"), "write", f"flock-{how}",
                               source, "w", "0", stop], stdout=subprocess.PIPE, text=True, env=environment)
    while os.path.getsize(source) <= 100 * len(transfer_lines.line("p", 1)):
        time.sleep(0.001)
    times, ok = [], True
    for _ in range(transfers):
        took, fine = one_transfer(binary, directory)
        times.append(took)
        ok = ok and fine
    open(stop, "w").close()
    written = int(writer.communicate()[0])
    while os.path.exists(source) and os.path.getsize(source) > 0:
        _, fine = one_transfer(binary, directory)
        ok = ok and fine
    bad = check(f"p=100,w={written}", [os.path.join(directory, n) for n in ("dest", "source")])
    return times, ok and bad == 0


def spawn(binary, directory, error_name):
    """Starts one transfer of DIRECTORY's pair, its standard error into a file."""
    null = os.open(os.devnull, os.O_RDWR)
    error = os.open(error_name, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    try:
        return os.posix_spawn(binary, [binary, "!", os.path.join(directory, "dest"), "!",
                                       os.path.join(directory, "source")], os.environ,
                              file_actions=[(os.POSIX_SPAWN_DUP2, null, 0), (os.POSIX_SPAWN_DUP2, null, 1),
                                            (os.POSIX_SPAWN_DUP2, error, 2)])
    finally:
        os.close(null)
        os.close(error)


def queue_round(binary, count, transfers, work, rest_megabytes=0, at_once=False):
    """TRANSFERS transfers of one queue, COUNT running at once (all released
    together when AT_ONCE), SOURCE holding 500 lines more than they move
    and REST_MEGABYTES behind them; answers each one's seconds, the drain's
    seconds, the CPU seconds of all, how many did not move (a code other
    than 0 or a line on standard error), and whether every line is there once."""
    directory = fresh(work, "queue")
    source = os.path.join(directory, "source")
    rest_lines = rest_megabytes * 1000000 // len(transfer_lines.line("z", 1))
    write_lines(source, "r", 1, transfers * 1000 + 500)
    if rest_lines:
        with open(source, "ab") as f:
            f.write(b"".join(transfer_lines.line("z", n) for n in range(1, rest_lines + 1)))
    write_lines(os.path.join(directory, "dest"), "d", 1, 2)
    started = {}
    times, cpu, not_moved, next_one = [], 0.0, 0, 0
    began = time.monotonic()
    while next_one < transfers or started:
        while next_one < transfers and (at_once or len(started) < count):
            pid = spawn(binary, directory, os.path.join(directory, f"error.{next_one}"))
            started[pid] = (time.monotonic(), next_one)
            next_one += 1
        pid, status, usage = os.wait4(-1, 0)
        ended = time.monotonic()
        start, number = started.pop(pid)
        times.append(ended - start)
        cpu += usage.ru_utime + usage.ru_stime
        error_name = os.path.join(directory, f"error.{number}")
        if os.waitstatus_to_exitcode(status) != 0 or os.path.getsize(error_name) > 0:
            not_moved += 1
        os.unlink(error_name)
    drain = time.monotonic() - began
    expected = f"d=2,r={transfers * 1000 + 500}" + (f",z={rest_lines}" if rest_lines else "")
    bad = check(expected, [os.path.join(directory, n) for n in ("dest", "source")])
    return times, drain, cpu, not_moved, bad == 0


def own_disk(megabytes):
    """An ext4 of MEGABYTES on a loop device over a file in /dev/shm, mounted
    in a directory of its own: the runs' forced writes then meet no other
    work's on the machine's disks. Answers its parts, or None with a line."""
    if os.geteuid() != 0 or not os.path.isdir("/dev/shm") or shutil.which("mkfs.ext4") is None:
        print("--own-disk needs root, /dev/shm, losetup and mkfs.ext4", file=sys.stderr)
        return None
    handle, image = tempfile.mkstemp(prefix="vorlix-contention.", suffix=".img", dir="/dev/shm")
    os.close(handle)
    disk = {"image": image, "mount": tempfile.mkdtemp(prefix="vorlix-contention-disk.")}
    os.truncate(disk["image"], megabytes * 1024 * 1024)
    made = subprocess.run(["mkfs.ext4", "-q", "-F", disk["image"]], capture_output=True, text=True)
    loop = subprocess.run(["losetup", "-f", "--show", disk["image"]], capture_output=True, text=True)
    disk["loop"] = loop.stdout.strip()
    if made.returncode != 0 or loop.returncode != 0 or \
            subprocess.run(["mount", disk["loop"], disk["mount"]]).returncode != 0:
        print(f"the own disk could not be made: {made.stderr}{loop.stderr}", file=sys.stderr)
        let_go_of_disk(disk)
        return None
    disk["mounted"] = True
    return disk


def let_go_of_disk(disk):
    if disk.get("mounted"):
        subprocess.run(["umount", disk["mount"]])
    if disk.get("loop"):
        subprocess.run(["losetup", "-d", disk["loop"]])
    os.rmdir(disk["mount"])
    os.unlink(disk["image"])


def turned(names, round_number):
    """The binaries' order in ROUND_NUMBER: each round starts with the next one."""
    turn = round_number % len(names)
    return names[turn:] + names[:turn]


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


def alone_round(binary, transfers, work):
    directory = fresh(work, "alone")
    write_lines(os.path.join(directory, "source"), "r", 1, transfers * 1000 + 500)
    write_lines(os.path.join(directory, "dest"), "d", 1, 2)
    times, ok = [], True
    for _ in range(transfers):
        took, fine = one_transfer(binary, directory)
        times.append(took)
        ok = ok and fine
    return times, ok


def ms(seconds):
    return f"{seconds * 1000:.1f} ms"


def heading(*columns):
    print()
    print("| " + " | ".join(columns) + " |")
    print("|" + "---|" * len(columns))


SPREAD = ("Median / p90 / slowest", "Median / serial median", "Slowest / serial median")


def spread(times, serial_times):
    """The cells of SPREAD: the times, and the median and slowest against the serial median."""
    serial_median = statistics.median(serial_times)
    return (f"{ms(statistics.median(times))} / {ms(percentile(times, 0.9))} / {ms(max(times))} "
            f"| {statistics.median(times) / serial_median:.1f} | {max(times) / serial_median:.1f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("binary")
    parser.add_argument("--earlier", action="append", default=[],
                        help="[NAME=]BINARY to measure beside it, alternating; more than once for several")
    parser.add_argument("--rounds", type=int, default=20)
    parser.add_argument("--counts", default="1,2,4,8,16")
    parser.add_argument("--writer-transfers", type=int, default=20)
    parser.add_argument("--queue-transfers", type=int, default=200)
    parser.add_argument("--queue-counts", default="8,16")
    parser.add_argument("--queue-rounds", type=int, default=3)
    parser.add_argument("--steady", action="store_true",
                        help="queue rows with N kept running, a new transfer started as one ends, not in batches")
    parser.add_argument("--own-disk", type=int, default=0, metavar="MB",
                        help="run on an ext4 of MB made for the run on a loop device over /dev/shm (root)")
    parser.add_argument("--big-rest", type=int, default=60, help="MB behind the lines of the large queue")
    parser.add_argument("--big-count", type=int, default=16)
    parser.add_argument("--big-transfers", type=int, default=64, help="the large queue's transfers with --steady")
    args = parser.parse_args()
    counts = [int(c) for c in args.counts.split(",")]
    if 1 not in counts:
        counts.insert(0, 1)
    load_at_start = os.getloadavg()[0]
    disk = own_disk(args.own_disk) if args.own_disk > 0 else None
    if args.own_disk > 0 and disk is None:
        return 1
    work = tempfile.mkdtemp(prefix="vorlix-contention.", dir=disk["mount"] if disk else None)
    try:
        binaries = {"this": os.path.join(work, "vorlix")}
        shutil.copy(args.binary, binaries["this"])
        for earlier in args.earlier:
            name, _, path = earlier.rpartition("=")
            name = name or "earlier"
            binaries[name] = os.path.join(work, f"vorlix-{name}")
            shutil.copy(path, binaries[name])
        at_once = {(b, n): [] for b in binaries for n in counts}
        slowest = {(b, n): [] for b in binaries for n in counts}
        writer_cases = ("per-line", "kept-open")
        beside = {(b, how): [] for b in binaries for how in writer_cases}
        alone = {b: [] for b in binaries}
        failed = []
        for round_number in range(args.rounds):
            order = turned(list(binaries), round_number)
            for count in counts:
                for name in order:
                    times, ok = at_once_round(binaries[name], count, work)
                    at_once[(name, count)].extend(times)
                    slowest[(name, count)].append(max(times))
                    if not ok:
                        failed.append(f"{name}: {count} at once, round {round_number}")
        queue_counts = [1] + [int(c) for c in args.queue_counts.split(",") if c and int(c) != 1]
        queue = {(b, n): {"times": [], "drain": [], "cpu": 0.0, "not_moved": 0, "rounds": []}
                 for b in binaries for n in queue_counts}
        big = {b: {"times": [], "not_moved": 0} for b in binaries}
        for round_number in range(args.queue_rounds):
            order = turned(list(binaries), round_number)
            for count in queue_counts:
                for name in order:
                    row = queue[(name, count)]
                    drained, this_round, round_cpu = 0.0, [], 0.0
                    # Batches of COUNT released together, or COUNT kept running on one SOURCE.
                    batches = [args.queue_transfers] if args.steady else [count] * -(-args.queue_transfers // count)
                    for batch in batches:
                        times, drain, cpu, not_moved, ok = queue_round(binaries[name], count, batch, work,
                                                                       at_once=not args.steady)
                        this_round.extend(times)
                        drained += drain
                        round_cpu += cpu
                        row["not_moved"] += not_moved
                        if not ok:
                            failed.append(f"{name}: a queue {count} at once, round {round_number}")
                    row["times"].extend(this_round)
                    row["cpu"] += round_cpu
                    row["drain"].append(drained)
                    row["rounds"].append((round_number, drained, this_round, round_cpu, os.getloadavg()[0]))
            if args.big_rest > 0:
                for name in order:
                    transfers = args.big_transfers if args.steady else args.big_count
                    times, _, _, not_moved, ok = queue_round(binaries[name], args.big_count, transfers, work,
                                                             args.big_rest, at_once=not args.steady)
                    big[name]["times"].extend(times)
                    big[name]["not_moved"] += not_moved
                    if not ok or not_moved:
                        failed.append(f"{name}: the large queue, round {round_number} ({not_moved} gave up)")
        for name in binaries if args.writer_transfers > 0 else []:
            alone[name] = alone_round(binaries[name], args.writer_transfers, work)[0]
        for how in writer_cases if args.writer_transfers > 0 else []:
            for name in binaries:
                times, ok = writer_round(binaries[name], how, args.writer_transfers, work)
                beside[(name, how)] = times
                if not ok:
                    failed.append(f"{name}: beside a writer {how}")
        df_fields = subprocess.run(["df", "-T", work], capture_output=True, text=True).stdout.split()
        print(f"Waiting for the locks: {args.rounds} rounds, {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}, "
              f"load at the start {load_at_start:.1f}, "
              f"{len(os.sched_getaffinity(0))} of {os.cpu_count()} cores, load at the end {os.getloadavg()[0]:.1f}, "
              f"files on {' '.join(reversed(df_fields[-7:-5]))}")
        if args.rounds > 0:
            heading("Binary", "At once", "Transfers", "One alone", "Floor (N x alone)", "Median",
                    "Slowest, median of rounds", "Slowest of all", "Median / floor", "Slowest / floor")
            for count in counts:
                for name in binaries:
                    one = statistics.median(at_once[(name, 1)])
                    floor = count * one
                    median = statistics.median(at_once[(name, count)])
                    slow = statistics.median(slowest[(name, count)])
                    print(f"| {name} | {count} | {len(at_once[(name, count)])} | {ms(one)} | {ms(floor)} | {ms(median)} "
                          f"| {ms(slow)} | {ms(max(at_once[(name, count)]))} | {median / floor:.2f} "
                          f"| {slow / floor:.2f} |")
        if args.queue_rounds > 0:
            how = "N kept running" if args.steady else "N at once"
            heading("Binary", f"{args.queue_transfers} transfers, {how}", "Drain", "Drain / serial", *SPREAD,
                    "CPU per transfer", "Not moved")
            for count in queue_counts:
                for name in binaries:
                    row, serial = queue[(name, count)], queue[(name, 1)]
                    drain = statistics.median(row["drain"])
                    print(f"| {name} | {count} | {ms(drain)} | {drain / statistics.median(serial['drain']):.2f} "
                          f"| {spread(row['times'], serial['times'])} | {ms(row['cpu'] / len(row['times']))} "
                          f"| {row['not_moved']} |")
            heading("Round", "Load", "Binary", "N", "Drain / that round's serial", *SPREAD, "CPU per transfer")
            for round_number in range(args.queue_rounds):
                for count in queue_counts:
                    for name in binaries:
                        _, drain, times, cpu, load = queue[(name, count)]["rounds"][round_number]
                        _, serial_drain, serial_times, _, _ = queue[(name, 1)]["rounds"][round_number]
                        print(f"| {round_number + 1} | {load:.1f} | {name} | {count} | {drain / serial_drain:.2f} "
                              f"| {spread(times, serial_times)} | {ms(cpu / len(times))} |")
        if args.big_rest > 0 and args.queue_rounds > 0:
            how = "kept running" if args.steady else "at once"
            heading("Binary", f"{args.big_count} {how}, {args.big_rest} MB behind the lines", "Transfers", "Median",
                    "Slowest", "Not moved (gave up)")
            for name in binaries:
                times = big[name]["times"]
                print(f"| {name} | {args.big_count} | {len(times)} | {ms(statistics.median(times))} | {ms(max(times))} "
                      f"| {big[name]['not_moved']} |")
        if args.writer_transfers > 0:
            heading("Binary", "Writer (flock, append, fsync, unlock, again)", "Transfers", "One alone, median", "Median",
                    "Slowest", "Median / alone", "Slowest / alone")
            for how in writer_cases:
                for name in binaries:
                    one = statistics.median(alone[name])
                    times = beside[(name, how)]
                    print(f"| {name} | {how} | {len(times)} | {ms(one)} | {ms(statistics.median(times))} "
                          f"| {ms(max(times))} | {statistics.median(times) / one:.1f} | {max(times) / one:.1f} |")
        for line in failed:
            print(f"FAILED: {line} (lines lost, doubled or malformed, or a transfer failed)", file=sys.stderr)
        return 1 if failed else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)
        if disk:
            let_go_of_disk(disk)


if __name__ == "__main__":
    sys.exit(main())
