#!/usr/bin/env python3
# Rooms stand on floors: a room may include its own headers and those of the
# rooms below it, never one above. Prints every include that breaks this.
import pathlib, re, sys

floors = ["annlib", "annlist", "editlog", "forms", "review", "report", ["driver", "annfile"]]
level = {}
for i, f in enumerate(floors):
    for room in f if isinstance(f, list) else [f]:
        level[room] = i

src = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "src")
bad = []
for path in sorted(src.rglob("*")):
    if path.suffix not in (".h", ".cc") or path.name.endswith("_test.cc"):
        continue
    room = path.parent.name
    if room not in level:
        bad.append(f"{path}: a room no floor names")
        continue
    for n, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
        m = re.match(r'#include "([a-z]+)/', line)
        if not m or m.group(1) == room:
            continue
        other = m.group(1)
        if other not in level or level[other] >= level[room]:
            bad.append(f"{path}:{n}: {room} includes {other}")
for b in bad:
    print(b)
sys.exit(1 if bad else 0)
