#!/usr/bin/env python3
"""Faults at every system call of a transfer, on real files.

  transfer_sweep.py BINARY FAULT SCENARIO [--every N [--offset K]] [--jobs N] [--other-uid UID]
                    [--writer KIND [--line-bytes N]]

A clean run under `strace -f` lists the transfer's system calls; then, for
each call, a fresh copy of the files is transferred once more with the K-th
call of that NAME hit by `strace -e inject=NAME:...:when=K`, and the end
state is checked.

FAULT
  SIGINT, SIGTERM, SIGHUP, SIGQUIT  the signal at every call after the last handler for
                                    SIGINT, SIGTERM or SIGHUP is installed: code 20,
                                    all or nothing, no file left besides DEST and SOURCE
  EIO                               every call fails with EIO: code 0, all or nothing,
                                    no file left
  SIGKILL                           killed at every call, then one normal transfer:
                                    code 0, nothing lost, doubled or malformed, no file left;
                                    with --writer, a writer appends one line to SOURCE under
                                    a lock between the two (KIND flock: `flock source -c
                                    'echo ... >> source'`; fcntl: a POSIX record lock, by
                                    bench/transfer_lines.py), of 31 bytes or --line-bytes:
                                    the line must then be in DEST or SOURCE once, behind all
                                    of SOURCE's lines
  tamper-KIND                       killed at every call that leaves a file beside SOURCE
                                    (the transfer's record), the record then tampered with,
                                    then three normal transfers: no other file changes, DEST
                                    gains nothing but lines of SOURCE, nothing is lost (lines
                                    may be doubled, SOURCE may be held back). KIND: bytes
                                    (16 bytes spread over the record flipped, one at a time;
                                    4 with --every above 1),
                                    truncated, owner (needs --other-uid), dest-replaced (DEST
                                    renamed away and a copy of it put in its place), symlink
                                    (the record replaced by a symlink to a third file)

SCENARIO
  keep    DEST of 2 lines, SOURCE of 1500 lines (500 stay in SOURCE)
  remove  DEST of 2 lines, SOURCE of 500 lines (SOURCE goes)
  create  no DEST, SOURCE of 500 lines
  keep300 DEST of 2 lines, SOURCE of 1300 lines (300 stay in SOURCE)
  short   DEST "d1 d2", SOURCE "s1" to "s1300" (300 stay in SOURCE)
  few     DEST "d1 d2", SOURCE "s1 s2 s3" (fewer bytes move than the transfer writes
          over the part it cuts)
  create-few  no DEST, SOURCE "s1 s2 s3"

  transfer_sweep.py lay-out SCENARIO DIR           makes DIR holding the scenario's files
  transfer_sweep.py check SCENARIO DIR [MOVED,...]  checks DIR's end state as the sweeps do
  transfer_sweep.py points BINARY FAULT SCENARIO  lists the points ("NAME K" a line) of a clean trace,
                                                  made in a folder under TMPDIR

--every N takes every N-th point only (a short run), from the point
--offset K on (0 by default: the first). Prints one summary line
"FAULT SCENARIO: points=N failed=N median=T ms" and a line for each failed
point with the command that shows it; exits 1 when a point failed.
"""
import argparse
import concurrent.futures
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

SIGNALS = {"SIGINT", "SIGTERM", "SIGHUP", "SIGQUIT"}
HANDLED = ("SIGINT", "SIGTERM", "SIGHUP")
TIMEOUT = 30
CALL = re.compile(r"^(?:\d+\s+)?([a-z_][a-z0-9_]*)\((.*)")


def numbered(tag, count):
    return "".join(f"{tag} {n:07d} line of a queue file\n" for n in range(1, count + 1)).encode()


