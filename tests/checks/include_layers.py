"""Checks that the program's includes run one way only: the run above the
console, the patch site and the target file; the console and the patch site
above nothing of ours.
A module reaches into another only through that module's interface headers,
never through its platform files.

    python3 tests/checks/include_layers.py SOURCE_DIR
"""

import pathlib
import re
import sys

# What each folder of src/ may include from the others, by header.
ALLOWED = {
    "run": {"console_dialogue.h", "patch_site.h", "process_guard.h"},
    "console": set(),
    "patchsite": set(),
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def main(source_dir):
    src = pathlib.Path(source_dir) / "src"
    module_of = {path.name: path.parent.relative_to(src).parts[0]
                 for path in src.rglob("*") if path.suffix in (".h", ".inc")}
    problems = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp", ".inc"):
            continue
        module = path.relative_to(src).parts[0]
        for header in INCLUDE.findall(path.read_text(encoding="utf-8")):
            other = module_of.get(header)
            if other is None or other == module:
                continue  # the module's own, or generated (version.h)
            if header not in ALLOWED[module]:
                problems.append(f"{path.relative_to(src.parent)} includes {header} of src/{other}")
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
