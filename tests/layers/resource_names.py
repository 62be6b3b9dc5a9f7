#!/usr/bin/env python3
"""Fails when one Qt resource name is defined by two desktop libraries.

Every library linked into the desktop program compiles its resources into the same process; two
definitions of one ":/..." name with different contents let one copy win silently, so each name
has exactly one owner. A library is a folder holding resources/manifest.txt (pictures rendered by
the widget kit's tool) or *.qrc files.
"""
import argparse
import pathlib
import sys
import xml.etree.ElementTree as ET


def resource_name(prefix, alias):
    return ":/" + "/".join(part for part in (prefix.strip("/"), alias.strip("/")) if part)


def manifest_names(path):
    """Names from a manifest: "prefix alias source width height" lines, # comments."""
    for line in path.read_text(encoding="utf-8").splitlines():
        fields = line.split()
        if len(fields) >= 2 and not fields[0].startswith("#"):
            yield resource_name(fields[0], fields[1])


def qrc_names(path):
    for group in ET.parse(path).getroot().iter("qresource"):
        prefix = group.get("prefix", "/")
        for entry in group.iter("file"):
            yield resource_name(prefix, entry.get("alias") or entry.text.strip())


def library_names(folder):
    """(name, file) pairs that one library folder defines."""
    manifest = folder / "resources" / "manifest.txt"
    if manifest.is_file():
        yield from ((name, manifest) for name in manifest_names(manifest))
    for qrc in sorted(folder.glob("*.qrc")):
        yield from ((name, qrc) for name in qrc_names(qrc))


def library_folders(root):
    found = {p.parent.parent for p in root.rglob("resources/manifest.txt")}
    found |= {p.parent for p in root.rglob("*.qrc")}
    return sorted(found)


def duplicates(root, tops):
    """{name: [file, ...]} for every name defined more than once under the given folders."""
    owners = {}
    for top in tops:
        for folder in library_folders(root / top):
            for name, source in library_names(folder):
                owners.setdefault(name, []).append(source.relative_to(root))
    return {name: files for name, files in sorted(owners.items()) if len(files) > 1}


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("root", type=pathlib.Path)
    parser.add_argument("folders", nargs="+", help="folders whose libraries link into one program")
    args = parser.parse_args(argv)
    found = duplicates(args.root.resolve(), args.folders)
    for name, files in found.items():
        print(f"{name} defined {len(files)} times: " + ", ".join(map(str, files)))
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
