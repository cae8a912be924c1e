#!/usr/bin/env python3
"""The third-party notices of a Qt build: every qt_attribution.json of the
qtbase source whose code went into the build, with its licence texts.

  qt-third-party.py QTBASE_SOURCE BUILD_FOLDER OUT.txt

An attribution counts when a file the compiler read (ninja's record of
every object's sources and headers) lies in its folder, or, where it names
its files, is one of them: what the build did not compile is left out.
"""

import json
import os
import subprocess
import sys


def files_read(build):
    out = subprocess.run(["ninja", "-C", build, "-t", "deps"], check=True,
                         capture_output=True, text=True).stdout
    read = set()
    for line in out.splitlines():
        if line.startswith("    "):
            read.add(os.path.normpath(os.path.join(build, line.strip())))
    return read


def attributions(source):
    for folder, dirs, files in os.walk(source):
        dirs[:] = [d for d in dirs if d not in ("tests", "examples", "debian", ".pc")]
        if "qt_attribution.json" not in files:
            continue
        with open(os.path.join(folder, "qt_attribution.json"), encoding="utf-8") as f:
            # Qt's files repeat keys (the last one holds) and break lines
            # inside strings.
            data = json.loads(f.read(), strict=False)
        for entry in data if isinstance(data, list) else [data]:
            yield folder, entry


def words(value):
    """A field that is one text of names, or a list of them."""
    return " ".join(value).split() if isinstance(value, list) else str(value).split()


def lines(value):
    return [l.strip() for l in ("\n".join(value) if isinstance(value, list) else str(value)).splitlines() if l.strip()]


def used(folder, entry, read):
    names = words(entry.get("Files", ""))
    if names:
        return any(os.path.normpath(os.path.join(folder, n)) in read for n in names)
    prefix = folder + os.sep
    return any(p.startswith(prefix) for p in read)


def licence_files(folder, entry):
    names = words(entry.get("LicenseFiles") or entry.get("LicenseFile", ""))
    return [os.path.join(folder, n) for n in names]


def main():
    source, build, out = (os.path.abspath(a) for a in sys.argv[1:4])
    read = files_read(build)
    if not read:
        sys.exit("qt-third-party: ninja recorded no files for %s" % build)
    parts = []
    for folder, entry in sorted(attributions(source), key=lambda e: e[1].get("Name", "").lower()):
        if not used(folder, entry, read):
            continue
        text = [("%s %s" % (entry.get("Name", entry.get("Id", "?")), entry.get("Version", ""))).rstrip()]
        text += ["  " + line for line in lines(entry.get("Copyright", ""))]
        text.append("  Licence: %s (%s)" % (entry.get("License", "?"), entry.get("LicenseId", "?")))
        for path in licence_files(folder, entry):
            with open(path, encoding="utf-8", errors="replace") as f:
                text.append("")
                text += [("    " + line).rstrip() for line in f.read().splitlines()]
        parts.append("\n".join(text))
    if not parts:
        sys.exit("qt-third-party: no attribution of %s matches the build" % source)
    with open(out, "w", encoding="utf-8") as f:
        f.write("\n\n\n".join(parts) + "\n")
    print("qt-third-party: %d notices in %s" % (len(parts), out), file=sys.stderr)


if __name__ == "__main__":
    main()
