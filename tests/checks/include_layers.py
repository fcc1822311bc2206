"""Checks that src/run reaches the console and the patch site only through
their interface headers, never through the console's platform files or its
parts.

CMake says the rest of the layers: each folder of src/ is a library, and
only src/run has the console's and the patch site's include directories on
its path, while src/run's is its own. But an include directory is a whole
folder, so CMake cannot say which of its headers another folder may include
without moving files; this script says that part.

    python3 tests/checks/include_layers.py SOURCE_DIR
"""

import pathlib
import re
import sys

# The headers of the other folders that src/run may include.
INTERFACES = {"console_dialogue.h", "patch_site.h", "process_guard.h"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def main(source_dir):
    src = pathlib.Path(source_dir) / "src"
    folder_of = {path.name: path.parent.relative_to(src).parts[0]
                 for path in src.rglob("*") if path.suffix in (".h", ".inc")}
    problems = []
    for path in sorted((src / "run").rglob("*")):
        if path.suffix not in (".h", ".cpp", ".inc"):
            continue
        for header in INCLUDE.findall(path.read_text(encoding="utf-8")):
            other = folder_of.get(header)
            if other in (None, "run"):
                continue  # its own, or generated (version.h)
            if header not in INTERFACES:
                problems.append(f"{path.relative_to(src.parent)} includes {header} of src/{other}")
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
