"""Measures the release program side by side with its floor, a minimal static
C program that makes the same run (tests/bench/floor.c), and prints tables.

    scripts/bench [--runs N] [--streams N] [--key-runs N] [--windows] [--sleepers N]

Run it through scripts/bench, which builds the release program and picks the
Python the build found for the tests. The whole run with redirected input is
measured for the program and the floor in turns (program, floor, program on a
1 GiB sparse target, and again), in a few streams side by side to get enough
runs in little time; each run goes through tests/bench/measure.c for its CPU
time (user+sys), peak memory (ru_maxrss) and page faults from wait4. strace
gives the bytes read from and written to the target. Then the time from a key
press during the final pause to the program's exit, in a pseudo-terminal;
with --windows also for build/windows/vorn_varid_changer.exe under Wine. The
size and the imported functions of that .exe are shown whenever it is built.

A benchmark, not a test: it never fails on a number. It needs a C compiler
with a static C library (gcc, libc6-dev) and strace for the byte counts.
"""

import argparse
import os
import random
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from harness import MARKER_OFFSET, SITE_END, Terminal, generated_target  # noqa: E402

BUILD = os.path.join(ROOT, "build", "release")
PROGRAM = os.path.join(BUILD, "vorn_varid_changer")
HELPERS = os.path.join(BUILD, "bench")
WINDOWS_PROGRAM = os.path.join(ROOT, "build", "windows", "vorn_varid_changer.exe")
WINE_PREFIX = os.path.join(ROOT, "build", "windows", "wineprefix")
CPU_TARGET = 1.15          # at most this times the floor's CPU time
MEMORY_TARGET_KIB = 800    # at most this peak memory
ENTRY = b"12\n"


def build_helpers():
    """The floor and the measuring launcher, both static C programs."""
    os.makedirs(HELPERS, exist_ok=True)
    built = {}
    for name in ("floor", "measure"):
        built[name] = os.path.join(HELPERS, name)
        subprocess.run(["cc", "-O2", "-static", "-o", built[name],
                        os.path.join(ROOT, "tests", "bench", name + ".c")], check=True)
    return built["floor"], built["measure"]


def write_targets(folder):
    """The usual 620 KB target for the program and one for the floor, and a
    1 GiB sparse file: a hole everywhere but the patch site."""
    os.makedirs(folder)
    data = generated_target(5)
    paths = {}
    for name in ("program.exe", "floor.exe"):
        paths[name] = os.path.join(folder, name)
        with open(paths[name], "wb") as f:
            f.write(data)
    large = os.path.join(folder, "large.exe")
    with open(large, "wb") as f:
        f.truncate(1 << 30)
        f.seek(MARKER_OFFSET)
        f.write(data[MARKER_OFFSET:SITE_END])
    return paths["program.exe"], paths["floor.exe"], large


def measure(launcher, entry_file, argv):
    """CPU seconds (user+sys), peak KiB, voluntary context switches and page
    faults of one run."""
    output = subprocess.run([launcher, entry_file] + argv, capture_output=True, text=True,
                            check=True).stdout
    user_us, system_us, peak_kib, switches, faults = (int(field) for field in output.split())
    return (user_us + system_us) / 1e6, peak_kib, switches, faults


