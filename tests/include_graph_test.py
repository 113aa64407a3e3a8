#!/usr/bin/env python3
# include_graph.py on small trees of its own: a circle across rooms fails, naming the circle;
# the fatal routines' own use of a lower room's helper, and a circle inside one room, do not.
import pathlib
import subprocess
import sys
import tempfile

SCRIPT = pathlib.Path(__file__).with_name("include_graph.py")

CASES = [
    # (what, {file: [included files]}, expected status, expected circle line or None)
    ("the run's way out needs a lower room that calls the fatal routines",
     {"launcher/fatal.cpp": ["launcher/teardown.h"], "launcher/teardown.cpp": ["paths/folder.h"],
      "paths/folder.cpp": ["launcher/fatal.h"]},
     1, "launcher/fatal -> launcher/teardown -> paths/folder -> launcher/fatal"),
    ("a circle of lower rooms through a launcher module",
     {"launcher/road.cpp": ["payload/walk.h"], "payload/walk.cpp": ["paths/name.h"],
      "paths/name.cpp": ["launcher/fatal.h"], "launcher/fatal.cpp": ["launcher/road.h"]},
     1, "launcher/fatal -> launcher/road -> payload/walk -> paths/name -> launcher/fatal"),
    ("the fatal routines use a lower helper that ends the run through them",
     {"launcher/fatal.cpp": ["paths/bounded.h", "launcher/teardown.h"], "paths/bounded.cpp": ["launcher/fatal.h"],
      "launcher/teardown.cpp": ["payload/folder.h"], "payload/folder.cpp": ["os/calls.h"]},
     0, None),
    ("two modules of one room that include each other",
     {"os/calls.cpp": ["os/runtime.h"], "os/runtime.cpp": ["os/calls.h"]},
     0, None),
]


def run(files):
    with tempfile.TemporaryDirectory() as root:
        for name, includes in files.items():
            for each in [name, name.rsplit(".", 1)[0] + ".h"] + includes:
                path = pathlib.Path(root, each)
                path.parent.mkdir(parents=True, exist_ok=True)
                path.touch()
            pathlib.Path(root, name).write_text("".join(f'#include "{i}"\n' for i in includes))
        done = subprocess.run([sys.executable, str(SCRIPT), root], capture_output=True, text=True)
        return done.returncode, done.stderr


def main():
    failures = 0
    for what, files, status, circle in CASES:
        got_status, errors = run(files)
        expected_line = f"circle of includes across rooms: {circle}" if circle else None
        lines = errors.splitlines()
        if got_status != status or (expected_line and expected_line not in lines) or (not expected_line and lines):
            print(f"FAIL {what}: status {got_status}, stderr {errors!r}")
            failures += 1
    print(f"{len(CASES) - failures} of {len(CASES)} cases as expected")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
