#!/usr/bin/env python3
"""Packs files into a zip that is the same bytes whenever and wherever it is
made from the same files, and writes a SHA256SUMS file for it.

  make_package_zip.py --time-file TIME --output PACKAGE.zip [--sums SHA256SUMS]
                      NAME=PATH...

The entries are stored in the order given, each NAME taken from PATH. Every
entry gets the same time, the one in the first line of TIME (seconds since
1970-01-01 UTC, written by cmake/archive_time.cmake, which finds it the same
way for the Linux archive). Entries ending in .exe get the mode rwxr-xr-x, the
others rw-r--r--; no owner, no other time and no extra field is recorded.

SHA256SUMS, in sha256sum's format, lists the package and every entry that lies
in the package's own folder under its entry name, so that `sha256sum -c
SHA256SUMS` checks them there.
"""

import argparse
import hashlib
import os
import sys
import time
import zipfile

EARLIEST_ZIP_TIME = 315532800  # 1980-01-01 00:00:00 UTC


def entry_time(time_file):
    with open(time_file, encoding="ascii") as stream:
        first_line = stream.readline().strip()
    if not first_line.isdigit():
        sys.exit(f"make_package_zip.py: {time_file} holds no time: {first_line!r}")
    return max(int(first_line), EARLIEST_ZIP_TIME)


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as stream:
        for block in iter(lambda: stream.read(1 << 16), b""):
            digest.update(block)
    return digest.hexdigest()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--time-file", required=True)
    parser.add_argument("--output", required=True)
    parser.add_argument("--sums")
    parser.add_argument("entries", nargs="+", metavar="NAME=PATH")
    args = parser.parse_args()

    epoch = entry_time(args.time_file)
    date_time = time.gmtime(epoch)[:6]
    entries = []
    for entry in args.entries:
        name, separator, path = entry.partition("=")
        if not separator or not name or not path:
            sys.exit(f"make_package_zip.py: {entry!r} is not NAME=PATH")
        entries.append((name, path))

    temporary = args.output + ".part"
    with zipfile.ZipFile(temporary, "w") as archive:
        for name, path in entries:
            info = zipfile.ZipInfo(name, date_time=date_time)
            info.create_system = 3  # Unix, so that the mode below is read
            mode = 0o755 if name.endswith(".exe") else 0o644
            info.external_attr = (0o100000 | mode) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            with open(path, "rb") as stream:
                archive.writestr(info, stream.read(), compresslevel=9)
    os.replace(temporary, args.output)

    if args.sums:
        folder = os.path.dirname(os.path.abspath(args.output))
        lines = [f"{sha256_of(args.output)}  {os.path.basename(args.output)}\n"]
        for name, path in entries:
            if os.path.abspath(path) == os.path.join(folder, name):
                lines.append(f"{sha256_of(path)}  {name}\n")
        with open(args.sums, "w", encoding="ascii", newline="\n") as sums:
            sums.writelines(lines)
    print(f"made {args.output} ({len(entries)} files, time "
          f"{time.strftime('%Y-%m-%d %H:%M:%S', time.gmtime(epoch))} UTC)")


if __name__ == "__main__":
    main()
