#!/usr/bin/env python3
"""Runs every other test of the build and tells only what a person needs:
one line for each test that was skipped, with the reason it gave, the full
output of each test that failed, and a closing count.

    run_suite.py CTEST BUILD_DIR [CTEST_ARGUMENT...]

The test presets run it as their one test (label "suite") and name the
parallelism in VORLIX_TEST_JOBS; run without it, as by a plain ctest that
runs the other tests itself, it skips. ctest's own lines go to
Testing/Temporary/suite.log in the build folder, every test's output to
Testing/Temporary/suite.xml (JUnit). Further arguments go to that ctest,
such as -R PATTERN for some of the tests."""

import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

SKIPPED = 77


def reason_of(output):
    """The line or lines a skipped test gave for its skip."""
    lines = [line.strip() for line in output.splitlines() if line.strip()]
    # GoogleTest: "FILE:LINE: Skipped", then the message, then "[  SKIPPED ]".
    for index, line in enumerate(lines):
        if line.endswith(": Skipped"):
            message = []
            for following in lines[index + 1:]:
                if following.startswith("[  SKIPPED ]"):
                    break
                message.append(following)
            if message:
                return " ".join(message)
    said = [line for line in lines if re.search(r"skip", line, re.I)]
    if said:
        return " ".join(said)
    return lines[-1] if lines else "(no reason given)"


def main():
    if len(sys.argv) < 3:
        print(__doc__.strip().splitlines()[4].strip(), file=sys.stderr)
        return 2
    ctest, build = sys.argv[1], os.path.abspath(sys.argv[2])
    jobs = os.environ.get("VORLIX_TEST_JOBS", "")
    if not jobs.isdigit():
        print("skipped: the test presets run the suite (cmake --workflow --preset test); plain ctest runs its tests")
        return SKIPPED
    temporary = os.path.join(build, "Testing", "Temporary")
    os.makedirs(temporary, exist_ok=True)
    log = os.path.join(temporary, "suite.log")
    junit = os.path.join(temporary, "suite.xml")
    if os.path.exists(junit):
        os.remove(junit)
    print(f"running the tests, {jobs} at a time (ctest's lines in {log})", flush=True)
    with open(log, "w", encoding="utf-8") as log_file:
        ended = subprocess.run([ctest, "--test-dir", build, "--label-exclude", "^suite$", "--parallel", jobs,
                                "--no-tests=error", "--output-junit", junit,
                                "--test-output-size-passed", "4096", "--test-output-size-failed", "16777216"]
                               + sys.argv[3:],
                               stdout=log_file, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    if not os.path.exists(junit):
        with open(log, encoding="utf-8", errors="replace") as log_file:
            print(log_file.read())
        print(f"ctest ended with {ended.returncode} and ran no test")
        return 1
    cases = ElementTree.parse(junit).getroot().iter("testcase")
    passed, skipped, failed = [], [], []
    for case in cases:
        name = case.get("name")
        output = case.findtext("system-out") or ""
        skip = case.find("skipped")
        failure = case.find("failure")
        if case.get("status") == "disabled":
            skipped.append((name, "disabled"))
        elif skip is not None and skip.get("message", "").startswith("SKIP_"):
            skipped.append((name, reason_of(output)))
        elif skip is not None:
            # Not run for a cause of ctest's own (a required file missing): ctest counts it failed.
            failed.append((name, "not run: " + skip.get("message", ""), output))
        elif failure is not None or case.get("status") != "run":
            failed.append((name, failure.get("message", "") if failure is not None else "", output))
        else:
            passed.append(name)
    for name, reason in skipped:
        print(f"skipped: {name}: {reason}")
    for name, why, output in failed:
        print(f"\n==== FAILED: {name}" + (f" ({why})" if why else ""))
        print(output.rstrip("\n"))
    if failed:
        print("\nfailed: " + " ".join(name for name, _, _ in failed))
    print(f"{len(passed)} passed, {len(failed)} failed, {len(skipped)} skipped")
    return 1 if failed or ended.returncode != 0 else 0


if __name__ == "__main__":
    sys.exit(main())
