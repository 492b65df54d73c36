#!/usr/bin/env python3
"""Every line the transfer can say stands in doc/messages.md and in each
manual page with its exact words, under the journal priority the complaint
table gives it, and so does every cause with its remedy: so that a person
who meets one finds what it means and what to do.

    check_messages_documented.py COMPLAINTS_CPP MESSAGES_MD PAGE...

The table is read from complaints.cpp (its C string literals). doc/messages.md
holds each whole line in backquotes, with NAME, RECORD, LINK, CAUSE and
REMEDY for the parts the program fills in; a page holds it rendered, with
"name", "vermerk"/"record", "verweis"/"link", "ursache"/"cause" and
"abhilfe"/"remedy" (German when the page says "DIAGNOSE"). A line belongs to
the part after the last heading that names its priority ("priority <4>",
"Priorit\u00e4t <4>"). Lists what is missing and exits 1 then."""

import re
import subprocess
import sys

LITERALS = r'((?:"(?:[^"\\]|\\.)*"\s*)+)'
PRIORITIES = {"nothing_moved": "4", "lines_at_risk": "3", "finished_later": "5"}


def joined(literals):
    return "".join(re.findall(r'"((?:[^"\\]|\\.)*)"', literals)).replace('\\"', '"').replace("\\\\", "\\")


def table_of(source):
    """The complaints (name, priority, words, remedy) and the causes (words, remedy)."""
    code = open(source, encoding="ascii").read()
    complaints = [(name, PRIORITIES[outcome], joined(words), joined(remedy))
                  for name, outcome, words, remedy in re.findall(
                      r"\{Complaint::(\w+),\s*Outcome::(\w+),\s*" + LITERALS + r",\s*" + LITERALS + r"\}", code)]
    causes = [(joined(words), joined(remedy))
              for words, remedy in re.findall(r"\{(?:dos::\w+|0),\s*" + LITERALS + r",\s*" + LITERALS + r"\}", code)]
    return complaints, causes


def line_of(name, words, remedy, places):
    """The line as a document shows it, its filled-in parts named by places."""
    detail = places["link"] if name == "foreign_symlink" else places["record"]
    text = f"Vorlix: Datei '{places['name']}'{words} {remedy}"
    return text.replace("%s", detail).replace("%u", places["cause"]).replace("%r", places["remedy"])


def by_priority(text):
    """The text in parts by the priority heading before each part."""
    parts = {}
    pieces = re.split(r"(?:priority|Priorit\u00e4t) <([345])>", text, flags=re.IGNORECASE)
    for priority, piece in zip(pieces[1::2], pieces[2::2]):
        parts[priority] = parts.get(priority, "") + piece
    return parts


def rendered(page):
    # Wide, so that no line of it is broken or hyphenated.
    return subprocess.run(["groff", "-man", "-Tutf8", "-P-cbou", "-rLL=4000n", page], check=True, capture_output=True,
                          encoding="utf-8").stdout


def main():
    if len(sys.argv) < 4:
        print(__doc__.strip().splitlines()[5].strip(), file=sys.stderr)
        return 2
    source, messages, pages = sys.argv[1], sys.argv[2], sys.argv[3:]
    complaints, causes = table_of(source)
    cases = len(re.findall(r"^\s*\w+,\s*//", open(source.replace(".cpp", ".h"), encoding="ascii").read(), re.M))
    if not complaints or len(complaints) != cases or not causes:
        print(f"read {len(complaints)} complaints of {cases} and {len(causes)} causes in {source}", file=sys.stderr)
        return 1
    documents = [(messages, open(messages, encoding="utf-8").read(), "`{}`",
                  dict(name="NAME", record="RECORD", link="LINK", cause="CAUSE", remedy="REMEDY"))]
    for page in pages:
        text = rendered(page)
        german = "\nDIAGNOSE\n" in text
        places = dict(name="name", record="vermerk", link="verweis", cause="ursache", remedy="abhilfe") if german else \
            dict(name="name", record="record", link="link", cause="cause", remedy="remedy")
        documents.append((page, text, "{}", places))
    missing = 0
    for path, text, form, places in documents:
        parts = by_priority(text)
        for name, priority, words, remedy in complaints:
            line = form.format(line_of(name, words, remedy, places))
            if line not in parts.get(priority, ""):
                where = "elsewhere" if line in text else "nowhere"
                print(f"{path}: {line} ({name}) not under priority <{priority}> but {where}")
                missing += 1
        for words, remedy in causes:
            for part in (words, remedy):
                if form.format(part) not in text:
                    print(f"{path}: no cause text {form.format(part)}")
                    missing += 1
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