SCENARIOS = {
    "keep": (numbered("d", 2), numbered("r", 1500)),
    "remove": (numbered("d", 2), numbered("r", 500)),
    "create": (None, numbered("r", 500)),
    "short": (b"d1\nd2\n", b"".join(b"s%d\n" % n for n in range(1, 1301))),
    "few": (b"d1\nd2\n", b"s1\ns2\ns3\n"),
    "create-few": (None, b"s1\ns2\ns3\n"),
}
# The shell commands that lay out each scenario, for the reproducers.
LAYOUTS = {
    "keep": "seq -f 'd %07g line of a queue file' 1 2 > dest; seq -f 'r %07g line of a queue file' 1 1500 > source",
    "remove": "seq -f 'd %07g line of a queue file' 1 2 > dest; seq -f 'r %07g line of a queue file' 1 500 > source",
    "create": "seq -f 'r %07g line of a queue file' 1 500 > source",
    "short": "printf 'd1\\nd2\\n' > dest; seq -f 's%g' 1 1300 > source",
    "few": "printf 'd1\\nd2\\n' > dest; printf 's1\\ns2\\ns3\\n' > source",
    "create-few": "printf 's1\\ns2\\ns3\\n' > source",
}
WRITERS = ("flock", "fcntl")
LINES_PY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "transfer_lines.py")


def written_line(size):
    """The one line that a writer appends to SOURCE between a killed transfer
    and the next: "w 0000001 line of a queue file", padded with " xxx..." to
    SIZE bytes, as bench/transfer_lines.py writes it with VORLIX_LINE_BYTES."""
    plain = numbered("w", 1)
    return plain if size <= len(plain) + 1 else plain[:-1] + b" " + b"x" * (size - len(plain) - 1) + b"\n"


def writer_command(kind, size):
    """A command that appends written_line(SIZE) under a lock, short enough to show."""
    plain = numbered("w", 1).decode().strip()
    if kind == "flock":
        padding = f" $(head -c {size - len(plain) - 2} /dev/zero | tr \\\\0 x)" if size > len(plain) + 2 else ""
        return ["flock", "source", "-c", f"echo \"{plain}{padding}\" >> source"]
    sized = ["env", f"VORLIX_LINE_BYTES={size}"] if size > len(plain) + 2 else []
    return sized + ["python3", LINES_PY, "write", "fcntl-per-line", "source", "w", "1"]


def lay_out(directory, scenario):
    dest, source = SCENARIOS[scenario]
    os.makedirs(directory)
    if dest is not None:
        with open(os.path.join(directory, "dest"), "wb") as f:
            f.write(dest)
    with open(os.path.join(directory, "source"), "wb") as f:
        f.write(source)


def run(command, directory):
    started = time.monotonic()
    try:
        code = subprocess.run(command, cwd=directory, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              timeout=TIMEOUT).returncode
    except subprocess.TimeoutExpired:
        code = "hung"
    if isinstance(code, int) and code < 0:
        code = f"killed by signal {-code}"
    return code, (time.monotonic() - started) * 1000


def clean_trace(binary, scenario, base):
    directory = os.path.join(base, "clean")
    lay_out(directory, scenario)
    trace = os.path.join(base, "clean.trace")
    run(["strace", "-f", "-qq", "-o", trace, binary, "!", "dest", "!", "source"], directory)
    calls = []
    with open(trace) as f:
        for text in f:
            match = CALL.match(text)
            if match:
                calls.append((match.group(1), match.group(2)))
    return calls


def installs_handler(name, arguments):
    signal, _, handler = arguments.partition(",")
    return name == "rt_sigaction" and signal.strip() in HANDLED and "sa_handler=0x" in handler