def whole_runs(commands, launcher, entry_file, runs, streams):
    """Each command's samples: `streams` streams side by side, each making
    `runs` rounds in which every command runs once, in turn, so that a slow
    moment of the machine hits all of them alike. `commands(index)` gives
    stream `index` its (label, argv) list, each stream with targets of its
    own."""
    samples = {}

    def stream(index):
        for _ in range(runs):
            for label, argv in commands(index):
                samples.setdefault(label, []).append(measure(launcher, entry_file, argv))

    threads = [threading.Thread(target=stream, args=(index,)) for index in range(streams)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    return samples


def target_traffic(argv, target):
    """Bytes read from and written to the target, from strace; None without strace."""
    if shutil.which("strace") is None:
        return None
    with tempfile.NamedTemporaryFile("r") as log:
        subprocess.run(["strace", "-f", "-qq", "-o", log.name, "-P", target,
                        "-e", "trace=read,write,pread64,pwrite64,readv,writev,preadv,pwritev"] + argv,
                       input=ENTRY, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        read = written = 0
        for line in log:
            name = line.partition("(")[0]
            result = line.rsplit("=", 1)[-1].split()[0]
            if result.isdigit():
                if "read" in name:
                    read += int(result)
                else:
                    written += int(result)
        return read, written


def key_latency(argv, folder, runs):
    """Seconds from a key press during the final pause to the program's exit,
    the program on a pseudo-terminal of its own."""
    latencies = []
    for _ in range(runs):
        with open(os.path.join(folder, "RPG_RT.exe"), "wb") as f:
            f.write(generated_target(5))
        term = Terminal(argv + ["RPG_RT.exe"], folder)
        try:
            term.wait_for_entry()
            term.type(b"12\r")
            term.wait_for("Done.")
            time.sleep(random.uniform(0.2, 1.2))
            pressed = time.monotonic()
            term.type(b"x")
            term.proc.wait()  # blocks in waitpid; a timed wait would poll
            latencies.append(time.monotonic() - pressed)
        finally:
            term.close()
    return latencies


def windows_exe_facts():
    """Size of the Windows program, and its imported functions per DLL, from
    objdump -p."""
    objdump = shutil.which("i686-w64-mingw32-objdump") or shutil.which("objdump")
    dump = subprocess.run([objdump, "-p", WINDOWS_PROGRAM], capture_output=True, text=True,
                          check=True).stdout
    imports = {}
    dll = None
    for line in dump.splitlines():
        if line.strip().startswith("DLL Name:"):
            dll = line.split(":", 1)[1].strip()
            imports[dll] = 0
        elif dll and re.match(r"\s+[0-9a-f]+\s+\d+\s+\S", line):
            imports[dll] += 1
        elif not line.strip():
            dll = None
    return os.path.getsize(WINDOWS_PROGRAM), imports


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=15, help="rounds per stream (default 15)")
    parser.add_argument("--streams", type=int, default=4, help="streams side by side (default 4)")
    parser.add_argument("--key-runs", type=int, default=12, help="key presses timed (default 12)")
    parser.add_argument("--windows", action="store_true", help="also time the key press under Wine")
    parser.add_argument("--sleepers", type=int, default=1500,
                        help="sleeping processes started for a second measure (default 1500; 0: none)")
    args = parser.parse_args()

    floor, launcher = build_helpers()
    folder = tempfile.mkdtemp(prefix="vorn_bench_")
    try:
        entry_file = os.path.join(folder, "entry.txt")
        with open(entry_file, "wb") as f:
            f.write(ENTRY)
        targets = [write_targets(os.path.join(folder, f"stream{index}")) for index in range(args.streams)]

        def commands(index):
            program_target, floor_target, large_target = targets[index]
            return [
                ("vorn_varid_changer, 620 KB target", [PROGRAM, program_target]),
                ("floor (static C), 620 KB target", [floor, floor_target]),
                ("vorn_varid_changer, 1 GiB sparse target", [PROGRAM, large_target]),
            ]

        samples = whole_runs(commands, launcher, entry_file, args.runs, args.streams)
        print(f"Whole run with redirected input, final 2 s pause included: {args.runs * args.streams} runs "
              f"of each, in turns, {args.streams} streams side by side; medians")
        print()
        print("| command | CPU user+sys | CPU, middle half of the runs | peak memory | page faults "
              "| voluntary context switches | target bytes read / written |")
        print("|---|---|---|---|---|---|---|")
        medians = {}
        for label, argv in commands(0):
            cpu, peak, switches, faults = (statistics.median(run[i] for run in samples[label]) for i in range(4))
            low, _, high = statistics.quantiles([run[0] for run in samples[label]], n=4)
            medians[label] = (cpu, peak)
            traffic = target_traffic(argv, argv[-1])
            traffic_text = f"{traffic[0]} / {traffic[1]}" if traffic else "- (no strace)"
            print(f"| {label} | {cpu * 1000:.2f} ms | {low * 1000:.2f} - {high * 1000:.2f} ms | {peak:.0f} KiB "
                  f"| {faults:.0f} | {switches:.0f} | {traffic_text} |")
        print()
        ours, base, large = (medians[label] for label, _ in commands(0))
        print(f"vorn_varid_changer / floor: CPU {ours[0] / base[0]:.2f}x (target: at most {CPU_TARGET:.2f}x), "
              f"peak memory {ours[1] / base[1]:.2f}x")
        print(f"vorn_varid_changer peak memory: {ours[1]:.0f} KiB = {ours[1] / 1024:.2f} MiB "
              f"(target: at most {MEMORY_TARGET_KIB} KiB)")
        print(f"1 GiB sparse / 620 KB target: CPU {large[0] / ours[0]:.2f}x, peak memory {large[1] / ours[1]:.2f}x")
        print()

        if args.sleepers:
            # The in-use check must not grow with the machine: the same runs
            # with that many more processes asleep.
            sleepers = [subprocess.Popen(["sleep", "600"]) for _ in range(args.sleepers)]
            try:
                crowded = whole_runs(lambda index: commands(index)[:2], launcher, entry_file,
                                     args.runs, args.streams)
            finally:
                for sleeper in sleepers:
                    sleeper.kill()
                for sleeper in sleepers:
                    sleeper.wait()
            crowded_ours, crowded_base = (statistics.median(run[0] for run in crowded[label])
                                          for label, _ in commands(0)[:2])
            print(f"With {args.sleepers} more processes asleep: vorn_varid_changer "
                  f"{crowded_ours * 1000:.2f} ms CPU, floor {crowded_base * 1000:.2f} ms: "
                  f"{crowded_ours / crowded_base:.2f}x; {crowded_ours / ours[0]:.2f}x its CPU without them")
            print()

        programs = [("native", [PROGRAM])]
        if args.windows:
            programs.append(("Windows, under Wine",
                             ["env", f"WINEPREFIX={WINE_PREFIX}", "WINEDEBUG=-all", "wine", WINDOWS_PROGRAM]))
        print(f"Key press during the final pause to process exit, pseudo-terminal, {args.key_runs} runs")
        print()
        print("| program | median | max |")
        print("|---|---|---|")
        for label, argv in programs:
            latencies = key_latency(argv, folder, args.key_runs)
            print(f"| {label} | {statistics.median(latencies) * 1000:.1f} ms | {max(latencies) * 1000:.1f} ms |")
    finally:
        shutil.rmtree(folder, ignore_errors=True)

    if os.path.exists(WINDOWS_PROGRAM):
        size, imports = windows_exe_facts()
        print()
        print(f"Windows program: {size} bytes, {sum(imports.values())} imported functions ("
              + ", ".join(f"{dll}: {count}" for dll, count in imports.items()) + ")")
    return 0


if __name__ == "__main__":
    sys.exit(main())
