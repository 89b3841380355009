"""python-concatenate.py EXAMPLE LARGE FOLDER REPEATS: vexil.concatenate of
the seven columns of rec_charge_cell, in threads, against the module's own
loop over the files (an Event each, one after another, then
numpy.concatenate), median wall time of REPEATS runs: over 1,000 copies of
the example event (made once in FOLDER) and over the one LARGE event.
uproot is not in Debian, so its concatenate is not measured here. Prints a
table row per input set."""
import os
import shutil
import statistics
import sys
import time

import numpy

import vexil

example, large, folder, repeats = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
NAME = "rec_charge_cell"
SMALL = 1000


def copies():
    os.makedirs(folder, exist_ok=True)
    paths = [os.path.join(folder, f"small-{i:04d}.root") for i in range(SMALL)]
    for path in paths:
        if not os.path.exists(path):
            shutil.copyfile(example, path + ".partial")
            os.replace(path + ".partial", path)
    return paths


def loop(paths):
    parts = []
    for path in paths:
        with vexil.Event(path) as event:
            parts.append(event.arrays(NAME))
    return {name: numpy.concatenate([p[name] for p in parts]) for name in parts[0]}


def median_seconds(read, paths):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        arrays = read(paths)
        times.append(time.perf_counter() - start)
    return statistics.median(times), arrays


print(f"\n{'concatenate(rec_charge_cell)':<30} {'loop_ms':>9} {'vexil_ms':>9} {'ratio':>7} {'points':>10}")
for label, paths in [(f"{SMALL:,} small events", copies()), ("one 2,000,000-point event", [large])]:
    looped, expected = median_seconds(loop, paths)
    joined, arrays = median_seconds(lambda p: vexil.concatenate(p, NAME), paths)
    if any(not numpy.array_equal(arrays[name], expected[name]) for name in expected):
        sys.exit(f"concatenate and the loop disagree on {label}")
    print(f"{label:<30} {looped * 1e3:>9.1f} {joined * 1e3:>9.1f} {joined / looped:>7.2f} {len(arrays['x']):>10,}")