def points(calls, fault):
    """(NAME, K, START-UP) for each call that the fault hits. A signal hits
    the calls after the last handler for SIGINT, SIGTERM or SIGHUP is
    installed. START-UP marks the calls up to that installation (the C
    library's start and the program's handlers): a failure there may end the
    program with the code of a failed start, but must still leave all or
    nothing."""
    installs = [i for i, call in enumerate(calls) if installs_handler(*call)]
    last_install = installs[-1] if installs else -1
    first = last_install + 1 if fault in SIGNALS else 0
    counted, chosen = {}, []
    for index, (name, _) in enumerate(calls):
        counted[name] = counted.get(name, 0) + 1
        if index >= first and name not in ("execve", "exit_group", "exit"):
            chosen.append((name, counted[name], index <= last_install))
    return chosen


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def empty_removed_source(directory, name):
    """An emptied SOURCE that a kill left under its hidden name between its
    rename and the removal of that name holds no line; the next transfer of
    SOURCE removes it."""
    return name.startswith(".vorlix-removed-") and os.path.getsize(os.path.join(directory, name)) == 0


def all_or_nothing(directory, scenario, moved_counts, appended=b""):
    """What is wrong with the end state, or "" when it is one the transfer may leave.
    APPENDED is what a writer added to SOURCE: it belongs behind SOURCE's lines."""
    dest0, source0 = SCENARIOS[scenario]
    source0 += appended
    names = sorted(os.listdir(directory))
    leftovers = [n for n in names if n not in ("dest", "source") and not empty_removed_source(directory, n)]
    if leftovers:
        return "left behind: " + " ".join(leftovers)
    dest, source = read(os.path.join(directory, "dest")), read(os.path.join(directory, "source"))
    old = dest0 or b""
    if dest is None:
        dest = b""
        if dest0 is not None:
            return "DEST is gone"
    if not dest.startswith(old):
        return "DEST lost its old content"
    moved = dest[len(old):]
    if moved and not moved.endswith(b"\n"):
        return "DEST ends in a half line"
    rest = source if source is not None else b""
    if moved + rest != source0:
        gained, held = moved.count(b"\n"), rest.count(b"\n")
        found = ""
        if appended:
            times = (moved + rest).count(appended)
            found = f"; the writer's line is there {times} times" if times != 1 else "; the writer's line once"
        return f"DEST gained {gained} lines and SOURCE holds {held}: lines lost, doubled or out of order{found}"
    lines = moved.count(b"\n")
    if lines not in moved_counts:
        return f"{lines} lines moved, allowed {sorted(moved_counts)}"
    return ""


def injected(binary, name, k, injection):
    return ["strace", "-f", "-qq", "-o", "/dev/null", "-e", f"trace={name}", "-e",
            f"inject={name}:{injection}:when={k}", binary, "!", "dest", "!", "source"]


def record_of(directory):
    names = [n for n in os.listdir(directory) if n not in ("dest", "source", "bystander")]
    return os.path.join(directory, names[0]) if len(names) == 1 else None


