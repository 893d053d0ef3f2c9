#!/usr/bin/env python3
"""Checks that every include in src/ points down a floor: a room includes only its own headers,
the rooms below it and system headers. The floors, from the top: app, dialogs, cli, view, files,
deep, render, model, expr. Prints each include that points up or sideways and exits 1 if any."""
import pathlib
import re
import sys

FLOORS = ["app", "dialogs", "cli", "view", "files", "deep", "render", "model", "expr"]
src = pathlib.Path(__file__).resolve().parent.parent / "src"
room_of = {}
for room in FLOORS:
    for header in (src / room).glob("*.h"):
        room_of.setdefault(header.name, room)

faults = []
for room in FLOORS:
    allowed = set(FLOORS[FLOORS.index(room):])
    for unit in sorted((src / room).glob("*.[ch]*")):
        for number, line in enumerate(unit.read_text().splitlines(), 1):
            match = re.match(r'\s*#\s*include\s+"([^"]+)"', line)
            if not match:
                continue
            name = match.group(1)
            target = room_of.get(pathlib.PurePosixPath(name).name)
            parts = pathlib.PurePosixPath(name).parts
            if len(parts) > 1 and parts[0] == "..":
                target = parts[1]
            if target is None:
                faults.append(f"{unit.relative_to(src.parent)}:{number}: {name} is no header of src/")
            elif target not in allowed:
                faults.append(f"{unit.relative_to(src.parent)}:{number}: {name} is in {target}, above {room}")
for fault in faults:
    print(fault)
sys.exit(1 if faults else 0)
