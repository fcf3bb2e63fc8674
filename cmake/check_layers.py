#!/usr/bin/env python3
"""Checks that every library and program links what it includes, and nothing else.

Reads the graph that the configure step writes (BUILD/layers.json, see
vellora_check_layers in VelloraConfig.cmake): for each target its include root, the
libraries it links directly, its public and private headers and its files. An include
of a header of another library is refused unless the target links that library itself
(not only through a third one) and the header is public; a public header's includes
must be public links. A library's link whose headers it never includes is refused too. The order of
the links is checked by the configure step.

    check_layers.py BUILD/layers.json
"""
import json
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def main(graph_path):
    with open(graph_path, encoding="utf-8") as file:
        layers = json.load(file)
    graph = layers["targets"]
    # Where a test's own headers are found, beside the file or from the tests' folder.
    tests = os.path.join(layers["source_dir"], "tests")

    # Include names are unique within a root (src/ or server/); a name is looked up in
    # the includer's own root first.
    owners = {}
    for target, node in graph.items():
        for header in node["public"]:
            owners[(node["root"], header)] = (target, True)
        for header in node["private"]:
            owners[(node["root"], header)] = (target, False)
    by_name = {}
    for (root, header), owner in owners.items():
        by_name.setdefault(header, owner)

    faults = []
    for target, node in graph.items():
        public_headers = {header for header in node["public"]}
        used = set()
        # A program's own headers (a test's fixture) are read as part of it.
        queue = list(node["files"])
        read = set(queue)
        while queue:
            path = queue.pop(0)
            with open(path, encoding="utf-8") as file:
                text = file.read()
            relative = path[len(node["root"]) + 1:] if path.startswith(node["root"] + "/") else ""
            in_public_header = relative in public_headers
            for match in INCLUDE.finditer(text):
                name = match.group(1)
                owner = owners.get((node["root"], name)) or by_name.get(name)
                if owner is None:
                    # generated, a system header, or the program's own
                    for own in (os.path.join(os.path.dirname(path), name),
                                os.path.join(node["root"], name), os.path.join(tests, name)):
                        if own not in read and os.path.isfile(own):
                            read.add(own)
                            queue.append(own)
                            break
                    continue
                library, public = owner
                if library == target:
                    continue
                used.add(library)
                where = f"{path}:{text.count(chr(10), 0, match.start()) + 1}"
                if library not in node["links"]:
                    faults.append(f'{where}: {target} includes "{name}" of {library}, '
                                  f"which it does not link")
                elif not public:
                    faults.append(f'{where}: {target} includes "{name}", a private '
                                  f"header of {library}")
                elif in_public_header and library not in node["public_links"]:
                    faults.append(f'{where}: the public header includes "{name}", but '
                                  f"{target} links {library} privately")
        for library in node["links"] if not node["program"] else []:
            if library not in used:
                faults.append(f"{target} links {library} but includes none of its headers")
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} include(s) against the layers", file=sys.stderr)
        return 1
    print(f"{len(graph)} targets include only what they link")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
