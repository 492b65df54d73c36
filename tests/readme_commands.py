#!/usr/bin/env python3
"""README's code blocks hold commands that run as written.

    readme_commands.py README CI_SCRIPT BUILD_DIR

Each line of a ```sh block of README (lines ending in a backslash joined)
is a command. In a scratch folder that holds the sources' files and
`build` for BUILD_DIR, the commands run in order, each with sh, and each
must end with 0. Those that would change the machine, or that are the
build and test run this test belongs to, are left out with the reason; a
command joined by && to one left out runs on its own. The apt-get install
line must name exactly the packages that CI_SCRIPT installs, and a package
file that a left-out command installs must be there once the commands
before it ran."""

import os
import re
import shlex
import subprocess
import sys
import tempfile

# What is left out, by the command's start, and why.
LEFT_OUT = [
    (r"apt-get install ", "installs packages on this machine"),
    (r"apt-get remove ", "removes the package from this machine"),
    (r"cmake --workflow --preset build$", "the build that this test runs in made build/ already"),
    (r"cmake --workflow --preset test$", "the test run that this test is part of"),
    (r"cmake --install build --prefix /usr/local$", "installs into /usr/local (install_into_prefix installs into a scratch prefix)"),
    (r"xargs rm -f < build/install_manifest.txt$", "removes an installation from /usr/local"),
    (r"man vorlix$", "reads the installed manual page (manual_page_renders renders it)"),
]


def commands_of(readme):
    """The commands of the sh blocks, continuation lines joined."""
    commands, block, pending = [], False, ""
    for line in open(readme, encoding="utf-8").read().splitlines():
        if line.strip() == "```sh":
            block = True
        elif line.strip() == "```":
            block = False
        elif block:
            pending += line.strip()
            if pending.endswith("\\"):
                pending = pending[:-1].rstrip() + " "
                continue
            if pending:
                commands.append(pending)
            pending = ""
    return commands


def ci_packages(script):
    text = open(script, encoding="utf-8").read()
    match = re.search(r'^packages="([^"]*)"', text, re.M)
    return set(match.group(1).split()) if match else set()


def left_out(part):
    for pattern, reason in LEFT_OUT:
        if re.match(pattern, part):
            return reason
    return None


def main():
    if len(sys.argv) != 4:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    readme, ci_script, build = sys.argv[1:]
    source = os.path.dirname(os.path.abspath(readme))
    commands = commands_of(readme)
    failures = 0
    apt_lines = 0
    if not commands:
        print(f"{readme}: no ```sh block")
        return 1
    with tempfile.TemporaryDirectory(prefix="readme-commands-") as scratch:
        for name in os.listdir(source):
            if name != "build":
                os.symlink(os.path.join(source, name), os.path.join(scratch, name))
        os.symlink(os.path.abspath(build), os.path.join(scratch, "build"))
        for command in commands:
            parts = command.split(" && ")
            run = []
            for part in parts:
                reason = left_out(part)
                if reason is None:
                    run.append(part)
                    continue
                print(f"left out: {part}: {reason}")
                words = shlex.split(part)
                if words[:2] == ["apt-get", "install"]:
                    named = [word for word in words[2:] if not word.startswith(("-", "./"))]
                    wanted = ci_packages(ci_script)
                    apt_lines += 1 if named else 0
                    if named and set(named) != wanted:
                        print(f"README's apt-get install line and {ci_script} differ: only in README "
                              f"{sorted(set(named) - wanted)}, only in {ci_script} {sorted(wanted - set(named))}")
                        failures += 1
                    for package_file in (word for word in words[2:] if word.startswith("./")):
                        if not os.path.isfile(os.path.join(scratch, package_file)):
                            print(f"{package_file}, which README installs, is not there")
                            failures += 1
            if not run:
                continue
            line = " && ".join(run)
            ran = subprocess.run(["sh", "-c", line], cwd=scratch, stdin=subprocess.DEVNULL,
                                 capture_output=True, text=True, errors="replace", timeout=300)
            if ran.returncode != 0:
                print(f"FAILED ({ran.returncode}): {line}\n{ran.stdout}{ran.stderr}")
                failures += 1
            else:
                shown = ran.stdout.strip().splitlines()
                print(f"ran: {line}" + (f" -> {shown[0]}" if shown else ""))
    if apt_lines != 1:
        print(f"README has {apt_lines} apt-get install lines of packages, not one")
        failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
