#!/usr/bin/env python3
"""Every line the transfer can say stands in doc/messages.md and in the manual
page with its exact words, so that a person who meets one finds what to do.

    check_messages_documented.py COMPLAINTS_CPP MESSAGES_MD MANUAL_PAGE

The words are read from the texts in complaints.cpp (C string literals,
ISO-8859-1 escapes); doc/messages.md holds each whole line in backquotes,
the file named NAME and the record RECORD, the manual page the words with
the record named "protokoll". Lists each line missing from either and exits
1 then."""

import re
import subprocess
import sys


def texts_of(source):
    """The text of each complaint, by its name, with its literals joined."""
    code = open(source, encoding="ascii").read()
    body = code[code.index("text_of(Complaint complaint)"):]
    body = body[:body.index('return "";')]
    texts = {}
    for name, literals in re.findall(r"case Complaint::(\w+):\s*return\s+((?:\"(?:[^\"\\]|\\.)*\"\s*)+);", body):
        joined = "".join(re.findall(r"\"((?:[^\"\\]|\\.)*)\"", literals))
        text = re.sub(r"\\x([0-9A-Fa-f]{2})", lambda m: chr(int(m.group(1), 16)), joined)
        texts[name] = text
    return texts


def main():
    if len(sys.argv) != 4:
        print(__doc__.strip().splitlines()[3].strip(), file=sys.stderr)
        return 2
    source, messages, page = sys.argv[1:]
    texts = texts_of(source)
    cases = len(re.findall(r"^\s*case Complaint::", open(source, encoding="ascii").read(), re.M))
    if not texts or len(texts) != cases:
        print(f"read {len(texts)} texts of {cases} complaints in {source}", file=sys.stderr)
        return 1
    messages_text = open(messages, encoding="utf-8").read()
    # Rendered wide, so that no line of it is broken or hyphenated.
    page_text = subprocess.run(["groff", "-man", "-Tutf8", "-P-cbou", "-rLL=2000n", page], check=True,
                               capture_output=True, encoding="utf-8").stdout
    missing = 0
    for name, text in texts.items():
        line = "Vorlix: Datei 'NAME'" + text.replace("%s", "RECORD")
        if f"`{line}`" not in messages_text:
            print(f"{messages}: no `{line}` ({name})")
            missing += 1
        words = text.strip().replace("%s", "protokoll")
        if words not in page_text:
            print(f"{page}: no \"{words}\" ({name})")
            missing += 1
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