def tamper(directory, kind, other_uid, variant, variants, third):
    """Tampers with the record; answers the files that must not change."""
    record = record_of(directory)
    if kind == "bytes":
        data = bytearray(read(record))
        if not data:
            return []
        offset = variant * (len(data) - 1) // (variants - 1) if len(data) > 1 and variants > 1 else 0
        data[offset] ^= 0x5A
        with open(record, "r+b") as f:
            f.write(bytes(data))
    elif kind == "truncated":
        os.truncate(record, os.path.getsize(record) // 2)
    elif kind == "owner":
        os.chown(record, other_uid, other_uid)
    elif kind == "dest-replaced":
        dest = os.path.join(directory, "dest")
        aside = os.path.join(os.path.dirname(directory), os.path.basename(directory) + ".old-dest")
        if os.path.exists(dest):
            os.rename(dest, aside)
            shutil.copyfile(aside, dest)
            return [aside]
    elif kind == "symlink":
        os.remove(record)
        os.symlink(third, record)
    return []


def tamper_check(directory, untouched, before, third, third_bytes):
    for path, data in zip(untouched, before):
        if read(path) != data:
            return f"{path} changed"
    if read(third) != third_bytes:
        return "the third file changed"
    bystander = read(os.path.join(directory, "bystander"))
    if bystander != b"not to be touched\n":
        return "a bystander in SOURCE's folder changed"
    return ""


def lines_of(*datas):
    found = []
    for data in datas:
        if data:
            found.extend(data.splitlines(keepends=True))
    return found


def one_point(args, base, index, name, k, start_up):
    directory = os.path.join(base, f"p{index}")
    lay_out(directory, args.scenario)
    fault = args.fault
    if fault in SIGNALS or fault == "EIO":
        injection = f"signal={fault}" if fault in SIGNALS else "error=EIO"
        command = injected(args.binary, name, k, injection)
        code, took = run(command, directory)
        expected = 20 if fault in SIGNALS else 0
        moved = {0, min(1000, SCENARIOS[args.scenario][1].count(b"\n"))}
        problem = "" if code == expected or start_up else f"code {code}, not {expected}"
        problem = problem or all_or_nothing(directory, args.scenario, moved)
        if problem.startswith("left behind"):
            run([args.binary, "!", "dest", "!", "source"], directory)
            later = all_or_nothing(directory, args.scenario, range(0, 100000))
            problem += f" (after the next transfer: {later or 'repaired'})"
        return problem, took, command
    command = injected(args.binary, name, k, "signal=SIGKILL")
    if fault == "SIGKILL":
        killed, _ = run(command, directory)
        problem, appended = "", b""
        if args.writer:
            # Else the writer would meet no crash at all: the point would prove nothing.
            problem = "" if killed == "killed by signal 9" else f"the killed run: code {killed}, not killed"
            writer = writer_command(args.writer, args.line_bytes)
            code, _ = run(writer, directory)
            problem = problem or ("" if code == 0 else f"the writer: code {code}")
            appended = written_line(args.line_bytes)
            command = command + [";"] + [shell_word(w) for w in writer]
        transfer = [args.binary, "!", "dest", "!", "source"]
        code, took = run(transfer, directory)
        problem = problem or ("" if code == 0 else f"the next transfer: code {code}")
        problem = problem or all_or_nothing(directory, args.scenario, range(0, 100000), appended)
        return problem, took, command + ([";"] + transfer if args.writer else [])
    return tamper_point(args, base, directory, command)


def shell_word(word):
    if re.fullmatch(r"[\w./=:!,-]+", word):
        return word
    if not re.search(r"[\"$`\\]", word):
        return f'"{word}"'
    return "'" + word.replace("'", "'\\''") + "'"


def tamper_point(args, base, directory, command):
    kind = args.fault[len("tamper-"):]
    with open(os.path.join(directory, "bystander"), "wb") as f:
        f.write(b"not to be touched\n")
    run(command, directory)
    if record_of(directory) is None:
        return None, 0, command  # this kill left no record: not a point of this sweep
    third = os.path.join(base, os.path.basename(directory) + ".third")
    third_bytes = b"a third file, owned by someone else\n"
    problems, times = [], []
    # Sixteen bytes flipped one at a time; four in a short run.
    variants = (16 if args.every == 1 else 4) if kind == "bytes" else 1
    for variant in range(variants):
        if variant:
            shutil.rmtree(directory)
            lay_out(directory, args.scenario)
            with open(os.path.join(directory, "bystander"), "wb") as f:
                f.write(b"not to be touched\n")
            run(command, directory)
        with open(third, "wb") as f:
            f.write(third_bytes)
        untouched = tamper(directory, kind, args.other_uid, variant, variants, third)
        before = [read(p) for p in untouched]
        dest_before = read(os.path.join(directory, "dest")) or b""
        for _ in range(3):
            code, took = run([args.binary, "!", "dest", "!", "source"], directory)
            times.append(took)
            if code != 0:
                problems.append(f"variant {variant}: code {code}")
        problem = tamper_check(directory, untouched, before, third, third_bytes)
        dest = read(os.path.join(directory, "dest")) or b""
        source0 = SCENARIOS[args.scenario][1]
        if not problem and not dest.startswith(dest_before):
            problem = "DEST lost bytes it held"
        if not problem:
            gained = dest[len(dest_before):].splitlines(keepends=True)
            strangers = [g for g in gained if g not in set(source0.splitlines(keepends=True))]
            if strangers:
                problem = f"DEST gained {len(strangers)} lines that are not lines of SOURCE"
        if not problem:
            present = set(lines_of(dest, read(os.path.join(directory, "source")), *before))
            lost = [line for line in source0.splitlines(keepends=True) if line not in present]
            if lost:
                problem = f"{len(lost)} lines lost"
        if problem:
            problems.append(f"variant {variant}: {problem}")
    return "; ".join(problems), statistics.median(times), command


def helper(arguments):
    """lay-out SCENARIO DIR, check SCENARIO DIR [MOVED,...] or points BINARY
    FAULT SCENARIO: the sweeps' layout, end-state check and points for the
    shell's own cases (a full disk, a size limit, a shared volume)."""
    if len(arguments) == 3 and arguments[0] == "lay-out":
        lay_out(arguments[2], arguments[1])
        return 0
    if len(arguments) in (3, 4) and arguments[0] == "check":
        moved = {int(n) for n in arguments[3].split(",")} if len(arguments) == 4 else range(0, 100000)
        problem = all_or_nothing(arguments[2], arguments[1], moved)
        print(problem or "all or nothing")
        return 1 if problem else 0
    if len(arguments) == 4 and arguments[0] == "points":
        base = tempfile.mkdtemp(prefix="vorlix-points.")
        try:
            for name, k, _ in points(clean_trace(os.path.abspath(arguments[1]), arguments[3], base), arguments[2]):
                print(name, k)
        finally:
            shutil.rmtree(base, ignore_errors=True)
        return 0
    return None


def main():
    if len(sys.argv) > 1 and sys.argv[1] in ("lay-out", "check", "points"):
        answer = helper(sys.argv[1:])
        if answer is not None:
            return answer
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("binary")
    parser.add_argument("fault")
    parser.add_argument("scenario", choices=sorted(SCENARIOS))
    parser.add_argument("--every", type=int, default=1)
    parser.add_argument("--offset", type=int, default=0)
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--other-uid", type=int, default=None)
    parser.add_argument("--writer", choices=WRITERS, default=None)
    parser.add_argument("--line-bytes", type=int, default=31)
    args = parser.parse_args()
    args.binary = os.path.abspath(args.binary)
    if args.fault == "tamper-owner" and args.other_uid is None:
        parser.error("tamper-owner needs --other-uid")
    if args.writer and args.fault != "SIGKILL":
        parser.error("--writer goes with SIGKILL")
    base = tempfile.mkdtemp(prefix="vorlix-sweep.")
    try:
        fault_kind = "SIGKILL" if args.fault.startswith("tamper-") else args.fault
        chosen = points(clean_trace(args.binary, args.scenario, base), fault_kind)[args.offset :: args.every]
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            results = list(pool.map(lambda p: one_point(args, base, p[0], *p[1]), enumerate(chosen)))
    finally:
        shutil.rmtree(base, ignore_errors=True)
    hit = [(point, r) for point, r in zip(chosen, results) if r[0] is not None]
    failed = [(point, r) for point, r in hit if r[0]]
    times = [r[1] for _, r in hit if r[1]]
    median = f"{statistics.median(times):.1f}" if times else "-"
    start_up = sum(1 for point, _ in hit if point[2])
    writer = f" writer={args.writer} line={args.line_bytes}" if args.writer else ""
    print(f"{args.fault}{writer} {args.scenario}: points={len(hit)} failed={len(failed)} median={median} ms"
          f" start-up={start_up}")
    if failed:
        print(f"  (each in an empty folder laid out by: {LAYOUTS[args.scenario]})")
    shown = int(os.environ.get("VORLIX_SHOW", "10"))
    for (name, k, _), (problem, _, command) in failed[:shown]:
        print(f"  {name}#{k}: {problem}  [{' '.join(command)}]")
    if len(failed) > shown:
        print(f"  ... and {len(failed) - shown} more")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
