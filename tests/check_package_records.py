#!/usr/bin/python3
"""What a Debian package carries besides the program, read strictly.

check_package_records.py DEB UNPACKED_ROOT LICENSE SOURCE_DATE_EPOCH

- usr/share/doc/vorlix/copyright parses as Debian's machine-readable format,
  gives every file to the authors under Expat, and its Expat text is the
  text of LICENSE;
- usr/share/doc/vorlix/changelog.gz parses as a Debian changelog whose latest
  entry is the package's version and maintainer;
- every time stamp in the package (ar members, the gzip headers of its
  archives, the archive members) is SOURCE_DATE_EPOCH, and every owner root.
"""
import gzip
import io
import subprocess
import sys
import tarfile

from debian import changelog, copyright

AUTHORS = "Die Autoren der Vorlix-Werkzeuge"
failures = []


def fail(message):
    failures.append(message)


def control_field(deb, name):
    return subprocess.run(["dpkg-deb", "-f", deb, name], check=True,
                          capture_output=True, text=True).stdout.strip()


def check_copyright(root, license_path):
    with open(f"{root}/usr/share/doc/vorlix/copyright", encoding="utf-8") as record:
        parsed = copyright.Copyright(record, strict=True)
    files = parsed.find_files_paragraph("src/front/main.cpp")
    if files is None or files.license.synopsis != "Expat":
        fail("copyright: the sources are not under Expat")
    elif AUTHORS not in files.copyright:
        fail(f"copyright: the sources' copyright does not name {AUTHORS}")
    licences = [p for p in parsed.all_license_paragraphs() if p.license.synopsis == "Expat"]
    if len(licences) != 1:
        fail("copyright: no single stand-alone Expat paragraph")
        return
    with open(license_path, encoding="utf-8") as licence_file:
        licence = licence_file.read()
    body = licence[licence.index("Permission"):].strip()
    if licences[0].license.text.strip() != body:
        fail("copyright: its Expat text is not the text of LICENSE")
    if "Copyright (c) " not in licence or AUTHORS not in licence:
        fail(f"LICENSE does not give the copyright to {AUTHORS}")


def check_changelog(deb, root):
    with gzip.open(f"{root}/usr/share/doc/vorlix/changelog.gz", "rt", encoding="utf-8") as record:
        parsed = changelog.Changelog(record, strict=True)
    if parsed.package != "vorlix":
        fail(f"changelog: package {parsed.package}")
    if str(parsed.version) != control_field(deb, "Version"):
        fail(f"changelog: latest version {parsed.version}, the package's {control_field(deb, 'Version')}")
    if parsed.author != control_field(deb, "Maintainer"):
        fail(f"changelog: latest entry by {parsed.author}, not the maintainer")


def check_archive_members(name, data, epoch):
    if data[:2] == b"\x1f\x8b" and int.from_bytes(data[4:8], "little") not in (0, epoch):
        fail(f"{name}: a gzip time stamp")
    with tarfile.open(fileobj=io.BytesIO(data)) as archive:
        for member in archive.getmembers():
            if member.mtime != epoch:
                fail(f"{name}: {member.name} dated {member.mtime}, not {epoch}")
            if (member.uid, member.gid, member.uname, member.gname) != (0, 0, "root", "root"):
                fail(f"{name}: {member.name} owned by {member.uname}/{member.gname}")


def check_time_stamps(deb, epoch):
    with open(deb, "rb") as package:
        data = package.read()
    if not data.startswith(b"!<arch>\n"):
        fail("not an ar archive")
        return
    offset = 8
    while offset + 60 <= len(data):
        header = data[offset:offset + 60]
        name = header[0:16].decode().strip().rstrip("/")
        mtime = int(header[16:28].decode().strip() or 0)
        size = int(header[48:58].decode().strip())
        member = data[offset + 60:offset + 60 + size]
        if mtime != epoch:
            fail(f"{name}: ar member dated {mtime}, not {epoch}")
        if name.startswith(("control.tar", "data.tar")):
            check_archive_members(name, member, epoch)
        offset += 60 + size + (size % 2)


def main():
    deb, root, license_path, epoch = sys.argv[1:5]
    check_copyright(root, license_path)
    check_changelog(deb, root)
    check_time_stamps(deb, int(epoch))
    for message in failures:
        print(message, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
